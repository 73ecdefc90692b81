/*
 * Exercises the plugin description parser with TOML text built in the tests and checks either the
 * parsed fields or the error's kind and wording. A small builder wraps six required keys with
 * optional extra text, so a test spells out just what it varies. Accepted input covers defaults,
 * table and positional array forms, and reading from disk, while rejected input runs through a
 * table of named faults. The closing test ties the phase type to the one the game description
 * uses.
 */
#include "qf/config/plugin.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qf/common/paths.hpp"
#include "qf/config/game.hpp"

namespace {

using namespace qf::config::plugin;
using qf::config::ConfigError;

// The name is in table form and the description in array form, so every text built on this parses
// both spellings of a localized string.
constexpr std::string_view kSix =
    "id = 'fix'\nname = { ru = 'Исправление', en = 'Fix' }\ndescription = ['Описание', 'About']\n"
    "version = '1'\nphase = 'post_unpack'\nentrypoint = 'run.sh'\n";

// `top` goes before the `[plugin]` header because TOML root keys must precede the first table.
// `extra` follows the six keys and so still belongs to `[plugin]`, unless it opens a table of its
// own.
std::string plugin(std::string_view extra = "", std::string_view top = "") {
    return std::string(top) + "[plugin]\n" + std::string(kSix) + std::string(extra);
}

TEST(PluginConfig, SixKeysAndDefaults) {
    auto r = PluginConfig::from_str(plugin());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->schema_version, 1u);
    const PluginMeta& p = r->plugin;
    EXPECT_EQ(p.id, "fix");
    EXPECT_EQ(p.name, (LocalizedString{"Исправление", "Fix"}));
    EXPECT_EQ(p.description, (LocalizedString{"Описание", "About"}));
    EXPECT_EQ(p.phase, PluginPhase::PostUnpack);
    EXPECT_EQ(p.interpreter, Interpreter::Auto);
    EXPECT_FALSE(p.required || p.require_sudo || p.confirm_user);
    EXPECT_TRUE(p.after.empty() && p.before.empty() && p.env_required.empty() && p.tags.empty());
    // An absent page is no value, unlike `page = ''`, which parses to a present but empty string.
    EXPECT_FALSE(p.page);
    EXPECT_TRUE(p.config_schema.empty());
}

TEST(PluginConfig, EveryKeyAsWritten) {
    // The `[plugin.config_schema]` header has to come last in the extra text, since each key after
    // it lands in that table. Unknown keys are ignored both at the root and inside `[plugin]`.
    auto r = PluginConfig::from_str(plugin(
        "interpreter = 'python3'\nrequired = true\nrequire_sudo = true\nconfirm_user = true\n"
        "after = ['fix', 'x']\nbefore = []\nenv_required = ['HOME']\ntags = ['a', 'a']\npage = ''\n"
        "unknown = { deep = [1] }\n"
        "[plugin.config_schema]\nmode = { default = 'fast', choices = ['fast', 'slow'] }\nn = 3\nf = 0.5\n"
        "when = 2024-01-05\n",
        "schema_version = 7\nother = 'ignored'\n"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->schema_version, 7u);
    const PluginMeta& p = r->plugin;
    EXPECT_EQ(p.interpreter, Interpreter::Python3);
    EXPECT_TRUE(p.required && p.require_sudo && p.confirm_user);
    EXPECT_EQ(p.after, (std::vector<std::string>{"fix", "x"}));  // itself too: nothing is checked
    // Duplicates are kept: `['a', 'a']` stays two tags.
    EXPECT_EQ(p.tags.size(), 2u);
    EXPECT_EQ(p.page, "");
    // mode, n, f and when: a table, an integer, a float and a date all survive as schema values.
    ASSERT_EQ(p.config_schema.size(), 4u);
    EXPECT_EQ(*p.config_schema.at("mode").as_table()->at("default").as_string(), "fast");
    EXPECT_EQ(*p.config_schema.at("n").as_integer(), 3);
}

// An enum value may also be a table whose key is the variant's word; the empty table and the empty
// array both pass as its content.
TEST(PluginConfig, PhaseInTableForm) {
    auto r = PluginConfig::from_str(
        "[plugin]\nid = 'p'\nname = ['а', 'b']\ndescription = ['а', 'b']\nversion = '1'\n"
        "phase = { post_all = {} }\nentrypoint = 'x'\ninterpreter = { direct = [] }\n");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->plugin.phase, PluginPhase::PostAll);
    EXPECT_EQ(r->plugin.interpreter, Interpreter::Direct);
}

struct Fault {
    const char* name;
    std::string text;
    // Matched as a substring of the error text, so the wording around it may change freely.
    const char* message;
};

class PluginFaults : public ::testing::TestWithParam<Fault> {};
// A case shows as its name in test listings.
void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

TEST_P(PluginFaults, AreTomlErrors) {
    const Fault& c = GetParam();
    auto r = PluginConfig::from_str(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Toml);
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
}

