/*
 * Maps a block to its kind number, which is the variant index itself, and to its name.
 */
#include "qf/blocks/block.hpp"

#include <array>

namespace qf::blocks::block {

// Adding or dropping a kind fails the build here; kNames must then follow the variant's order.
static_assert(kKindCount == 17);

std::size_t kind_number(const Block& block) { return block.index(); }

std::string_view kind_name(const Block& block) {
    static constexpr std::array<std::string_view, kKindCount> kNames = {
        "Hero",   "Heading", "Text",      "Spacer",    "Checklist", "Divider", "Anchor", "PageBreak", "Card",
        "ButtonRow", "Checkbox", "Embed", "StageList", "StatCards", "RichLog", "Image",   "Form",
    };
    return kNames[block.index()];
}

}  // namespace qf::blocks::block
