/*
 * Text helpers that work on UTF-8 bytes without assuming the input is well formed. One strict
 * decoder underlies validation, lossy conversion, trimming and escaping; each moves on by the
 * length it reports, which is at least 1 even for bad input, so these loops always advance.
 * Character properties and full case mapping come from ICU, while the ASCII helpers compare plain
 * bytes. The functions returning string views point into the caller's text, which must outlive
 * them.
 */
#include "qf/common/text.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace qf::text {
namespace {

struct Decoded {
    // Meaningful only when valid is set; failures leave it at 0.
    char32_t cp = 0;
    std::size_t len = 0;      // bytes taken (valid) or the ill-formed length
    bool valid = false;
    bool incomplete = false;  // the input ends inside the sequence
};

bool is_cont(unsigned b) { return (b & 0xC0) == 0x80; }

// Decodes the character at s[i]. An ill-formed sequence reports the length of
// its maximal prefix that could still have started a well-formed character.
Decoded decode(std::string_view s, std::size_t i) {
    // Plain char may be signed, so the byte goes through unsigned char before the range tests.
    const unsigned c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) return {c0, 1, true, false};
    std::size_t width = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would lie beyond U+10FFFF, so
    // neither counts as a lead byte.
    if (c0 >= 0xC2 && c0 <= 0xDF) width = 2;
    else if (c0 >= 0xE0 && c0 <= 0xEF) width = 3;
    else if (c0 >= 0xF0 && c0 <= 0xF4) width = 4;
    else return {0, 1, false, false};

    unsigned lo = 0x80, hi = 0xBF;  // second byte range excludes overlongs, surrogates, > U+10FFFF
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;

    // Keeps the payload bits of the lead byte; each later byte adds six. For E2 82 AC the mask is
    // 0x0F, giving 0x2, then 0x82, then 0x20AC.
    char32_t cp = c0 & (0xFF >> (width + 1));
    for (std::size_t k = 1; k < width; ++k) {
        // The bytes so far were acceptable and the input simply stopped, so more data could still
        // complete the character.
        if (i + k >= s.size()) return {0, s.size() - i, false, true};
        const unsigned b = static_cast<unsigned char>(s[i + k]);
        // The offending byte isn't counted, so decoding resumes on it: E2 41 reports length 1 and
        // the 41 is then read as "A".
        if (k == 1 ? (b < lo || b > hi) : !is_cont(b)) return {0, k, false, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, width, true, false};
}

// The reverse of decode. It makes no range check and expects a code point that decode accepted.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool needs_escape(char32_t cp) {
    // Combining marks are tested first: printed raw, they would attach to the character or quote
    // before them.
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        // Only the ordinary space prints as itself; others, such as U+00A0, would look the same
        // and are escaped.
        case U_SPACE_SEPARATOR: return cp != U' ';
        default: return false;
    }
}

// Runs an ICU case mapping that writes into a buffer of fixed capacity. Ill-formed input is
// replaced with U+FFFD first. If ICU reports any other failure, the text comes back unmapped.
template <class Map>
std::string case_map(std::string_view s, Map map) {
    std::string src = is_utf8(s) ? std::string(s) : from_utf8_lossy(s);
    std::string out(src.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = map(src.data(), static_cast<int32_t>(src.size()), out.data(),
                              static_cast<int32_t>(out.size()), err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // Mapping can lengthen the text by more than the 16 spare bytes. On overflow ICU
            // returns the length it needs, so the second attempt has a buffer of that size.
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err)) return src;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return src;
}

}  // namespace

std::string Utf8Error::to_string() const {
    if (error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

// The reported index is where the first bad sequence starts, so everything before it is valid.
// "ab" followed by FF gives index 2 and length 1; a truncated character at the end gives no
// length.
std::expected<void, Utf8Error> validate_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        if (!d.valid) {
            return std::unexpected(
                Utf8Error{i, d.incomplete ? std::nullopt : std::optional<std::size_t>(d.len)});
        }
        i += d.len;
    }
    return {};
}

