/*
 * Exercises the install record kept under a game folder: turning a SidecarManifest into TOML text,
 * reading it back, and how both directions fail. Two hand-written records are paired with golden
 * texts that fix the written form byte for byte, and tables of short TOML texts cover what the
 * reader accepts or refuses. The file tests share a fixture that supplies a temporary folder and a
 * game path inside it, while the two text tables call read_sidecar_toml directly and touch no game
 * folder. Expected failures come back as error values, so a test looks at the kind or message of
 * the error and catches no exception.
 */
#include "qf/library/sidecar.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;
using namespace qf::library::sidecar;

namespace {

// Binary mode keeps the bytes as they are on disk, which the golden comparison depends on. A file
// that cannot be opened gives an empty string, not a failure, so a missing record shows up as a
// text mismatch.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the missing parent folders first, because an ofstream does not make them. The stream
// closes when the function returns, so the text is flushed before the caller reads the file. Old
// content is truncated, which lets one test put several texts at the same path in turn.
void put(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// Sets the version alone and leaves the other fields at their defaults, so kBareText also pins
// down what those defaults look like when written.
SidecarManifest bare_record() {
    SidecarManifest m;
    m.schema_version = 1;
    return m;
}

// The empty lists stand before [game] because in TOML a bare key after a table header belongs to
// that table. The optional install fields that are absent, such as config_hash and over_steam_app,
// get no line here. Changing a default, the key order or the spacing in the writer breaks the
// comparison with this text.
const char* const kBareText = R"(schema_version = 1
components = []
plugins_applied = []
fixes = []
shortcuts = []

[game]
id = ""
name = ""
version = ""
exe = ""
proton = ""

[install]
installed_at = 0
launch_options = ""
)";

// Values are picked to strain the writer: Cyrillic text with embedded quotes, a negative time, the
// largest u32 and optional fields that hold zero. Keep it in step with kFullText, since the two
// are compared in both directions.
SidecarManifest full_record() {
    SidecarManifest m;
    m.schema_version = 1;
    m.game = {"witcher", "Ведьмак \"3\"", "4.04", "bin/x64/witcher3.exe", "proton_9"};
    // Two, one and no chunks give the three layouts in kFullText: a list over several lines, a
    // list on one line, and no chunks key.
    m.components = {{"base", "4.04", {"c-001", "c-002"}},
                    {"ru-voice", "4.04", {"c-100"}},
                    {"hd", "4.04", {}}};
    m.plugins_applied = {{"dxvk-conf", "post_unpack", 1700000000}};
    m.fixes = {{"fix-saves", -5}};
    // 4294967295 is the largest u32, so an appid passed through a signed 32-bit type would not
    // survive the round trip.
    m.shortcuts = {{"main", "The Witcher 3", "bin/x64/witcher3.exe", "-skipintro", 4294967295u, true,
                    "default", std::string("bin/x64")},
                   {"editor", "Editor", "tools/ed.exe", "", 0, false, "", std::string("")}};
    m.install.installed_at = 1712345678;
    m.install.config_hash = "abc123";
    m.install.launch_options = "%command% -dx12";
    m.install.mount_uuid = "0e3c-77";
    m.install.steam_input = "on";
    // A present zero differs from an absent value: the line over_steam_app = 0 has to appear in
    // the text and read back as a set optional.
    m.install.over_steam_app = 0;
    return m;
}

// Non-empty lists become arrays of tables, so [game] can come before them, unlike in kBareText
// where empty lists are plain root keys. The raw string holds \" as two characters, which is the
// TOML escape for the quote inside the name.
const char* const kFullText = R"(schema_version = 1

[game]
id = "witcher"
name = "Ведьмак \"3\""
version = "4.04"
exe = "bin/x64/witcher3.exe"
proton = "proton_9"

[[components]]
id = "base"
version = "4.04"
chunks = [
    "c-001",
    "c-002",
]

[[components]]
id = "ru-voice"
version = "4.04"
chunks = ["c-100"]

[[components]]
id = "hd"
version = "4.04"

[[plugins_applied]]
id = "dxvk-conf"
phase = "post_unpack"
applied_at = 1700000000

[[fixes]]
id = "fix-saves"
applied_at = -5

[[shortcuts]]
key = "main"
name = "The Witcher 3"
exe = "bin/x64/witcher3.exe"
launch_options = "-skipintro"
appid = 4294967295
is_owner = true
prefix = "default"
start_dir = "bin/x64"

[[shortcuts]]
key = "editor"
name = "Editor"
exe = "tools/ed.exe"
launch_options = ""
appid = 0
is_owner = false
prefix = ""
start_dir = ""

[install]
installed_at = 1712345678
config_hash = "abc123"
launch_options = "%command% -dx12"
mount_uuid = "0e3c-77"
steam_input = "on"
over_steam_app = 0
)";

