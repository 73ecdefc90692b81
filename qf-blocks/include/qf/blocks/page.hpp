#pragma once

// A wizard page made of content blocks, and where an added page goes.

#include <string>
#include <vector>

#include "qf/blocks/block.hpp"
#include "qf/blocks/types.hpp"

namespace qf::blocks::page {

using qf::blocks::block::Block;
using qf::blocks::types::LocalizedString;

// Where an added page goes among the others; Before, After and Replace name
// the id of an anchor page.
struct Placement {
    enum class Kind { First, Last, Before, After, Replace };
    Kind kind = Kind::Last;
    std::string anchor;

    static Placement first() { return {Kind::First, {}}; }
    static Placement last() { return {Kind::Last, {}}; }
    static Placement before(std::string id) { return {Kind::Before, std::move(id)}; }
    static Placement after(std::string id) { return {Kind::After, std::move(id)}; }
    static Placement replace(std::string id) { return {Kind::Replace, std::move(id)}; }

    friend bool operator==(const Placement&, const Placement&) = default;
};

struct Page {
    Placement placement;
    std::string id;  // "license", "about", "demo", ...
    LocalizedString title;
    std::vector<Block> blocks;
    // Carried with the page for the window; the wizard model reads neither.
    bool skippable = false;
    bool show_title = true;

    friend bool operator==(const Page&, const Page&) = default;
};

// Index of the first page whose id is `id`, or pages.size().
std::size_t find_page(const std::vector<Page>& pages, std::string_view id);

}  // namespace qf::blocks::page
