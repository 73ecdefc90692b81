/*
 * Checks the text helpers with tables of input and expected output: strict UTF-8 validation and
 * its lossy counterpart, trimming, case mapping, the quoted debug form, escaping for terminals,
 * durations and splitting. Many inputs are deliberately broken UTF-8, because the helpers take
 * plain bytes and must give a defined result for them. debug_quote is both a subject of the tests
 * and the tool that makes such inputs readable in failure messages.
 */
#include "qf/common/text.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace qf::text {
namespace {

TEST(Utf8, ValidatesStrictly) {
    struct Case {
        std::string bytes;
        // The first number is the length of the valid prefix, the second the count of bad bytes
        // after it. An inner nullopt means that the input ended inside a character which more
        // bytes could complete; an empty outer optional means valid text.
        std::optional<std::pair<std::size_t, std::optional<std::size_t>>> error;
    };
    // In "a\xE2\x82x" the prefix is 1 byte long; E2 82 may begin a character but x cannot continue
    // it, so 2 bytes are bad. After E0 the second byte must lie in A0 to BF, so "\xE0\x9F" is
    // wrong after 1 byte and no further input could mend it.
    const Case cases[] = {
        {"", {}},
        {"plain ascii", {}},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", {}},
        {"\xF4\x8F\xBF\xBF", {}},                       // U+10FFFF
        {"\xED\x9F\xBF", {}},                           // U+D7FF, just below surrogates
        {"ab\x80", {{2, 1}}},                           // stray continuation byte
        {"\xC0\x80", {{0, 1}}},                         // overlong NUL
        {"\xC1\xBF", {{0, 1}}},
        {"\xE0\x80\x80", {{0, 1}}},                     // overlong three-byte form
        {"\xED\xA0\x80", {{0, 1}}},                     // surrogate U+D800
        {"\xF0\x80\x80\x80", {{0, 1}}},                 // overlong four-byte form
        {"\xF4\x90\x80\x80", {{0, 1}}},                 // above U+10FFFF
        {"\xF5\x80\x80\x80", {{0, 1}}},
        {"\xFF", {{0, 1}}},
        {"a\xE2\x82x", {{1, 2}}},                       // broken after two bytes
        {"\xF0\x9F\x98x", {{0, 3}}},                    // broken after three bytes
        {"\xE2x", {{0, 1}}},
        {"a\xE2\x82", {{1, std::nullopt}}},             // input ends inside a character
        {"\xF0", {{0, std::nullopt}}},
        {"\xF0\x9F\x98", {{0, std::nullopt}}},
        {"\xE0\x9F", {{0, 1}}},                         // bad second byte wins over the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(debug_quote(c.bytes));
        const auto r = validate_utf8(c.bytes);
        EXPECT_EQ(is_utf8(c.bytes), !c.error.has_value());
        // The assert guards the access to error() below, which needs a failed result.
        ASSERT_EQ(r.has_value(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(r.error().valid_up_to, c.error->first);
            EXPECT_EQ(r.error().error_len, c.error->second);
        }
    }
}

TEST(Utf8, ErrorTexts) {
    // The wording keeps the plural "bytes" for a length of 1.
    EXPECT_EQ((Utf8Error{3, 1}).to_string(), "invalid utf-8 sequence of 1 bytes from index 3");
    EXPECT_EQ((Utf8Error{0, 2}).to_string(), "invalid utf-8 sequence of 2 bytes from index 0");
    EXPECT_EQ((Utf8Error{7, std::nullopt}).to_string(),
              "incomplete utf-8 byte sequence from index 7");
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    // F0 90 80 could begin a four-byte character, so the three bytes share one U+FFFD. F0 80 could
    // not, so in "\xF0\x80\x80\x41" the first three bytes are replaced one by one, and the letter
    // A survives.
    const std::pair<std::string, std::string> cases[] = {
        {"Hello \xF0\x90\x80World", "Hello \uFFFDWorld"},
        {"\xF0\x80\x80\x41", "\uFFFD\uFFFD\uFFFDA"},
        {"\xED\xA0\x80z", "\uFFFD\uFFFD\uFFFDz"},
        {"ab\xE2\x82", "ab\uFFFD"},
        {"\xC3\xA9\xFF\xFE\xC3\xA9", "\xC3\xA9\uFFFD\uFFFD\xC3\xA9"},
        {"a\xE2\x82x", "a\uFFFDx"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(from_utf8_lossy(in), want) << debug_quote(in);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, both, start, end;
    };
    // The expected columns are trimmed at both ends, at the start, and at the end. E2 80 is how
    // U+2003 begins (E2 80 83), yet without its last byte it is no space and must stay.
    const Case cases[] = {
        {"  x y \t\n", "x y", "x y \t\n", "  x y"},
        {"\u3000\u00A0x\u2028\u0085", "x", "x\u2028\u0085", "\u3000\u00A0x"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // not White_Space
        {" \t\r\n\u000B\u000C", "", "", ""},
        {"", "", "", ""},
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},             // invalid bytes stop the trim
        {" \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"},  // cut inside a character
        {"\x80 ", "\x80", "\x80 ", "\x80"},
        {"ёлка ", "ёлка", "ёлка ", "ёлка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(debug_quote(c.in));
        EXPECT_EQ(trim(c.in), c.both);
        EXPECT_EQ(trim_start(c.in), c.start);
        EXPECT_EQ(trim_end(c.in), c.end);
    }
    EXPECT_TRUE(is_white_space(U'\u2003'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
    EXPECT_FALSE(is_white_space(U'x'));
}

TEST(Text, FullCaseMapping) {
    struct Case {
        std::string in, lower, upper;
    };
    // Mapping can change the length and depends on context: "ß" grows to "SS", U+0130 becomes "i"
    // plus a combining dot, and a capital sigma at the end of a word turns into "ς". A table from
    // one code point to one other could not give these results.
    const Case cases[] = {
        {"СОЛДАТ Удачи", "солдат удачи", "СОЛДАТ УДАЧИ"},
        {"straße", "straße", "STRASSE"},
        {"ΟΔΟΣ", "οδος" /* final sigma */, "ΟΔΟΣ"},
        {"\u0130", "i\u0307", "\u0130"},
        {"ǅ", "ǆ", "Ǆ"},
        {"ﬁle", "ﬁle", "FILE"},
        {"Mixed 123", "mixed 123", "MIXED 123"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_lower(c.in), c.lower);
        EXPECT_EQ(to_upper(c.in), c.upper);
    }
    // The case mapping replaces an invalid byte with U+FFFD rather than passing it on.
    EXPECT_EQ(to_lower("A\xFF"), "a\uFFFD");
    EXPECT_EQ(ascii_lower("ÀBC-Ж"), "Àbc-Ж");
}

TEST(Text, DebugQuote) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"it's", R"("it's")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\r\n", R"("\t\r\n")"},
        {"\0x"s, R"("\0x")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"e\u0301", R"("e\u{301}")"},              // grapheme extender
        {"a\u200Bb", R"("a\u{200b}b")"},           // format character
        {"\uFEFF", R"("\u{feff}")"},
        {"1\u00A0000", R"("1\u{a0}000")"},         // space separator other than ' '
        {"x\u2028y\u2029", R"("x\u{2028}y\u{2029}")"},
        {"\uE000", R"("\u{e000}")"},               // private use
        {"\u0378", R"("\u{378}")"},                // unassigned
        {"Привет, мир 😀 ", "\"Привет, мир 😀 \""},
        {"bad\xFF", "\"bad\uFFFD\""},
        {"", R"("")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(debug_quote(in), want);
}

// What a terminal line may show of a text: the controls that move the
// cursor, end the line, steer the terminal or reorder the text are escaped
// as the debug form escapes them; the rest, quotes and backslashes too, stays.
TEST(Text, EscapeControls) {
    // Unlike debug_quote, no quotes are put around the result, and the combining mark U+0301 stays
    // as it is. In "bad\xFF\xC2" the FF can begin nothing and the C2 is cut off, so each gives its
    // own U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\"b\\c", "a\"b\\c"},
        {"a\nb\r\n", R"(a\nb\r\n)"},
        {"\t\0x"s, R"(\t\0x)"},
        {"\x1b[31mred\x1b]0;title\x07", R"(\u{1b}[31mred\u{1b}]0;title\u{7})"},
        {"\x7f\u0085\u009b", R"(\u{7f}\u{85}\u{9b})"},      // DEL, NEL, CSI
        {"x\u2028y\u2029", R"(x\u{2028}y\u{2029})"},
        {"\u202Eexe.txt\u2066\u200F\u061C", R"(\u{202e}exe.txt\u{2066}\u{200f}\u{61c})"},  // bidi controls
        {"bad\xFF\xC2", "bad\uFFFD\uFFFD"},
        // Not controls: combining marks, joiners, other spaces, emoji.
        {"e\u0301 \U0001F468\u200D\U0001F469 1\u00A0000", "e\u0301 \U0001F468\u200D\U0001F469 1\u00A0000"},
        {"Привет, мир", "Привет, мир"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(escape_controls(in), want) << debug_quote(in);
}

TEST(Text, DebugDuration) {
    // The unit is the largest of s, ms, µs and ns that leaves a whole part of at least 1, and
    // trailing zeros of the fraction are dropped: 1500us is "1.5ms". Nothing is rounded up, so
    // 999999999ns stays "999.999999ms". There is no unit above seconds, hence "61s".
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {1300ms, "1.3s"},
        {1s, "1s"},
        {61s, "61s"},
        {1s + 1ns, "1.000000001s"},
        {250ms, "250ms"},
        {1500us, "1.5ms"},
        {1234567ns, "1.234567ms"},
        {999999999ns, "999.999999ms"},
        {12us, "12µs"},
        {1001ns, "1.001µs"},
        {7ns, "7ns"},
        {0ns, "0ns"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(debug_duration(d), want) << d.count();
}

TEST(Text, SplitAndPrefix) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split("a,b,c", ','), (V{"a", "b", "c"}));
    // The parts number one more than the separators: three commas give four parts, and an empty
    // text gives one empty part, not an empty list.
    EXPECT_EQ(split(",a,,", ','), (V{"", "a", "", ""}));
    EXPECT_EQ(split("", ','), (V{""}));
    EXPECT_EQ(split("abc", ','), (V{"abc"}));

    EXPECT_TRUE(starts_with_ci_ascii("Content-Type: text", "content-TYPE"));
    // An empty prefix matches, while a prefix longer than the text does not.
    EXPECT_TRUE(starts_with_ci_ascii("abc", ""));
    EXPECT_FALSE(starts_with_ci_ascii("ab", "abc"));
    EXPECT_FALSE(starts_with_ci_ascii("Ёж", "ёж"));  // only ASCII letters fold
}

}  // namespace
}  // namespace qf::text