// GoogleTest builds a new fixture object for each test, so a record left by one test is not seen
// by the next.
class InstallRecord : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-sidecar"};
    // Builds the path without creating it. A test that needs the folder makes it through put,
    // through write or by hand, and ReadFailuresAreIoOrToml relies on it being absent at first.
    fs::path game() const { return tmp.path() / "Games" / "Witcher"; }
};

TEST_F(InstallRecord, RoundTripsThroughGoldenText) {
    struct Case {
        const char* name;
        SidecarManifest record;
        const char* text;
    } cases[] = {{"every optional absent", bare_record(), kBareText},
                 {"every optional present", full_record(), kFullText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, apart from the fixture's own, so the second record is not written
        // over the first and both start from a path that does not exist.
        qf::TempDir dir("qf-sidecar-case");
        const fs::path folder = dir.path() / "new" / "game";  // does not exist yet
        auto w = c.record.write(folder);
        ASSERT_TRUE(w) << w.error().to_string();
        // Spells out the location instead of calling path_in, so a change of the folder or file
        // name on disk is noticed here.
        EXPECT_EQ(slurp(folder / ".quenfax" / "install.toml"), c.text);
        auto r = SidecarManifest::read(folder);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, c.record);
        // Nothing but the record in the folder: no temporary left.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder / ".quenfax"))
            names.push_back(e.path().filename().string());
        // Comparing the list of names, not a count, makes the failure output show which extra file
        // was left behind.
        EXPECT_EQ(names, std::vector<std::string>{"install.toml"});
    }
}

TEST_F(InstallRecord, ReadsAbsentKeysAsDefaults) {
    // The version 7 is accepted and kept as read, and the tables come in another order than the
    // writer's, so neither is a condition for reading.
    put(SidecarManifest::path_in(game()), R"(schema_version = 7
[game]
id = "g"
name = "n"
version = "1"
exe = "e"
proton = "p"
[install]
installed_at = -3
[[components]]
id = "c"
version = "1"
[[shortcuts]]
key = "k"
name = "n"
exe = "e"
appid = 5
is_owner = false
)");
    auto r = SidecarManifest::read(game());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->schema_version, 7u);
    EXPECT_EQ(r->install.installed_at, -3);
    EXPECT_EQ(r->install.launch_options, "");
    EXPECT_EQ(r->install.steam_input, "");
    // These three are optionals, so a missing key has to leave them unset, not set to a default
    // value.
    EXPECT_FALSE(r->install.config_hash || r->install.mount_uuid || r->install.over_steam_app);
    ASSERT_EQ(r->components.size(), 1u);
    EXPECT_TRUE(r->components[0].chunks.empty());
    ASSERT_EQ(r->shortcuts.size(), 1u);
    EXPECT_EQ(r->shortcuts[0].launch_options, "");
    EXPECT_EQ(r->shortcuts[0].prefix, "");
    // Unlike launch_options and prefix, which are plain strings, a missing start_dir stays
    // distinguishable from one that was given.
    EXPECT_FALSE(r->shortcuts[0].start_dir);
    EXPECT_TRUE(r->plugins_applied.empty() && r->fixes.empty());
}

// Leaves the [game] table open at its end. Root keys must therefore go before this piece, and a
// bare key appended right after it becomes a key of game.
const char* const kGame = "[game]\nid = \"g\"\nname = \"n\"\nversion = \"1\"\nexe = \"e\"\nproton = \"p\"\n";

