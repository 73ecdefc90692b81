#pragma once

#include <array>
#include <string_view>

namespace qf::installer::i18n::detail {

struct BuiltInText {
    std::string_view key;
    std::string_view ru;
    std::string_view en;
};

// Sorted by the bytes of the key. Hidden: the program exports its symbols
// to the window module, which carries this library too; each keeps its copy
// to itself, so the name has one definition in each.
extern const std::array<BuiltInText, 336> kBuiltInTexts __attribute__((visibility("hidden")));

}  // namespace qf::installer::i18n::detail
