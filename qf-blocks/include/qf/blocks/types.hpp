#pragma once

// Small value types shared by content blocks, pages and package files.

#include <string>
#include <type_traits>

#include "qf/common/toml_read.hpp"

namespace qf::blocks::types {

// One text given twice: Russian first, English second. Both forms are always
// there (an empty text is a value); nothing here picks a language.
struct LocalizedString {
    std::string ru;
    std::string en;

    friend bool operator==(const LocalizedString&, const LocalizedString&) = default;
};

// Read from a table with both `ru` and `en`, or from an array [ru, en];
// a plain string is refused: there is no one-text shorthand.
const qf::toml_in::Record<LocalizedString>& toml_record(std::type_identity<LocalizedString>);

}  // namespace qf::blocks::types