// Texts that read, with a check of what they give.
TEST_F(InstallRecord, AcceptsTheOtherFormsOfRecords) {
    // The check runs as a callback on the parsed record, so a row can look at just the fields its
    // text is about.
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const SidecarManifest&)> check;
    } cases[] = {
        {"unknown keys and tables anywhere",
         std::string("later = { a = [1, 2] }\nschema_version = 1\n") + kGame +
             "extra = [[1], {x = 1}]\n[install]\ninstalled_at = 1\nwhatever = true\n[future]\nk = 1\n"
             "[[fixes]]\nID = 1\nid = \"f\"\napplied_at = 2\nnote = { deep = [] }\n",
         [](const SidecarManifest& m) {
             // Keys are matched by exact case: ID = 1 counts as unknown beside id. Had it been
             // taken for id, the integer would have failed the string field.
             ASSERT_EQ(m.fixes.size(), 1u);
             EXPECT_EQ(m.fixes[0], (SidecarFix{"f", 2}));
         }},
        {"a fix with its files, and one in the array form of two values",
         "schema_version = 1\nfixes = [{ id = \"f\", applied_at = 2, files = [\"bin/a\", \"b\"] }, [\"g\", 3]]\n" +
             std::string(kGame) + "[install]\ninstalled_at = 1\n",
         [](const SidecarManifest& m) {
             // The list mixes a table with an array, whose values are taken by position: ["g", 3]
             // gives id g and applied_at 3.
             ASSERT_EQ(m.fixes.size(), 2u);
             EXPECT_EQ(m.fixes[0], (SidecarFix{"f", 2, {"bin/a", "b"}}));
             EXPECT_EQ(m.fixes[1], (SidecarFix{"g", 3, {}}));
             // Written back, the files come along; a fix without them has no key.
             const std::string text = to_toml(m);
             // Two files are written one per line, as two chunks are in kFullText, hence the
             // newline right after the bracket.
             EXPECT_NE(text.find("files = [\n"), std::string::npos) << text;
             auto again = read_sidecar_toml(text);
             ASSERT_TRUE(again.has_value()) << again.error().message;
             EXPECT_EQ(again->fixes, m.fixes);
         }},
        {"inline and dotted tables, positional arrays mixed",
         "schema_version = 1\ngame = [\"g\", \"n\", \"1\", \"e\", \"p\", \"ignored\"]\n"
         "install.installed_at = 4\ninstall.over_steam_app = 0\n"
         "components = [{ id = \"a\", version = \"1\" }, [\"b\", \"2\"], [\"c\", \"3\", [\"x\", \"y\"], 9]]\n"
         "shortcuts = [[\"k\", \"n\", \"e\", \"\", 4294967295, true]]\n",
         [](const SidecarManifest& m) {
             // The array has six values for five fields. The fifth is proton, and the surplus
             // sixth is dropped without an error.
             EXPECT_EQ(m.game.proton, "p");
             EXPECT_EQ(m.install.over_steam_app, std::optional<std::uint32_t>(0));
             ASSERT_EQ(m.components.size(), 3u);
             // ["b", "2"] stops before the chunks, which then default to an empty list. The next
             // entry carries them as its third value and has a surplus 9 that is ignored.
             EXPECT_EQ(m.components[1], (SidecarComponent{"b", "2", {}}));
             EXPECT_EQ(m.components[2].chunks, (std::vector<std::string>{"x", "y"}));
             ASSERT_EQ(m.shortcuts.size(), 1u);
             // Six values reach as far as is_owner, so the appid is the fifth and start_dir,
             // coming later, stays unset.
             EXPECT_EQ(m.shortcuts[0].appid, 4294967295u);
             EXPECT_FALSE(m.shortcuts[0].start_dir);
         }},
        {"install as an array of four values",
         std::string("schema_version = 4294967295\n") + "install = [1, \"h\", \"-x\", \"u\"]\n" + kGame,
         [](const SidecarManifest& m) {
             EXPECT_EQ(m.schema_version, 4294967295u);
             // Positions follow the field order of kFullText: installed_at 1, config_hash h,
             // launch_options -x, mount_uuid u. The last two fields may be left off, but an array
             // of three values is refused, as a row in the next test shows.
             EXPECT_EQ(m.install.config_hash, std::optional<std::string>("h"));
             EXPECT_EQ(m.install.mount_uuid, std::optional<std::string>("u"));
             EXPECT_EQ(m.install.steam_input, "");
             EXPECT_FALSE(m.install.over_steam_app);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_sidecar_toml(c.text);
        ASSERT_TRUE(r) << r.error().to_string();
        // An ASSERT that fails inside the callback returns from the lambda alone, so the remaining
        // rows still run. The ASSERT on the read result above ends the whole test.
        c.check(*r);
    }
}

// Texts that fail, with the part of the reader's message that matters.
TEST_F(InstallRecord, RefusesBrokenRecordsNamingTheFirstFault) {
    // Goes last in a text, since it opens [install]. The over_steam_app row uses this: the key it
    // appends lands in that table.
    const std::string ok_install = "[install]\ninstalled_at = 1\n";
    // Some rows hold two faults to fix which one is reported. With both tables gone, game is named
    // before install. A wrong type met while reading wins over absent keys: version = 3 is
    // reported although id, name and the install table are missing too.
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"no install", std::string("schema_version = 1\n") + kGame, "missing field `install`"},
        {"no install nor game", "schema_version = 1\n", "missing field `game`"},
        {"nothing", "", "missing field `schema_version`"},
        {"game without proton",
         "schema_version = 1\n[game]\nid = \"g\"\nname = \"n\"\nversion = \"1\"\nexe = \"e\"\n" + ok_install,
         "missing field `proton`"},
        {"bad value before absent keys", "schema_version = 1\n[game]\nversion = 3\n",
         "invalid type: integer `3`, expected a string"},
        {"schema_version negative", "schema_version = -1\n" + std::string(kGame) + ok_install,
         "invalid value: integer `-1`, expected u32"},
        {"schema_version too large", "schema_version = 4294967296\n" + std::string(kGame) + ok_install,
         "invalid value: integer `4294967296`, expected u32"},
        {"schema_version float", "schema_version = 1.0\n" + std::string(kGame) + ok_install,
         "invalid type: floating point `1`, expected u32"},
        {"over_steam_app negative",
         "schema_version = 1\n" + std::string(kGame) + ok_install + "over_steam_app = -1\n",
         "expected u32"},
        {"installed_at as date-time",
         "schema_version = 1\n" + std::string(kGame) + "[install]\ninstalled_at = 2024-01-01T00:00:00Z\n",
         "invalid type: map, expected i64"},
        {"game array too short", "schema_version = 1\ngame = [\"g\", \"n\", \"1\", \"e\"]\n" + ok_install,
         "expected struct SidecarGame with 5 elements"},
        {"install array too short", "schema_version = 1\ninstall = [1, \"h\", \"x\"]\n" + std::string(kGame),
         "expected struct SidecarInstall with 6 elements"},
        {"component without version",
         "schema_version = 1\n" + std::string(kGame) + ok_install + "[[components]]\nid = \"c\"\n",
         "missing field `version`"},
        {"component of one value",
         "schema_version = 1\ncomponents = [[\"c\"]]\n" + std::string(kGame) + ok_install,
         "expected struct SidecarComponent with 3 elements"},
        {"components as a single table",
         "schema_version = 1\n" + std::string(kGame) + ok_install + "[components]\nid = \"c\"\nversion = \"1\"\n",
         "expected a sequence"},
        {"fix as a plain string", "schema_version = 1\nfixes = [\"f\"]\n" + std::string(kGame) + ok_install,
         "expected struct SidecarFix"},
        {"fix array of one value", "schema_version = 1\nfixes = [[\"f\"]]\n" + std::string(kGame) + ok_install,
         "invalid length 1, expected struct SidecarFix with 2 elements"},
        {"fix as a date-time", "schema_version = 1\nfixes = [1979-05-27]\n" + std::string(kGame) + ok_install,
         "missing field `id`"},
        {"wrong-typed version reported before missing id",
         "schema_version = 1\ncomponents = [{ version = 2 }]\n" + std::string(kGame) + ok_install,
         "invalid type: integer `2`, expected a string"},
        {"appid out of range",
         "schema_version = 1\nshortcuts = [[\"k\", \"n\", \"e\", \"\", 4294967296, true]]\n" +
             std::string(kGame) + ok_install,
         "invalid value: integer `4294967296`, expected u32"},
        {"is_owner as text",
         "schema_version = 1\nshortcuts = [[\"k\", \"n\", \"e\", \"\", 1, \"true\"]]\n" +
             std::string(kGame) + ok_install,
         "expected a boolean"},
        {"duplicate key", "schema_version = 1\nschema_version = 2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_sidecar_toml(c.text);
        ASSERT_FALSE(r);
        // Searches for a part of the message, so text around it, such as a position, may change
        // without breaking the row.
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
}

TEST_F(InstallRecord, ReadFailuresAreIoOrToml) {
    // Nothing has been put in the game folder yet, so this is the plain case of a file that does
    // not exist.
    auto missing = SidecarManifest::read(game());
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().is_io());
    EXPECT_TRUE(missing.error().to_string().starts_with("I/O error: No such file or directory"));

    // Well-formed TOML that lacks a table. It still counts as a TOML error, so that kind covers
    // wrong content as well as wrong syntax.
    put(SidecarManifest::path_in(game()), "schema_version = 1\n");
    auto bad = SidecarManifest::read(game());
    ASSERT_FALSE(bad);
    ASSERT_TRUE(bad.error().is_toml());
    EXPECT_TRUE(bad.error().to_string().starts_with("TOML parse error: missing field `game`"))
        << bad.error().to_string();

    // The byte 0xff cannot occur in UTF-8. It sits in a comment, and the text also lacks [game],
    // yet the result is an I/O error of kind InvalidData: the encoding is judged before the
    // content.
    put(SidecarManifest::path_in(game()), "schema_version = 1\n# \xff\n");
    auto not_utf8 = SidecarManifest::read(game());
    ASSERT_FALSE(not_utf8);
    ASSERT_TRUE(not_utf8.error().is_io());
    EXPECT_EQ(not_utf8.error().io()->kind, qf::IoErrorKind::InvalidData);

    // The file has to go before a folder can take its name. The parent folder remains from the
    // earlier put, which create_directory needs because it makes one level only.
    fs::remove(SidecarManifest::path_in(game()));
    fs::create_directory(SidecarManifest::path_in(game()));
    auto folder = SidecarManifest::read(game());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().is_io());
}

