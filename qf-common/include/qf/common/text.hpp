#pragma once

// Text helpers: strict UTF-8 checks, lossy decoding, Unicode trimming and
// case mapping, and the quoted "debug forms" that messages embed.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::text {

struct Utf8Error {
    std::size_t valid_up_to = 0;
    // Length of the ill-formed sequence; empty when the input ends inside one.
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of 1 bytes from index 3"
    // "incomplete utf-8 byte sequence from index 3"
    std::string to_string() const;
};

std::expected<void, Utf8Error> validate_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);

// Each maximal ill-formed subpart becomes one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Remove White_Space characters from the ends; invalid UTF-8 stops the trim.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full Unicode case mapping (root locale): "ß" upper-cases to "SS".
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// A quoted string with escapes: "a\"b\n\u{1b}".
std::string debug_quote(std::string_view s);

// A text as it may stand on a terminal line, unquoted: control characters
// (C0, DEL, C1), line and paragraph separators and bidi controls written in
// the escapes of the debug form ("\n", "\r", "\t", "\0", "\u{1b}",
// "\u{202e}"), bytes that are not UTF-8 as U+FFFD; everything else, quotes
// and backslashes too, as it is.
std::string escape_controls(std::string_view s);

// A duration in its shortest unit: "1.3s", "250ms", "12µs", "7ns".
std::string debug_duration(std::chrono::nanoseconds d);

// Splits on every occurrence of sep; "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep);

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix);

}  // namespace qf::text
