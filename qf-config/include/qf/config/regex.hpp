#pragma once

// Regular expressions of module operations, compiled by RE2.

#include <expected>
#include <string>
#include <string_view>

namespace qf::config {

// Rewrites named groups written `(?<name>...)` to RE2's `(?P<name>...)`;
// escaped parentheses, character classes and look-behind forms are left
// untouched.
std::string to_re2_syntax(std::string_view pattern);

// Whether the pattern compiles (after to_re2_syntax); the engine's own error
// text when it does not.
std::expected<void, std::string> check_regex(std::string_view pattern);

}  // namespace qf::config
