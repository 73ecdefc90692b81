/*
 * Checks that raw bytes decode to UTF-8 text together with their encoding and byte order mark, and
 * that the decoded result can turn text back into bytes of that encoding. A single table drives
 * both directions, and separate tests cover characters CP1251 cannot hold and the encodings'
 * display names.
 */
#include "qf/core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qf::core::text::decode;
using qf::core::text::Encoding;

// One input with its expected decoding. written_back is separate from bytes because the round trip
// is not always exact: a doubled UTF-16 mark or an invalid byte comes back changed.
struct DecodeCase {
    const char* label;
    std::string bytes;
    Encoding encoding;
    std::string bom;
    std::string text;  // UTF-8
    std::string written_back;
};

class TextDecodeTable : public ::testing::TestWithParam<DecodeCase> {};
// A case shows as its name in test listings.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

TEST_P(TextDecodeTable, DecodesAndWritesBack) {
    const auto& c = GetParam();
    const auto t = decode(c.bytes);
    EXPECT_EQ(t.encoding, c.encoding);
    EXPECT_EQ(t.bom, c.bom);
    EXPECT_EQ(t.text, c.text);
    // The mark is put in front again on writing, although the text does not contain it: "x" with a
    // UTF-8 mark gives EF BB BF and then x.
    EXPECT_EQ(t.bytes(t.text), c.written_back);
}

// The length is given because the text holds a zero byte, where a plain literal would end. The
// literal is split so that the "A" is not read as part of the hex escape before it.
const std::string kLeA = std::string("\xFF\xFE" "A\0" "\x18\x04", 6);  // "AИ"

// The rows show the order of choice: a mark decides first, then valid UTF-8, and what is left is
// CP1251. So EF BB, a mark cut short, becomes two CP1251 letters. In the unpaired row both the
// lone D800 and the odd last byte turn into U+FFFD, written back as FD FF each, so 7 bytes become
// 8.
INSTANTIATE_TEST_SUITE_P(
    TextEncodings, TextDecodeTable,
    ::testing::Values(
        DecodeCase{"empty", "", Encoding::Utf8, "", "", ""},
        DecodeCase{"ascii", "a", Encoding::Utf8, "", "a", "a"},
        DecodeCase{"ascii_never_cp1251", "[HKCU]\r\n", Encoding::Utf8, "", "[HKCU]\r\n", "[HKCU]\r\n"},
        DecodeCase{"lone_ff_is_ya", "\xFF", Encoding::Cp1251, "", "\xD1\x8F", "\xFF"},
        DecodeCase{"two_byte_ef_bb", "\xEF\xBB", Encoding::Cp1251, "", "\xD0\xBF\xC2\xBB", "\xEF\xBB"},
        DecodeCase{"cyrillic_cp1251", "\xC8\xE3\xF0\xE0", Encoding::Cp1251, "",
                   "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0", "\xC8\xE3\xF0\xE0"},
        // WHATWG maps 0x98 to U+0098 (iconv has no character there).
        DecodeCase{"cp1251_0x98", "\x98\xC0", Encoding::Cp1251, "", "\xC2\x98\xD0\x90", "\x98\xC0"},
        DecodeCase{"utf16le_mark_only", "\xFF\xFE", Encoding::Utf16Le, "\xFF\xFE", "", "\xFF\xFE"},
        DecodeCase{"utf16le", kLeA, Encoding::Utf16Le, "\xFF\xFE", "A\xD0\x98", kLeA},
        DecodeCase{"utf16le_doubled_mark", std::string("\xFF\xFE\xFF\xFE" "A\0", 6), Encoding::Utf16Le,
                   "\xFF\xFE", "A", std::string("\xFF\xFE" "A\0", 4)},
        DecodeCase{"utf16be", std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), Encoding::Utf16Be, "\xFE\xFF",
                   "A\xF0\x9F\x98\x80", std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8)},
        DecodeCase{"utf16le_unpaired_and_odd_byte", std::string("\xFF\xFE\x00\xD8" "A\0" "B", 7),
                   Encoding::Utf16Le, "\xFF\xFE", "\xEF\xBF\xBD" "A\xEF\xBF\xBD",
                   std::string("\xFF\xFE\xFD\xFF" "A\0" "\xFD\xFF", 8)},
        DecodeCase{"utf16le_then_utf8_mark", "\xFF\xFE\xEF\xBB\xBFok", Encoding::Utf16Le, "\xFF\xFE", "ok",
                   std::string("\xFF\xFE" "o\0k\0", 6)},
        DecodeCase{"utf8_bom", "\xEF\xBB\xBFx", Encoding::Utf8Bom, "\xEF\xBB\xBF", "x", "\xEF\xBB\xBFx"},
        DecodeCase{"utf8_bom_twice_keeps_feff", "\xEF\xBB\xBF\xEF\xBB\xBFx", Encoding::Utf8Bom, "\xEF\xBB\xBF",
                   "\xEF\xBB\xBFx", "\xEF\xBB\xBF\xEF\xBB\xBFx"},
        DecodeCase{"utf8_bom_invalid_byte", "\xEF\xBB\xBF" "a\xFF" "b", Encoding::Utf8Bom, "\xEF\xBB\xBF",
                   "a\xEF\xBF\xBD" "b", "\xEF\xBB\xBF" "a\xEF\xBF\xBD" "b"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TextCp1251, CharactersOutsideTheTableBecomeReferences) {
    const auto t = decode("\xC0");
    // The text below is encoded with what decode found here, so the check means something only for
    // CP1251. The references are decimal: 0x4E2D is 20013 and 0x1F600 is 128512.
    ASSERT_EQ(t.encoding, Encoding::Cp1251);
    // U+4E2D (CJK) and U+1F600 are not in windows-1251; ASCII and Cyrillic are.
    EXPECT_EQ(t.bytes("a\xE4\xB8\xAD\xD0\x90\xF0\x9F\x98\x80"), "a&#20013;\xC0&#128512;");
}

TEST(TextEncoding, DisplayTexts) {
    EXPECT_EQ(qf::core::text::to_string(Encoding::Utf16Le), "UTF-16 LE");
    EXPECT_EQ(qf::core::text::to_string(Encoding::Utf16Be), "UTF-16 BE");
    EXPECT_EQ(qf::core::text::to_string(Encoding::Utf8Bom), "UTF-8 BOM");
    EXPECT_EQ(qf::core::text::to_string(Encoding::Utf8), "UTF-8");
    // Goes through fmt to cover the formatter as well as to_string.
    EXPECT_EQ(fmt::format("{}", Encoding::Cp1251), "CP1251");
}

}  // namespace
