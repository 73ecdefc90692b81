/*
 * Pins the block kinds to their literal numbers and checks that copied blocks share no state.
 */
#include "qf/blocks/block.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qf::blocks::block;

TEST(Block, KindNumbersFollowTheirOrder) {
    EXPECT_EQ(kKindCount, 17u);
    EXPECT_EQ(kind_number(Hero{}), 0u);
    EXPECT_EQ(kind_number(Checklist{}), 4u);
    EXPECT_EQ(kind_number(Card{}), 8u);
    EXPECT_EQ(kind_number(Checkbox{}), 10u);
    EXPECT_EQ(kind_number(StatCards{}), 13u);
    EXPECT_EQ(kind_number(RichLog{}), 14u);
    EXPECT_EQ(kind_number(Form{}), 16u);
    EXPECT_EQ(kind_name(ButtonRow{}), "ButtonRow");
}

TEST(Block, CopiesAreIndependentValues) {
    Block card = Card{{"Заголовок", "Title"}, std::nullopt, std::nullopt};
    Block copy = card;
    // Only the copy's text changes: the original still holds "Title", so the two blocks must also
    // compare unequal.
    std::get<Card>(copy).title.en = "Changed";
    EXPECT_EQ(std::get<Card>(card).title.en, "Title");
    EXPECT_NE(card, copy);
}

}  // namespace
