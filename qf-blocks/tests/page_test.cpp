/*
 * Checks page lookup, including duplicates and misses, and the defaults of placements and pages.
 */
#include "qf/blocks/page.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qf::blocks::page;

TEST(Page, FindsTheFirstPageById) {
    std::vector<Page> pages(3);
    pages[0].id = "license";
    pages[1].id = "about";
    pages[2].id = "about";
    EXPECT_EQ(find_page(pages, "about"), 1u);
    // Ids are case-sensitive, so this is a miss and gives pages.size(), here 3.
    EXPECT_EQ(find_page(pages, "About"), 3u);
    // On an empty list the miss value is 0.
    EXPECT_EQ(find_page({}, "about"), 0u);
}

TEST(Page, PlacementsCarryTheirAnchor) {
    EXPECT_EQ(Placement::before("license"), (Placement{Placement::Kind::Before, "license"}));
    EXPECT_EQ(Placement::first().anchor, "");
    const Page empty;
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_EQ(empty.placement.kind, Placement::Kind::Last);
}

}  // namespace