// Six positional values in the order id, name, description, version, phase, entrypoint.
const std::string kSeven = "'p', ['а', 'b'], ['а', 'b'], '1', 'post_all', 'run'";
// Nine more values bring the count to 15, ending with page and leaving out config_schema. These
// strings must stay above the fault table, because objects at this scope are initialized from top
// to bottom.
const std::string kFifteen = kSeven + ", 'sh', false, false, false, [], [], [], [], 'page'";

// The phase cases swap out 13 characters, the length of 'post_unpack' with its quotes. Cutting at
// the last comma drops the final value: array_fourteen loses 'page' from 15, while array_six gets
// its 'run' back and stays at six. The name cases lack other required keys too, yet the error for
// name is the one reported.
const Fault kFaults[] = {
    {"no_plugin", "schema_version = 1\n", "missing field `plugin`"},
    {"no_entrypoint",
     "[plugin]\nid = 'p'\nname = ['а', 'b']\ndescription = ['а', 'b']\nversion = '1'\nphase = 'post_all'\n",
     "missing field `entrypoint`"},
    {"schema_negative", plugin("", "schema_version = -1\n"), "expected u32"},
    {"name_plain", "[plugin]\nname = 'x'\n", "expected struct LocalizedString"},
    {"name_only_ru", "[plugin]\nname = { ru = 'x' }\n", "missing field `en`"},
    {"phase_capital", plugin().replace(plugin().find("'post_unpack'"), 13, "'Post_All'"), "unknown variant `Post_All`"},
    {"phase_dash", plugin().replace(plugin().find("'post_unpack'"), 13, "'post-all'"), "unknown variant `post-all`"},
    {"interpreter_unknown", plugin("interpreter = 'zsh'\n"),
     "unknown variant `zsh`, expected one of `auto`, `bash`, `python3`, `sh`, `direct`"},
    {"interpreter_number", plugin("interpreter = 1\n"), "wanted string or table"},
    {"config_schema_array", plugin("config_schema = []\n"), "expected a map"},
    {"after_with_number", plugin("after = ['a', 2]\n"), "expected a string"},
    {"page_number", plugin("page = 1\n"), "expected a string"},
    {"array_six", "plugin = [" + kSeven.substr(0, kSeven.rfind(',')) + ", 'run']\n",
     "expected struct PluginMeta with 16 elements"},
    {"array_fourteen", "plugin = [" + kFifteen.substr(0, kFifteen.rfind(',')) + "]\n",
     "invalid length 14, expected struct PluginMeta with 16 elements"},
};

// The case name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Plugin, PluginFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluginConfig, ArrayFormOfFifteenValues) {
    auto r = PluginConfig::from_str("plugin = [" + kFifteen + "]\n");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->plugin.interpreter, Interpreter::Sh);
    EXPECT_EQ(r->plugin.page, "page");
    EXPECT_TRUE(r->plugin.config_schema.empty());
    // Here config_schema is the 16th value and 'extra' a 17th, which is ignored rather than
    // refused.
    auto sixteen = PluginConfig::from_str("plugin = [" + kFifteen + ", { k = 1 }, 'extra']\n");
    ASSERT_TRUE(sixteen) << sixteen.error().to_string();
    EXPECT_EQ(sixteen->plugin.config_schema.size(), 1u);
}

TEST(PluginConfig, FromFile) {
    qf::TempDir dir("qf-plugin-test");
    const auto path = dir.path() / "plugin.toml";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(path) << plugin();
    auto r = PluginConfig::from_file(path);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->plugin.entrypoint, "run.sh");
    auto missing = PluginConfig::from_file(dir.path() / "none.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ConfigError::Kind::Io);
    // A search limited to position 0 makes this a starts-with check.
    EXPECT_EQ(missing.error().to_string().rfind("I/O error: ", 0), 0u);
}

TEST(PluginPhase, SameValueFromBothFiles) {
    static_assert(std::is_same_v<qf::config::game::PluginPhase, qf::config::plugin::PluginPhase>);
    auto game = qf::config::game::GameConfig::from_str(
        "schema_version = 1\nplugins = [{ id = 'fix', phase = 'post_reg_import' }]\n"
        "[game]\nid = 'g'\nname = 'n'\nversion = '1'\nexe = ''\n");
    ASSERT_TRUE(game) << game.error().to_string();
    auto own = PluginConfig::from_str(plugin().replace(plugin().find("'post_unpack'"), 13, "'post_reg_import'"));
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(game->plugins[0].phase, own->plugin.phase);
    // The order must match the enumerators' values from 0 to 5, because the loop casts the index
    // to a phase: index 1 has to be post_unpack. A new phase needs its word here and a higher loop
    // bound.
    const char* words[] = {"pre_install", "post_unpack", "post_prefix_setup", "post_reg_import",
                           "post_steam_integration", "post_all"};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto phase = static_cast<PluginPhase>(i);
        EXPECT_EQ(qf::config::word(phase), words[i]);
        auto r = PluginConfig::from_str(plugin().replace(plugin().find("'post_unpack'"), 13,
                                                         std::string("'") + words[i] + "'"));
        ASSERT_TRUE(r) << words[i];
        EXPECT_EQ(r->plugin.phase, phase);
    }
}

}  // namespace
