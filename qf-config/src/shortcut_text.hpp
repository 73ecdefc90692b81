#pragma once

#include <string_view>

#include "qf/common/text.hpp"

namespace qf::config::detail {

// A shortcut's program goes into Steam's shortcut list between double
// quotes: a quote in it would break that field open, and a control
// character (a bidi control, bytes that are not UTF-8) has no place in a
// path the library shows and runs.
inline bool fits_shortcut_program(std::string_view exe) {
    return exe.find('"') == std::string_view::npos && qf::text::escape_controls(exe) == exe;
}

// The list ends its texts at NUL: a name holding one would be cut or lost.
inline bool fits_shortcut_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

}  // namespace qf::config::detail
