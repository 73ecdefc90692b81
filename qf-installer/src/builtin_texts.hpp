#pragma once

#include <array>
#include <string_view>

namespace qf::installer::i18n::detail {

struct BuiltInText {
    std::string_view key;
    std::string_view ru;
    std::string_view en;
};

// Sorted by the bytes of the key.
extern const std::array<BuiltInText, 281> kBuiltInTexts;

}  // namespace qf::installer::i18n::detail
