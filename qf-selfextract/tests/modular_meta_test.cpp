/*
 * Checks the reading of metadata text into a ModularRunMeta, the lookups on that record, and the
 * splitting of tip texts into lines. Two tables drive the bulk of it: a metadata row must either
 * read, after which its optional check looks at the record, or fail with a message containing a
 * given text, and a tips row gives the exact lines expected. Single tests then fix the full UTF-8
 * error text and show that lookups hand out views into the record.
 */
#include "qf/selfextract/modular.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace {

using qf::selfextract::modular::ModularRunMeta;
using qf::selfextract::modular::parse_tips;

// Holds just the required keys. It ends inside [modules], so a key appended without a table header
// of its own would land in that table.
constexpr const char* kMinimal = "schema_version = 1\n[run]\ngame_id = 'g'\n[modules]\nexpected = []\n";

struct MetaCase {
    const char* name;
    std::string text;
    const char* error;  // substring of the message; nullptr: must read
    std::function<void(const ModularRunMeta&)> check = {};
};

void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class MetaRead : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaRead, ValueOrError) {
    const MetaCase& c = GetParam();
    auto r = ModularRunMeta::from_bytes(c.text);
    if (c.error == nullptr) {
        ASSERT_TRUE(r.has_value()) << r.error();
        // Rows may leave check out, and calling an empty std::function throws.
        if (c.check) c.check(*r);
    } else {
        ASSERT_FALSE(r.has_value()) << "expected an error containing: " << c.error;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

// Lacks label_en, the key setting_without_label_en expects to see reported. Keep it above
// kMetaCases, which copies it while objects are initialised in file order.
const std::string kSetting =
    "[[run.settings]]\nplugin = 'p'\nkey = 'k'\nkind = 'bool'\ndefault = 'true'\nlabel_ru = 'Р'\n";

// schema_version must fit an unsigned 32-bit number, so 0 and 4294967295 read while -1 and
// 4294967296 fail. With several keys absent the first one declared is named: a text with only
// [modules] lacks schema_version and run, and reports schema_version. A fault inside a table that
// is present comes before that, so [run] without game_id reports game_id although schema_version
// and modules are absent too. Unknown keys are passed over, at the top level and inside tables.
const MetaCase kMetaCases[] = {
    {"minimal", kMinimal, nullptr,
     [](const ModularRunMeta& m) {
         // Optional keys that are absent read as empty values, not as errors.
         EXPECT_EQ(m.schema_version, 1u);
         EXPECT_EQ(m.run.game_id, "g");
         EXPECT_EQ(m.run.game_name, "");
         EXPECT_EQ(m.run.runtime, "");
         EXPECT_EQ(m.run.version, "");
         EXPECT_TRUE(m.run.scripts.empty());
         EXPECT_TRUE(m.run.settings.empty());
         EXPECT_TRUE(m.modules.expected.empty());
         EXPECT_TRUE(m.tips.empty());
         EXPECT_TRUE(m.content.empty());
         EXPECT_TRUE(m.pages.empty());
     }},
    {"full",
     "schema_version = 2\npages = ['welcome', 'license']\n"
     "[run]\ngame_id = 'g'\ngame_name = 'Игра'\nruntime = 'GE-Proton9'\nversion = '1.0'\n"
     "scripts = { ru = ['раз'], en = ['one', 'two'] }\n"
     "settings = [{ plugin = 'p', key = 'k', kind = 'bool', default = 'true', label_ru = 'Р', label_en = 'E' }]\n"
     "[modules]\nexpected = ['base', 'dlc']\n[tips]\nru = ['совет']\n[content]\n\"notes.en.txt\" = \" Notes\\n\"\n",
     nullptr,
     [](const ModularRunMeta& m) {
         EXPECT_EQ(m.run.game_name, "Игра");
         EXPECT_EQ(m.run.runtime, "GE-Proton9");
         EXPECT_EQ(m.run.scripts.at("en"), (std::vector<std::string>{"one", "two"}));
         ASSERT_EQ(m.run.settings.size(), 1u);
         // The TOML key is default, a reserved word in C++, hence the longer field name.
         EXPECT_EQ(m.run.settings[0].default_value, "true");
         EXPECT_EQ(m.run.settings[0].label_en, "E");
         EXPECT_EQ(m.modules.expected, (std::vector<std::string>{"base", "dlc"}));
         EXPECT_EQ(m.pages, (std::vector<std::string>{"welcome", "license"}));
         // The leading space and final line break survive. The key is quoted in the text because a
         // bare dot would split it into nested tables.
         EXPECT_EQ(m.content.at("notes.en.txt"), " Notes\n");
     }},
    {"schema_zero", "schema_version = 0\nrun = { game_id = 'g' }\nmodules = { expected = [] }\n", nullptr},
    {"schema_largest", "schema_version = 4294967295\nrun = { game_id = 'g' }\nmodules = { expected = [] }\n",
     nullptr},
    {"schema_negative", "schema_version = -1\nrun = { game_id = 'g' }\nmodules = { expected = [] }\n",
     "failed to parse modular metadata TOML: invalid value: integer `-1`, expected u32"},
    {"schema_too_large", "schema_version = 4294967296\nrun = { game_id = 'g' }\nmodules = { expected = [] }\n",
     "expected u32"},
    {"schema_as_text", "schema_version = '1'\nrun = { game_id = 'g' }\nmodules = { expected = [] }\n",
     "invalid type: string \"1\", expected u32"},
    {"missing_in_declaration_order", "[modules]\nexpected = []\n",
     "failed to parse modular metadata TOML: missing field `schema_version`"},
    {"missing_modules", "schema_version = 1\nrun = { game_id = 'g' }\n", "missing field `modules`"},
    {"missing_expected", "schema_version = 1\nrun = { game_id = 'g' }\nmodules = {}\n",
     "missing field `expected`"},
    {"nested_fault_before_outer_missing", "[run]\ngame_name = 'x'\n", "missing field `game_id`"},
    {"setting_without_label_en", std::string(kMinimal) + kSetting, "missing field `label_en`"},
    {"expected_not_a_list", "schema_version = 1\nrun = { game_id = 'g' }\nmodules = { expected = { a = 1 } }\n",
     "expected a sequence"},
    {"game_id_number", "schema_version = 1\nrun = { game_id = 5 }\nmodules = { expected = [] }\n",
     "invalid type: integer `5`"},
    {"unknown_keys_skipped",
     "schema_version = 1\nextra = 1\n[run]\ngame_id = 'g'\nnew_key = { a = 1 }\n[modules]\nexpected = []\nx = 2\n",
     nullptr},
    {"syntax_error", "schema_version = \n", "failed to parse modular metadata TOML: "},
    {"not_utf8", std::string(kMinimal) + "# \xC3\x28\n",
     "metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index"},
    {"empty", "", "failed to parse modular metadata TOML: missing field `schema_version`"},
};

INSTANTIATE_TEST_SUITE_P(Modular, MetaRead, ::testing::ValuesIn(kMetaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModularMeta, NotUtf8MessageIsTheDecoderDescription) {
    // Bytes 0 and 1 are valid, so the index reported is 2. The text is not valid TOML either,
    // which shows that the encoding is checked first.
    auto r = ModularRunMeta::from_bytes("ab\xFF");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(ModularMeta, TextAndTipsLookups) {
    auto r = ModularRunMeta::from_bytes(std::string(kMinimal) +
                                        "[content]\n\"wallet.txt\" = '  '\n[tips]\nen = ['a', 'b']\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->text("wallet.txt"));
    EXPECT_EQ(*r->text("wallet.txt"), "  ");  // unchanged, blank is still a value
    // Names match exactly, with no case folding and no trimming.
    EXPECT_FALSE(r->text("Wallet.txt"));
    EXPECT_FALSE(r->text("wallet.txt "));
    ASSERT_EQ(r->tips_for("en").size(), 2u);
    EXPECT_EQ(r->tips_for("en")[1], "b");
    // An absent language gives an empty list, with no fallback to one that is present.
    EXPECT_TRUE(r->tips_for("EN").empty());
    EXPECT_TRUE(r->tips_for("ru").empty());
    // Views point into the record, not at copies.
    EXPECT_EQ(r->text("wallet.txt")->data(), r->content.at("wallet.txt").data());
    EXPECT_EQ(r->tips_for("en").data(), r->tips.at("en").data());
}

struct TipsCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

void PrintTo(const TipsCase& c, std::ostream* os) { *os << c.name; }

class ParseTips : public ::testing::TestWithParam<TipsCase> {};

TEST_P(ParseTips, Lines) { EXPECT_EQ(parse_tips(GetParam().text), GetParam().lines); }

// One leading byte order mark is dropped, white space including U+00A0 and U+3000 is trimmed from
// both ends, and blank lines vanish, so a mark, a, CR LF, LF and a padded b give a and b. A CR
// inside a line stays. The literal is split before a because a hex digit there would join the
// escape.
const TipsCase kTipsCases[] = {
    {"empty", "", {}},
    {"only_bom", "\xEF\xBB\xBF", {}},
    {"only_blanks", " \t\r\n\n  \r\n\xC2\xA0\xE3\x80\x80\n", {}},
    {"bom_crlf_blank_spaces", "\xEF\xBB\xBF" "a\r\n\n  b  \n", {"a", "b"}},
    {"final_line_without_end", "one\ntwo", {"one", "two"}},
    {"inner_cr_kept", "a\rb\n", {"a\rb"}},
    {"bom_not_at_start_kept", "x\n\xEF\xBB\xBF" "y\n", {"x", "\xEF\xBB\xBF" "y"}},
    {"only_one_bom_dropped", "\xEF\xBB\xBF\xEF\xBB\xBF" "z", {"\xEF\xBB\xBF" "z"}},
    {"unicode_white_space_trimmed", "\xE3\x80\x80совет\xC2\xA0\n", {"совет"}},
    {"inner_spaces_kept", "  a  b  \n", {"a  b"}},
};

INSTANTIATE_TEST_SUITE_P(Modular, ParseTips, ::testing::ValuesIn(kTipsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
