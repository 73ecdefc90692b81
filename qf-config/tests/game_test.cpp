/*
 * Checks how a game's TOML text becomes a GameConfig, which errors it gives and what the record's
 * helpers return. Two table-driven suites feed whole documents to from_str, one for bad files and
 * their messages, the other for records written as arrays. The plain tests then look at defaults,
 * kept values, the legacy single shortcut with its logged warning, the sorting of runtime words
 * and the choice of Proton version. The last ones cover the separate check of shortcut texts,
 * reading from disk and the display text of errors.
 */
#include "qf/config/game.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"

namespace {

using namespace qf::config::game;
using qf::config::ConfigError;

// The smallest good document with a non-empty exe. It ends inside [game], so keys appended to it
// still belong to that table until a new header opens.
constexpr const char* kGame =
    "schema_version = 1\n"
    "[game]\nid = 'g'\nname = 'Game'\nversion = '1.0'\nexe = 'bin/game.exe'\n";

// with("steam_appid = -1\n") adds a key to [game], while with("[steam]\n...") opens a new table. A
// top-level key cannot be added this way; cases that need one build their text with kGameTable.
std::string with(std::string_view extra) { return std::string(kGame) + std::string(extra); }

// ---------------------------------------------------------------------------
// A bad file and the message it gives (kind plus the whole or a part of the text).

struct BadFile {
    // Becomes part of the test's name, so it must be unique in its table and hold only ASCII
    // letters, digits and underscores.
    const char* name;
    std::string text;
    ConfigError::Kind kind;
    const char* message;  // the whole display text for validation, a part for TOML
};

class GameBadFiles : public ::testing::TestWithParam<BadFile> {};
// A case shows as its name in test listings.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

TEST_P(GameBadFiles, GiveTheirMessage) {
    const BadFile& c = GetParam();
    auto r = GameConfig::from_str(c.text);
    // Has to stop the test here, since error() may be read only when the result holds no value.
    ASSERT_FALSE(r) << "read although it should fail: " << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    // Validation texts are compared in full, prefix included. For the other kinds a part is
    // enough, so the text around it may change without breaking the case.
    if (c.kind == ConfigError::Kind::Validation)
        EXPECT_EQ(r.error().to_string(), std::string("validation error: ") + c.message);
    else
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
}

// Opens with its own header, so top-level keys go in front of it: in TOML a key after a header
// belongs to that table.
const std::string kGameTable = "[game]\nid = 'g'\nname = 'Game'\nversion = '1'\nexe = 'x'\n";
// The rest of [game] for cases that write the header, id and name themselves. It must stay above
// kBadFiles, as objects at namespace scope in one file are built in the order they are defined.
const std::string kBlankGameTail = "version = '1'\nexe = 'x'\n";

// Some rows hold two errors to pin which is reported first: with id and name both empty it is the
// id, and for the key 'x-y' with an empty name it is the key. 4294967296 is 2^32, one more than a
// u32 can hold. Key and word matching is case-sensitive, so [Game] is passed over as unknown and
// the message speaks of a missing `game`.
const BadFile kBadFiles[] = {
    // The checks after reading, in their order.
    {"id_and_name_empty", "schema_version = 1\n[game]\nid = ''\nname = ''\n" + kBlankGameTail,
     ConfigError::Kind::Validation, "game.id is required"},
    {"name_empty", "schema_version = 1\n[game]\nid = 'g'\nname = ''\n" + kBlankGameTail,
     ConfigError::Kind::Validation, "game.name is required"},
    {"install_into_app_without_appid", with("[steam]\ninstall_into_app = true\n"),
     ConfigError::Kind::Validation,
     "steam.install_into_app requires game.steam_appid: without the number there is nothing to look for"},
    {"no_required_component",
     with("[[components]]\nid = 'a'\nname = { ru = 'а', en = 'a' }\narchives = []\n"
          "[[components]]\nid = 'b'\nname = ['б', 'b']\narchives = []\nrequired = false\n"),
     ConfigError::Kind::Validation, "at least one component must have required = true"},
    {"shortcut_key_dash", with("[shortcuts.my-game]\nname = 'n'\nexe = 'e'\n"),
     ConfigError::Kind::Validation, "shortcut key 'my-game' must be non-empty alphanumeric + underscore"},
    {"shortcut_key_blank", with("[shortcuts.'a b']\nname = 'n'\nexe = 'e'\n"),
     ConfigError::Kind::Validation, "shortcut key 'a b' must be non-empty alphanumeric + underscore"},
    {"shortcut_key_dot", with("[shortcuts.'a.b']\nname = 'n'\nexe = 'e'\n"),
     ConfigError::Kind::Validation, "shortcut key 'a.b' must be non-empty alphanumeric + underscore"},
    {"shortcut_key_non_ascii", with("[shortcuts.'игра']\nname = 'n'\nexe = 'e'\n"),
     ConfigError::Kind::Validation, "shortcut key 'игра' must be non-empty alphanumeric + underscore"},
    {"shortcut_key_empty", with("[shortcuts.'']\nname = 'n'\nexe = 'e'\n"),
     ConfigError::Kind::Validation, "shortcut key '' must be non-empty alphanumeric + underscore"},
    {"second_shortcut_name_empty",
     with("[shortcuts.first]\nname = 'n'\nexe = 'e'\n[shortcuts.second]\nname = ''\nexe = 'e'\n"),
     ConfigError::Kind::Validation, "shortcuts.second.name is required"},
    {"bad_key_before_empty_name", with("[shortcuts.'x-y']\nname = ''\nexe = ''\n"),
     ConfigError::Kind::Validation, "shortcut key 'x-y' must be non-empty alphanumeric + underscore"},
    {"shortcut_exe_empty", with("[shortcuts.tool]\nname = 'Tool'\nexe = ''\n"),
     ConfigError::Kind::Validation, "shortcuts.tool.exe is required"},
    // Reading faults.
    {"no_schema_version", "[game]\nid = 'g'\nname = 'n'\n" + kBlankGameTail, ConfigError::Kind::Toml,
     "missing field `schema_version`"},
    {"schema_version_negative", "schema_version = -1\n[game]\nid = 'g'\nname = 'n'\n" + kBlankGameTail,
     ConfigError::Kind::Toml, "expected u32"},
    {"schema_version_too_large",
     "schema_version = 4294967296\n[game]\nid = 'g'\nname = 'n'\n" + kBlankGameTail,
     ConfigError::Kind::Toml, "expected u32"},
    {"game_capitalised_is_unknown", "schema_version = 1\n[Game]\nid = 'g'\nname = 'n'\n" + kBlankGameTail,
     ConfigError::Kind::Toml, "missing field `game`"},
    {"game_missing_exe", "schema_version = 1\n[game]\nid = 'g'\nname = 'n'\nversion = '1'\n",
     ConfigError::Kind::Toml, "missing field `exe`"},
    {"game_as_text", "schema_version = 1\ngame = 'g'\n", ConfigError::Kind::Toml, "expected struct GameSection"},
    {"proton_source_capital", with("proton_source = 'Auto'\n"), ConfigError::Kind::Toml,
     "unknown variant `Auto`"},
    {"steam_appid_too_large", with("steam_appid = 4294967296\n"), ConfigError::Kind::Toml, "expected u32"},
    {"steam_appid_negative", with("steam_appid = -1\n"), ConfigError::Kind::Toml, "expected u32"},
    {"proton_download_without_asset", with("[proton]\nversion = 'GE'\n[proton.download]\nrepo = 'r'\n"),
     ConfigError::Kind::Toml, "missing field `asset`"},
    {"proton_without_version", with("[proton]\n"), ConfigError::Kind::Toml, "missing field `version`"},
    {"steam_as_text", "schema_version = 1\nsteam = 'x'\n" + kGameTable, ConfigError::Kind::Toml, "expected struct SteamSection"},
    {"compat_priority_float", with("[steam]\ncompat_priority = 1.5\n"), ConfigError::Kind::Toml,
     "expected u32"},
    {"steamgrid_id_text", with("[media]\nsteamgrid_id = '123'\n"), ConfigError::Kind::Toml, "expected u64"},
    {"steamgrid_id_negative", with("[media]\nsteamgrid_id = -1\n"), ConfigError::Kind::Toml, "expected u64"},
    {"overrides_not_table", with("[pages]\noverrides = [1]\n"), ConfigError::Kind::Toml, "expected a map"},
    {"component_missing_id_and_archives", with("[[components]]\nname = ['а', 'a']\n"),
     ConfigError::Kind::Toml, "missing field `id`"},
    {"component_missing_archives", with("[[components]]\nid = 'c'\nname = ['а', 'a']\n"),
     ConfigError::Kind::Toml, "missing field `archives`"},
    {"component_name_plain_text", with("[[components]]\nid = 'c'\nname = 'C'\narchives = []\n"),
     ConfigError::Kind::Toml, "expected struct LocalizedString"},
    {"component_description_one_language",
     with("[[components]]\nid = 'c'\nname = ['а', 'a']\narchives = []\ndescription = { en = 'x' }\n"),
     ConfigError::Kind::Toml, "missing field `ru`"},
    {"component_prefix_ops_list",
     with("[[components]]\nid = 'c'\nname = ['а', 'a']\narchives = []\nprefix_ops = ['x']\n"),
     ConfigError::Kind::Toml, "expected a string"},
    {"component_reg_files_text",
     with("[[components]]\nid = 'c'\nname = ['а', 'a']\narchives = []\nreg_files = 'x.reg'\n"),
     ConfigError::Kind::Toml, "expected a sequence"},
    {"component_size_negative",
     with("[[components]]\nid = 'c'\nname = ['а', 'a']\narchives = []\nsize_bytes = -1\n"),
     ConfigError::Kind::Toml, "expected u64"},
    {"chunk_without_decompressed_size",
     with("[archives.a]\nchunks = [{ id = 'c', size_compressed = 1 }]\n"), ConfigError::Kind::Toml,
     "missing field `size_decompressed`"},
    {"archive_format_capitals", with("[archives.a]\nformat = 'TAR.GZ'\n"), ConfigError::Kind::Toml,
     "unknown variant `TAR.GZ`"},
    {"archive_format_short", with("[archives.a]\nformat = 'tar.zst'\n"), ConfigError::Kind::Toml,
     "unknown variant `tar.zst`"},
    {"archive_format_zip", with("[archives.a]\nformat = 'zip'\n"), ConfigError::Kind::Toml,
     "unknown variant `zip`"},
    {"archive_as_text", with("[archives]\na = 'x'\n"), ConfigError::Kind::Toml, "expected struct ArchiveEntry"},
    {"plugin_without_id", with("[[plugins]]\nphase = 'post_all'\n"), ConfigError::Kind::Toml,
     "missing field `id`"},
    {"plugin_phase_capitals", with("[[plugins]]\nid = 'p'\nphase = 'POST_ALL'\n"), ConfigError::Kind::Toml,
     "unknown variant `POST_ALL`"},
    {"plugin_phase_unknown", with("[[plugins]]\nid = 'p'\nphase = 'post_install'\n"),
     ConfigError::Kind::Toml, "unknown variant `post_install`"},
    {"plugin_after_text", with("[[plugins]]\nid = 'p'\nafter = 'q'\n"), ConfigError::Kind::Toml,
     "expected a sequence"},
    {"plugin_config_not_table", with("[[plugins]]\nid = 'p'\nconfig = 3\n"), ConfigError::Kind::Toml,
     "expected a map"},
    {"plugin_as_text", "schema_version = 1\nplugins = ['p']\n" + kGameTable, ConfigError::Kind::Toml, "expected struct PluginRef"},
    {"shortcut_exe_without_name", with("[shortcuts.s]\nexe = 'e'\n"), ConfigError::Kind::Toml,
     "missing field `name`"},
    {"shortcut_neither_names_name", with("[shortcuts.s]\nicon = 'i'\n"), ConfigError::Kind::Toml,
     "missing field `name`"},
    {"shortcut_name_not_text", with("[shortcuts.s]\nname = 1\nexe = 'e'\n"), ConfigError::Kind::Toml,
     "for key `shortcuts.s.name`"},
    {"shortcut_as_text", with("[shortcuts]\ns = 'x'\n"), ConfigError::Kind::Toml,
     "expected struct ShortcutConfig"},
    {"syntax", "schema_version = \n", ConfigError::Kind::Toml, "TOML parse error: "},
};

// The lambda supplies the last part of the test name, giving for example
// Game/GameBadFiles.GiveTheirMessage/name_empty, which can be used as a filter to run one row.
INSTANTIATE_TEST_SUITE_P(Game, GameBadFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Array forms: the shortest array each record takes, and one shorter.

struct ArrayForm {
    const char* name;
    // A whole document, not just the array, so that the array under test is the only thing that
    // can make it fail.
    std::string text;
    const char* error;  // nullptr: must read
};

class GameArrayForms : public ::testing::TestWithParam<ArrayForm> {};
// A case shows as its name in test listings.
void PrintTo(const ArrayForm& c, std::ostream* os) { *os << c.name; }

TEST_P(GameArrayForms, KeepTheirMinimumLength) {
    const ArrayForm& c = GetParam();
    auto r = GameConfig::from_str(c.text);
    if (c.error == nullptr) {
        // The streamed part is evaluated only when the check fails, so error() is not touched on a
        // good result.
        EXPECT_TRUE(r) << r.error().to_string();
    } else {
        ASSERT_FALSE(r) << "read although shorter than allowed";
        EXPECT_EQ(r.error().kind(), ConfigError::Kind::Toml);
        EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
}

// Opens no table, so a case can go on with top-level keys such as `game = [...]`.
const std::string kHead = "schema_version = 1\n";

// The element count in a message is the record's full number of fields, not the minimum: nine
// values are enough for game, yet the message for eight says 13. The length is not always the
// array's own either: launch_empty and archive_empty expect 1 although nothing is given, while
// pages_empty expects 0. Top-level arrays stand before kGameTable, or they would become keys of
// [game]; the [archives] and [shortcuts] tables have their own header and may follow it.
const ArrayForm kArrayForms[] = {
    {"game_nine", kHead + "game = ['g', 'n', '1', 'x', '', 'soldier', 'p', 'auto', 'u']\n", nullptr},
    {"game_eight", kHead + "game = ['g', 'n', '1', 'x', '', 'soldier', 'p', 'auto']\n",
     "invalid length 8, expected struct GameSection with 13 elements"},
    {"proton_two", kHead + "proton = ['v', ['r', 'a']]\n" + kGameTable, nullptr},
    {"proton_one", kHead + "proton = ['v']\n" + kGameTable,
     "invalid length 1, expected struct ProtonTableConfig with 2 elements"},
    {"proton_download_one", kHead + "proton = ['v', ['r']]\n" + kGameTable,
     "invalid length 1, expected struct ProtonDownloadConfig with 2 elements"},
    {"launch_empty", kHead + "launch = []\n" + kGameTable,
     "invalid length 1, expected struct LaunchSection with 3 elements"},
    {"launch_one", kHead + "launch = ['-x']\n" + kGameTable,
     "invalid length 1, expected struct LaunchSection with 3 elements"},
    {"launch_two", kHead + "launch = ['-x', 'ru']\n" + kGameTable,
     "invalid length 2, expected struct LaunchSection with 3 elements"},
    {"launch_three", kHead + "launch = ['-x', '', '']\n" + kGameTable, nullptr},
    {"steam_empty", kHead + "steam = []\n" + kGameTable, nullptr},
    {"release_two", kHead + "release = ['t', 's']\n" + kGameTable, nullptr},
    {"release_one", kHead + "release = ['t']\n" + kGameTable,
     "invalid length 1, expected struct ReleaseSection with 3 elements"},
    {"media_seven", kHead + "media = [1, 'a', 'b', 'c', 'd', 'e', 'f']\n" + kGameTable, nullptr},
    {"media_six", kHead + "media = [1, 'a', 'b', 'c', 'd', 'e']\n" + kGameTable,
     "invalid length 6, expected struct MediaSection with 7 elements"},
    {"pages_one", kHead + "pages = [['a', 'b']]\n" + kGameTable, nullptr},
    {"pages_empty", kHead + "pages = []\n" + kGameTable,
     "invalid length 0, expected struct PagesSection with 2 elements"},
    {"component_ten",
     kHead + "components = [['c', ['а', 'a'], ['о', 'd'], true, false, [], 'pa', 'ops', [], 5]]\n" + kGameTable,
     nullptr},
    {"component_nine",
     kHead + "components = [['c', ['а', 'a'], ['о', 'd'], true, false, [], 'pa', 'ops', []]]\n" + kGameTable,
     "invalid length 9, expected struct Component with 10 elements"},
    {"chunk_three", kHead + kGameTable + "[archives]\na = ['raw', 'abc', [['c', 1, 2]]]\n", nullptr},
    {"chunk_two", kHead + kGameTable + "[archives]\na = ['raw', 'abc', [['c', 1]]]\n",
     "invalid length 2, expected struct ChunkRef with 4 elements"},
    {"archive_two", kHead + kGameTable + "[archives]\na = ['raw', 'abc']\n", nullptr},
    {"archive_one", kHead + kGameTable + "[archives]\na = ['raw']\n",
     "invalid length 1, expected struct ArchiveEntry with 3 elements"},
    {"archive_empty", kHead + kGameTable + "[archives]\na = []\n",
     "invalid length 1, expected struct ArchiveEntry with 3 elements"},
    {"plugin_two", kHead + "plugins = [['p', 'post_all']]\n" + kGameTable, nullptr},
    {"plugin_one", kHead + "plugins = [['p']]\n" + kGameTable,
     "invalid length 1, expected struct PluginRef with 5 elements"},
    {"shortcut_four", kHead + kGameTable + "[shortcuts]\ns = ['n', 'e', '-o', 'GE']\n", nullptr},
    {"shortcut_two", kHead + kGameTable + "[shortcuts]\ns = ['n', 'e']\n",
     "invalid length 2, expected struct ShortcutConfig with 7 elements"},
};

// The prefix Game can be used again because the fixture's name is also part of the full test name.
INSTANTIATE_TEST_SUITE_P(Game, GameArrayForms, ::testing::ValuesIn(kArrayForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Lengths alone would not show two fields swapped, so this test looks at where the values end up.
// It runs as GameArrayForms, apart from the parameterised cases above, whose suite is
// Game/GameArrayForms.
TEST(GameArrayForms, ValuesLandByPosition) {
    // The game array fills ten of its thirteen places: the fifth is subpath, the eighth the Proton
    // source and the tenth the Steam number. The places after that keep their defaults.
    auto r = GameConfig::from_str(kHead +
                                  "game = ['g', 'n', '1', 'x', 'sub', ' soldier ', 'p', 'url', 'u', 7]\n"
                                  "steam = ['Coll', 10, true, 'ignored']\n"
                                  "launch = ['-x', '', '']\n"
                                  "release = ['t', 's']\n"
                                  "pages = [['a']]\n"
                                  "plugins = [['p', 'post_all']]\n"
                                  "[archives]\na = ['raw', 'abc']\n"
                                  "[shortcuts]\ns = ['n', 'e', '-o', 'GE']\n");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->game.subpath, "sub");
    // The blanks are kept in the record; Runtime::parse is what trims them.
    EXPECT_EQ(r->game.runtime, " soldier ");
    EXPECT_EQ(r->game.proton_source, ProtonSource::Url);
    EXPECT_EQ(r->game.steam_appid, 7u);
    EXPECT_FALSE(r->game.not_in_steam);
    EXPECT_FALSE(r->game.card_id);
    // The array has a fourth element, 'ignored', beyond the last field: it is dropped and causes
    // no error.
    EXPECT_EQ(r->steam, (SteamSection{"Coll", 10, true}));
    EXPECT_EQ(r->launch, (LaunchSection{"-x", "", ""}));
    EXPECT_EQ(r->release, (ReleaseSection{"t", "s", std::nullopt}));
    // The outer brackets in [['a']] are the pages record and the inner ones its order list.
    EXPECT_EQ(r->pages.order, std::vector<std::string>{"a"});
    EXPECT_TRUE(r->pages.overrides.empty());
    ASSERT_EQ(r->plugins.size(), 1u);
    EXPECT_EQ(r->plugins[0].phase, PluginPhase::PostAll);
    EXPECT_TRUE(r->plugins[0].after.empty());
    const ArchiveEntry& a = r->archives.at("a");
    EXPECT_EQ(a.format, ArchiveFormat::Raw);
    EXPECT_EQ(a.sha256, "abc");
    EXPECT_TRUE(a.chunks.empty());
    const ShortcutConfig* s = r->shortcuts.find("s");
    // find gives a null pointer for an unknown key, so this must stop the test before the pointer
    // is used.
    ASSERT_NE(s, nullptr);
    // Four values were given; the fifth field falls back to "default" and the rest stay unset.
    EXPECT_EQ(*s, (ShortcutConfig{"n", "e", "-o", "GE", "default", std::nullopt, std::nullopt}));

    // One value is enough for steam: the other two fields take their defaults, 250 and false.
    auto one = GameConfig::from_str(kHead + "steam = ['Only']\n" + kGameTable);
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(one->steam, (SteamSection{"Only", 250, false}));
}

// ---------------------------------------------------------------------------
// Defaults and values as read

TEST(GameConfig, MinimalDocumentTakesEveryDefault) {
    // Lets warnings through, so that the empty sink checked at the end really means that nothing
    // was logged.
    qf::log::set_filter("qf_config=warn");
    // Must exist before from_str runs, or a warning from the reading would not be captured.
    qf::log::CaptureSink sink;
    // A schema_version of 0 is accepted, though leaving the key out is an error. The exe is given
    // but empty, which also keeps the legacy shortcut and its warning away.
    auto r = GameConfig::from_str(
        "schema_version = 0\n[game]\nid = 'g'\nname = 'n'\nversion = '1'\nexe = ''\n");
    ASSERT_TRUE(r) << r.error().to_string();
    const GameConfig& g = *r;
    EXPECT_EQ(g.schema_version, 0u);
    EXPECT_EQ(g.game.subpath, "");
    // These are optionals, so each term asks whether a value is present, not whether it is empty
    // or zero.
    EXPECT_FALSE(g.game.runtime || g.game.proton_url || g.game.steam_appid || g.game.card_id ||
                 g.game.prefix);
    EXPECT_EQ(g.game.proton, "experimental");
    EXPECT_EQ(g.game.proton_source, ProtonSource::Auto);
    EXPECT_FALSE(g.game.not_in_steam);
    EXPECT_EQ(g.launch, LaunchSection{});
    // The trailing underscore is there because `default` is a C++ keyword; the TOML key has none.
    EXPECT_EQ(g.launch.default_, "");
    EXPECT_EQ(g.steam, (SteamSection{"QuenFax", 250, false}));
    EXPECT_EQ(g.release, ReleaseSection{});
    EXPECT_EQ(g.media, MediaSection{});
    // No order at all, which differs from the empty list that the next test writes.
    EXPECT_FALSE(g.pages.order);
    EXPECT_TRUE(g.pages.overrides.empty());
    EXPECT_TRUE(g.components.empty() && g.plugins.empty() && g.archives.empty() && g.custom.empty());
    EXPECT_FALSE(g.proton);
    EXPECT_TRUE(g.shortcuts.empty());  // no exe: no legacy shortcut
    EXPECT_TRUE(sink.records().empty());
    EXPECT_EQ(g.effective_proton_version(), "experimental");
}

TEST(GameConfig, SectionsKeepWhatIsWritten) {
    // Packs edge values into one document. 4294967295 is the largest u32, and 9223372036854775807
    // is 2^63 - 1, the largest value of a signed 64-bit integer. Keys that no record knows, such
    // as `unknown`, `extra` and the capitalised `Collection`, must be passed over without an
    // error.
    auto r = GameConfig::from_str(
        "schema_version = 4294967295\n"
        "Collection = 'ignored'\n"
        "[game]\nid = ' '\nname = 'n'\nversion = '1'\nexe = 'x'\nproton = ''\ncard_id = -5\n"
        "steam_appid = 4294967295\nproton_source = { installed_only = {} }\nunknown = [1, {a = 2}]\n"
        "[steam]\ncollection = ''\nCollection = 'X'\n"
        "[release]\nrevision = 0\n"
        "[media]\nsteamgrid_id = 9223372036854775807\nextra = 1\n"
        "[pages]\norder = []\n[pages.overrides.intro]\ntitle = 't'\nn = 2\n"
        "[custom]\ns = 'x'\ni = 1\nf = 1.5\nb = true\nd = 1979-05-27T07:32:00Z\na = [1, 'x']\nt = { k = 'v' }\n"
        "[[components]]\nid = 'base'\nname = { ru = 'Игра', en = 'Game' }\narchives = ['not-listed']\n"
        "required = true\nsize_bytes = 0\n"
        "[archives.one]\n[archives.two]\nformat = 'tar.gz'\nsha256 = 'abc'\n"
        "chunks = [{ id = 'c1', size_compressed = 1, size_decompressed = 2 }]\n"
        "[archives.three]\nformat = 'raw'\n"
        "[[plugins]]\nid = 'p'\n[[plugins]]\nid = 'p'\nafter = []\nconfig = { k = 1, t = { x = 'y' } }\n"
        "[proton]\nversion = ''\n");
    ASSERT_TRUE(r) << r.error().to_string();
    const GameConfig& g = *r;
    EXPECT_EQ(g.schema_version, 4294967295u);
    EXPECT_EQ(g.game.id, " ");  // a blank id passes: only empty fails
    EXPECT_EQ(g.game.proton, "");
    EXPECT_EQ(g.game.card_id, -5);
    EXPECT_EQ(g.game.steam_appid, 4294967295u);
    // Written as a table with one key, { installed_only = {} }, which reads the same as the plain
    // word.
    EXPECT_EQ(g.game.proton_source, ProtonSource::InstalledOnly);
    // The collection was written as '', so the default does not replace it, and `Collection = 'X'`
    // is a different key that changes nothing.
    EXPECT_EQ(g.steam, (SteamSection{"", 250, false}));
    // Comparing an unset optional with a number is false, so this also proves that a written 0
    // counts as given.
    EXPECT_EQ(g.release.revision, 0u);
    EXPECT_EQ(g.media.steamgrid_id, 9223372036854775807ull);
    // `order = []` is present but empty, so the optional holds a list without elements.
    ASSERT_TRUE(g.pages.order);
    EXPECT_TRUE(g.pages.order->empty());
    const auto* intro = g.pages.overrides.at("intro").as_table();
    // as_table gives null when the value is of another type, so the pointer is checked before its
    // keys are read.
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(*intro->at("n").as_integer(), 2);
    // Values in [custom] keep their TOML types: one key each for text, integer, float, boolean,
    // date, array and table.
    EXPECT_EQ(g.custom.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<double>(g.custom.at("f").v));
    EXPECT_TRUE(std::holds_alternative<qf::toml_in::DateTime>(g.custom.at("d").v));
    EXPECT_EQ(*g.custom.at("t").as_table()->at("k").as_string(), "v");
    // The component lists an archive that [archives] does not hold, and the document still reads.
    // Its `required = true` meets the rule that at least one component must be required.
    ASSERT_EQ(g.components.size(), 1u);
    const Component& c = g.components[0];
    // The Russian text comes first and the English second, whatever the order of the keys in the
    // file.
    EXPECT_EQ(c.name, (LocalizedString{"Игра", "Game"}));
    EXPECT_FALSE(c.description || c.prefix_archive || c.prefix_ops);
    EXPECT_FALSE(c.default_selected);
    EXPECT_TRUE(c.reg_files.empty());
    EXPECT_EQ(c.size_bytes, 0u);
    ASSERT_EQ(g.archives.size(), 3u);
    // A header with no keys under it still makes an entry, with each field at its default.
    EXPECT_EQ(g.archives.at("one"), ArchiveEntry{});
    EXPECT_EQ(g.archives.at("two").format, ArchiveFormat::TarGz);
    // The fourth field of a chunk was not written and is empty here.
    EXPECT_EQ(g.archives.at("two").chunks, (std::vector<ChunkRef>{{"c1", 1, 2, {}}}));
    EXPECT_EQ(g.archives.at("three").format, ArchiveFormat::Raw);
    ASSERT_EQ(g.plugins.size(), 2u);  // the same id twice is kept
    // Only an id was written for this plugin, so its phase stays unset and no default phase is put
    // in.
    EXPECT_FALSE(g.plugins[0].phase);
    EXPECT_EQ(*g.plugins[1].config.at("k").as_integer(), 1);
    ASSERT_TRUE(g.proton);
    EXPECT_EQ(g.effective_proton_version(), "");
}

// ---------------------------------------------------------------------------
// Shortcuts: legacy layout and file order

class LegacyShortcut : public ::testing::Test {
protected:
    void SetUp() override { qf::log::set_filter("qf_config=warn"); }

    // Counts only records whose target, level and whole message match, so other warnings do not
    // disturb the tests. Changing the wording of the warning means changing it here as well.
    std::size_t warnings() const {
        std::size_t n = 0;
        for (const auto& rec : sink.records())
            if (rec.target == "qf_config::game" && rec.level == qf::log::Level::Warn &&
                rec.message ==
                    "[compat] using legacy single-shortcut layout; consider migrating to [shortcuts.main]")
                ++n;
        return n;
    }

    qf::log::CaptureSink sink;
};

TEST_F(LegacyShortcut, GameExeBecomesMain) {
    // A bare [shortcuts] header holds no entries and must act as if it were not there.
    for (const char* shortcuts_table : {"", "[shortcuts]\n"}) {
        // The std::string is needed because two C strings cannot be joined with +.
        auto r = GameConfig::from_str(with(std::string("[launch]\ndefault = '-dx11'\n") + shortcuts_table));
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_EQ(r->shortcuts.size(), 1u);
        EXPECT_EQ(r->shortcuts.entries[0].first, "main");
        // The entry is put together from game.name, game.exe and launch.default, so "Game",
        // "bin/game.exe" and "-dx11" arrive here. The other fields are as in a shortcut that does
        // not give them.
        EXPECT_EQ(r->shortcuts.entries[0].second,
                  (ShortcutConfig{"Game", "bin/game.exe", "-dx11", std::nullopt, "default", std::nullopt,
                                  std::nullopt}));
    }
    EXPECT_EQ(warnings(), 2u);  // once per document
}

TEST_F(LegacyShortcut, NoLaunchOptionsWhenDefaultEmpty) {
    for (const char* launch : {"", "[launch]\ndefault = ''\n"}) {
        auto r = GameConfig::from_str(with(launch));
        ASSERT_TRUE(r) << r.error().to_string();
        // An empty launch.default must leave the options unset, not set to an empty text.
        EXPECT_FALSE(r->shortcuts.find("main")->launch_options);
    }
}

TEST_F(LegacyShortcut, NotAppliedWithEntriesOrWithoutExe) {
    // The shared document has a game.exe, so the single [shortcuts.tool] entry is what keeps
    // "main" from being added.
    auto entries = GameConfig::from_str(with("[shortcuts.tool]\nname = 'T'\nexe = 't.exe'\n"));
    ASSERT_TRUE(entries) << entries.error().to_string();
    EXPECT_EQ(entries->shortcuts.size(), 1u);
    EXPECT_EQ(entries->shortcuts.find("main"), nullptr);
    auto no_exe = GameConfig::from_str(
        "schema_version = 1\n[game]\nid = 'g'\nname = 'n'\nversion = '1'\nexe = ''\n");
    ASSERT_TRUE(no_exe);
    EXPECT_TRUE(no_exe->shortcuts.empty());
    // Covers both documents above: no legacy entry means no warning either.
    EXPECT_EQ(warnings(), 0u);
}

// Pins the order of the steps: the legacy shortcut is handled before the empty id is refused, so
// the warning is logged although the caller gets only an error.
TEST_F(LegacyShortcut, LoggedEvenWhenALaterCheckFails) {
    auto r = GameConfig::from_str(
        "schema_version = 1\n[game]\nid = ''\nname = 'n'\nversion = '1'\nexe = 'x'\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(warnings(), 1u);
}

TEST(GameShortcuts, KeepFileOrder) {
    // The keys are not in alphabetical order on purpose: a sorted container would give alpha,
    // mid_1, zeta and fail the check.
    auto r = GameConfig::from_str(
        with("[shortcuts.zeta]\nname = 'Z'\nexe = 'z'\nprefix = ''\n"
             "[shortcuts.alpha]\nname = 'A'\nexe = 'a'\n"
             "[shortcuts.mid_1]\nname = 'M'\nexe = 'm'\nstart_dir = 'bin'\n"));
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<std::string> keys;
    for (const auto& [k, _] : r->shortcuts) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid_1"}));
    EXPECT_EQ(r->shortcuts.find("zeta")->prefix, "");  // given empty stays empty
    EXPECT_EQ(r->shortcuts.find("alpha")->prefix, "default");
    EXPECT_EQ(r->shortcuts.find("mid_1")->start_dir, "bin");
}

// ---------------------------------------------------------------------------
// Runtime

struct RuntimeCase {
    const char* name;  // the case's test name
    const char* input;
    Runtime::Kind kind;
    // The text expected next to the kind: lower-cased for a Steam runtime, trimmed with its case
    // kept for a custom one, and empty for the other two kinds.
    const char* text;
};

class RuntimeParse : public ::testing::TestWithParam<RuntimeCase> {};
// A case shows as its name in test listings.
void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RuntimeParse, SortsTheWord) {
    const RuntimeCase& c = GetParam();
    // The quotes in the failure message make leading and trailing blanks visible.
    EXPECT_EQ(Runtime::parse(c.input), (Runtime{c.kind, c.text})) << '"' << c.input << '"';
}

// Blanks are trimmed first, among them U+3000 and U+00A0, and what is left is compared as a whole
// without regard to case, Cyrillic included. So " Soldier " gives "soldier", while "nativeX" and
// "soldier sniper" match no known word and become custom. Russian names are lower-cased but not
// translated: "Скаут" gives "скаут".
const RuntimeCase kRuntimes[] = {
    {"empty", "", Runtime::Kind::Unset, ""},
    {"blanks", " \t \t", Runtime::Kind::Unset, ""},
    {"unicode_blanks", "\u3000\u00a0", Runtime::Kind::Unset, ""},
    {"none", "none", Runtime::Kind::Native, ""},
    {"linux_upper", "LINUX", Runtime::Kind::Native, ""},
    {"native", "Native", Runtime::Kind::Native, ""},
    {"native_ru_upper", "НАТИВНО", Runtime::Kind::Native, ""},
    {"native_ru_padded", " нативная ", Runtime::Kind::Native, ""},
    {"soldier_padded", " Soldier ", Runtime::Kind::SteamRuntime, "soldier"},
    {"scout", "scout", Runtime::Kind::SteamRuntime, "scout"},
    {"sniper_upper", "SNIPER", Runtime::Kind::SteamRuntime, "sniper"},
    {"legacy", "legacy", Runtime::Kind::SteamRuntime, "legacy"},
    {"scout_ru", "Скаут", Runtime::Kind::SteamRuntime, "скаут"},
    {"sniper_ru_upper", "СНАЙПЕР", Runtime::Kind::SteamRuntime, "снайпер"},
    {"soldier_ru", "солдат", Runtime::Kind::SteamRuntime, "солдат"},
    {"legacy_ru", "Легаси", Runtime::Kind::SteamRuntime, "легаси"},
    {"custom_padded", "  GE-Proton9-20 ", Runtime::Kind::Custom, "GE-Proton9-20"},
    {"native_with_suffix", "nativeX", Runtime::Kind::Custom, "nativeX"},
    {"two_words", "soldier sniper", Runtime::Kind::Custom, "soldier sniper"},
    {"experimental", "experimental", Runtime::Kind::Custom, "experimental"},
};

INSTANTIATE_TEST_SUITE_P(Game, RuntimeParse, ::testing::ValuesIn(kRuntimes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameConfig, EffectiveProtonVersion) {
    struct Case {
        // Goes straight after the shared text, so these keys still belong to [game].
        std::string extra_game;
        // Has to come last, because its [proton] header ends the [game] table.
        std::string tail;
        std::string expected;
    };
    // The rows show the order of choice: a [proton] table wins even when its version is empty,
    // then a runtime that names a Steam runtime, then game.proton. A runtime of blanks counts as
    // unset, so the third row gives "GE-9". The fourth gives " Soldier " with its blanks, since
    // the word is matched trimmed but returned as written.
    const Case cases[] = {
        {"", "", "experimental"},
        {"proton = 'GE-9'\n", "", "GE-9"},
        {"runtime = '   '\nproton = 'GE-9'\n", "", "GE-9"},
        {"runtime = ' Soldier '\nproton = 'GE-9'\n", "", " Soldier "},
        {"runtime = 'sniper'\nproton = 'GE-9'\n", "[proton]\nversion = ''\n", ""},
        {"runtime = 'sniper'\n", "[proton]\nversion = ' P '\n", " P "},
    };
    for (const Case& c : cases) {
        auto r = GameConfig::from_str(with(c.extra_game + c.tail));
        ASSERT_TRUE(r) << r.error().to_string();
        // The view borrows from r, so it must not be used after this turn of the loop.
        const std::string_view v = r->effective_proton_version();
        EXPECT_EQ(v, c.expected);
        // A view into the record, not a copy.
        const char* field = r->proton ? r->proton->version.data()
                            : (r->game.runtime && v == *r->game.runtime) ? r->game.runtime->data()
                                                                         : r->game.proton.data();
        // Equal text would not tell a view from a copy, so the addresses are compared. The field
        // is picked in the same order of choice as above.
        EXPECT_EQ(v.data(), field);
    }
}

// ---------------------------------------------------------------------------
// Shortcut texts Steam's shortcut list cannot hold: the first such field is
// named; blanks, backslashes, letters of any script and tabs in a name pass.

TEST(GameConfig, ShortcutTextsSteamCannotHoldAreNamed) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // empty: accepted
    };
    // Stops after "exe = " so that each case brings its own TOML quoting: single quotes take the
    // text literally, double quotes decode escapes.
    const std::string tool = "[shortcuts.tool]\nname = 'Tool'\nexe = ";
    const Case cases[] = {
        {"plain", with(tool + "'tools/Tool Folder\\t.exe'\n"), ""},
        {"a name with a tab and letters", "schema_version = 1\n[game]\nid = 'g'\nversion = '1.0'\nname = \"Игра\\t2\"\nexe = 'g.exe'\n", ""},
        {"game.exe with a quote",
         "schema_version = 1\n[game]\nid = 'g'\nversion = '1.0'\nname = 'G'\nexe = 'bin/g.sh\"; touch /tmp/x; \"'\n",
         "validation error: game.exe \"bin/g.sh\\\"; touch /tmp/x; \\\"\" holds a double quote or a control "
         "character, which a Steam shortcut cannot hold"},
        {"game.name with NUL", "schema_version = 1\n[game]\nid = 'g'\nversion = '1.0'\nname = \"G\\u0000\"\nexe = 'g.exe'\n",
         "validation error: game.name \"G\\0\" holds a NUL character, which a Steam shortcut cannot hold"},
        {"a shortcut exe with a line break", with(tool + "\"t\\n.exe\"\n"),
         "validation error: shortcuts.tool.exe \"t\\n.exe\" holds a double quote or a control character, which a "
         "Steam shortcut cannot hold"},
        {"a shortcut exe with DEL", with(tool + "\"t\\u007F.exe\"\n"),
         "validation error: shortcuts.tool.exe \"t\\u{7f}.exe\" holds a double quote or a control character, which "
         "a Steam shortcut cannot hold"},
        {"a shortcut name with NUL", with("[shortcuts.tool]\nname = \"To\\u0000ol\"\nexe = 't.exe'\n"),
         "validation error: shortcuts.tool.name \"To\\0ol\" holds a NUL character, which a Steam shortcut cannot hold"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure in this turn, as all cases run inside one test.
        SCOPED_TRACE(c.name);
        auto cfg = GameConfig::from_str(c.text);
        // Reading succeeds even for the texts refused below. from_str does not apply this rule, so
        // code that writes shortcuts has to call check_shortcut_texts itself.
        ASSERT_TRUE(cfg) << cfg.error().to_string();
        auto checked = cfg->check_shortcut_texts();
        // Looks at the characters, since comparing the pointers would not tell whether the text is
        // empty.
        if (std::string_view(c.error).empty()) {
            EXPECT_TRUE(checked) << checked.error().to_string();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind(), ConfigError::Kind::Validation);
            EXPECT_EQ(checked.error().to_string(), c.error);
        }
    }
}

// ---------------------------------------------------------------------------
// Files and the error's display text

TEST(GameConfig, FromFileReadsAndReportsIo) {
    qf::TempDir dir("qf-config-test");
    const auto good = dir.path() / "game.toml";
    // The three bytes are a UTF-8 byte order mark, which must not become part of the first key.
    // The temporary stream is flushed and closed at the end of the statement, before the file is
    // read.
    std::ofstream(good) << "\xEF\xBB\xBF" << kGame;
    auto r = GameConfig::from_file(good);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->game.id, "g");

    auto missing = GameConfig::from_file(dir.path() / "absent.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ConfigError::Kind::Io);
    // Error 2 is ENOENT, and the number is part of the display text.
    EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");

    const auto bad = dir.path() / "latin1.toml";
    // In UTF-8 the byte E9 starts a three-byte character, but a line break follows it, so the text
    // is invalid. It stands in a TOML comment to show that the whole file is checked, not only
    // keys and values.
    std::ofstream(bad) << "schema_version = 1\n# caf\xE9\n";
    auto not_utf8 = GameConfig::from_file(bad);
    ASSERT_FALSE(not_utf8);
    // Bad encoding is found while the file is read, before any parsing, so it counts as an I/O
    // error and not as a TOML one.
    EXPECT_EQ(not_utf8.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(not_utf8.error().to_string(), "I/O error: stream did not contain valid UTF-8");

    auto folder = GameConfig::from_file(dir.path());
    ASSERT_FALSE(folder);
    // Only the kind is checked for a folder; its message is left open.
    EXPECT_EQ(folder.error().kind(), ConfigError::Kind::Io);
}

TEST(ConfigError, DisplayTexts) {
    EXPECT_EQ(ConfigError::validation("game.id is required").to_string(),
              "validation error: game.id is required");
    // Built from the number alone, this must read the same as the error of a file that is really
    // missing.
    EXPECT_EQ(ConfigError::io(qf::IoError::from_errno(2)).to_string(),
              "I/O error: No such file or directory (os error 2)");
    auto r = GameConfig::from_str("schema_version = 1\n");
    ASSERT_FALSE(r);
    // The TOML error behind the ConfigError must be there before its text is used in the next
    // check.
    ASSERT_NE(r.error().toml_error(), nullptr);
    // The display text is the reader's own message with a prefix and nothing else added.
    EXPECT_EQ(r.error().to_string(), "TOML parse error: " + r.error().toml_error()->to_string());
    EXPECT_NE(r.error().to_string().find("missing field `game`"), std::string::npos);
}

}  // namespace