bool is_utf8(std::string_view bytes) { return validate_utf8(bytes).has_value(); }

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        // Each ill-formed sequence becomes one U+FFFD, however many bytes it spans.
        if (d.valid) out.append(bytes.substr(i, d.len));
        else out += "\xEF\xBF\xBD";
        i += d.len;
    }
    return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode(s, i);
        // An ill-formed byte counts as content, so trimming stops there and leaves it in place.
        if (!d.valid || !is_white_space(d.cp)) break;
        i += d.len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Steps back over at most three continuation bytes to find the lead byte of the last
        // character. For U+3000, stored as E3 80 80, it moves from the final 80 to E3.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_cont(static_cast<unsigned char>(s[start])))
            --start;
        const Decoded d = decode(s.substr(0, end), start);
        // The decoded character must end exactly at end. In a space followed by a stray 80, the
        // space decodes with length 1 and leaves the 80 over, so nothing is trimmed.
        if (!d.valid || start + d.len != end || !is_white_space(d.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string to_lower(std::string_view s) {
    return case_map(s, [](const char* src, int32_t n, char* dst, int32_t cap, UErrorCode& err) {
        return icu::CaseMap::utf8ToLower("", 0, src, n, dst, cap, nullptr, err);
    });
}

std::string to_upper(std::string_view s) {
    return case_map(s, [](const char* src, int32_t n, char* dst, int32_t cap, UErrorCode& err) {
        return icu::CaseMap::utf8ToUpper("", 0, src, n, dst, cap, nullptr, err);
    });
}

// Bytes outside A to Z stay untouched, including those of multi-byte characters, so the length and
// the UTF-8 form are preserved.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// Characters that change what a terminal shows beyond their own cell: C0
// and C1 controls and DEL, line and paragraph separators, and the controls
// that reorder text by direction.
bool terminal_control(char32_t cp) {
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        default: return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_BIDI_CONTROL);
    }
}

// Writes `s` with the escapes of the debug form: NUL, tab, CR and LF always,
// the quote and the backslash when `quoted`, other characters when `escape`
// says so.
template <class Escape>
void append_escaped(std::string& out, std::string_view s, bool quoted, Escape escape) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s, i);
        // Advancing here, before the branches, lets each continue below move on to the next
        // character.
        i += d.len;
        if (!d.valid) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (d.cp) {
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\\':
                out += quoted ? "\\\\" : "\\";
                continue;
            case U'"':
                out += quoted ? "\\\"" : "\"";
                continue;
            default: break;
        }
        if (escape(d.cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.cp));
        else append_utf8(out, d.cp);
    }
}

}  // namespace

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    append_escaped(out, s, true, needs_escape);
    out += '"';
    return out;
}

// Meant for display, not for reading back: backslashes stay single, so a real newline and a
// backslash followed by "n" come out alike.
std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s, false, terminal_control);
    return out;
}

// Picks the largest unit whose whole part isn't zero: 1,500,000 ns prints as "1.5ms" and 999 ns as
// "999ns".
std::string debug_duration(std::chrono::nanoseconds d) {
    std::string sign;
    std::uint64_t n = 0;
    if (d.count() < 0) {
        sign = "-";
        // Negating the smallest 64-bit value would overflow, so one is added before the negation
        // and again afterwards as unsigned. For -5 that is 4, then 5.
        n = static_cast<std::uint64_t>(-(d.count() + 1)) + 1;
    } else {
        n = static_cast<std::uint64_t>(d.count());
    }
    auto decimal = [&](std::uint64_t whole, std::uint64_t frac, int digits, std::string_view unit) {
        std::string out = sign + std::to_string(whole);
        if (frac != 0) {
            // The padding keeps leading zeros of the fraction. For 1,050,000 ns the remainder
            // 50000 becomes "050000", then "05" once trailing zeros go, giving "1.05ms".
            std::string f = fmt::format("{:0{}}", frac, digits);
            f.erase(f.find_last_not_of('0') + 1);
            out += "." + f;
        }
        out += unit;
        return out;
    };
    constexpr std::uint64_t kSec = 1'000'000'000, kMs = 1'000'000, kUs = 1'000;
    if (n >= kSec) return decimal(n / kSec, n % kSec, 9, "s");
    if (n >= kMs) return decimal(n / kMs, n % kMs, 6, "ms");
    if (n >= kUs) return decimal(n / kUs, n % kUs, 3, "µs");
    return decimal(n, 0, 0, "ns");
}

// Gives one part more than there are separators, keeping empty ones: "a,,b" yields "a", "" and
// "b", and an empty input yields a single empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + 1)
        parts.push_back(s.substr(start, pos - start));
    parts.push_back(s.substr(start));
    return parts;
}

// Folds only A to Z on both sides; all other bytes must match exactly.
bool starts_with_ci_ascii(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace qf::text