// The record folder itself is the symbolic link here, once to a real folder and once to nothing.
// Both writes must end in an I/O error.
TEST_F(InstallRecord, WriteRefusesLinkedRecordFolder) {
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link needs an existing parent folder to be created in.
    fs::create_directories(game());
    fs::create_directory_symlink(elsewhere, game() / ".quenfax");
    auto w = full_record().write(game());
    ASSERT_FALSE(w);
    ASSERT_TRUE(w.error().is_io()) << w.error().to_string();
    // An error alone would not show that the link was left unfollowed; the target staying empty
    // does.
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // A dangling link is refused too, and nothing is made where it points.
    fs::remove(game() / ".quenfax");
    // Creating a link does not require its target to exist. The remove before it deleted the link
    // itself, not the folder it pointed to.
    fs::create_directory_symlink(tmp.path() / "nowhere", game() / ".quenfax");
    auto w2 = full_record().write(game());
    ASSERT_FALSE(w2);
    EXPECT_TRUE(w2.error().is_io());
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

TEST_F(InstallRecord, RewriteReplacesWholeFileAndDropsUnknownKeys) {
    // The key future stands before kGame so that it is a root key and not part of [game].
    put(SidecarManifest::path_in(game()),
        std::string("schema_version = 1\nfuture = 1\n") + kGame + "[install]\ninstalled_at = 1\n");
    auto r = SidecarManifest::read(game());
    ASSERT_TRUE(r) << r.error().to_string();
    // Changes the record between reading and writing, so the final comparison shows that the new
    // entry reached the disk and that the old file was not simply left alone.
    r->fixes.push_back({"fix-1", 10});
    ASSERT_TRUE(r->write(game()));
    const std::string text = slurp(SidecarManifest::path_in(game()));
    // Unknown keys have no field to live in, so reading and then writing loses them.
    EXPECT_EQ(text.find("future"), std::string::npos);
    auto again = SidecarManifest::read(game());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r);
}

TEST_F(InstallRecord, TextThatIsNotUtf8IsNotWritten) {
    SidecarManifest m = bare_record();
    // C++ strings accept any bytes, so the bad one gets into the record unnoticed and has to be
    // caught when the text is made.
    m.game.name = "bad \xff";
    auto w = m.write(game());
    ASSERT_FALSE(w);
    // The failure belongs to turning the record into text, so it is neither an I/O nor a TOML
    // reading error but the other kind.
    ASSERT_TRUE(w.error().is_other());
    EXPECT_TRUE(w.error().to_string().starts_with("TOML serialize error: ")) << w.error().to_string();
    // A refused record must not leave an empty or partial file behind, as a later read would take
    // it for the real one.
    EXPECT_FALSE(fs::exists(SidecarManifest::path_in(game())));
}

}  // namespace
