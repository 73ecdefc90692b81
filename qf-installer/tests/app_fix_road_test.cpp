// A fix package over an installed game with a Steam root, through the real
// program with a real library file and a temporary Steam root with a
// profile: the game's shortcuts, artwork and compatibility mapping stay as
// they are, the fix adds only its modules' own shortcuts, and the plan, the
// result and the event lines list only what is written. The command line's
// own refusals speak the language --lang names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "child_installer.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
namespace sc = qf::library::sidecar;
using child::has;
using child::kSkipSteam;
using child::Sandbox;
using child::vdf_entries;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;

// The same id is used to create the profile and to read back its shortcuts and artwork, so the
// checks look at the profile the installer found.
constexpr std::uint32_t kAccount = 91;

// demo.run: demo.base with a native recipe, its program and its cover art.
qf::testkit::BuiltPackage build_game(const fs::path& where) {
    PackageSpec spec;
    spec.game_id = "demo";
    spec.game_name = "QuenFax Demo";
    spec.head_name = "demo.run";
    spec.expected = {"demo.base"};
    ModuleSpec base;
    base.id = "demo.base";
    // Entry paths start with the module's id, but the installed game does not keep it:
    // demo.base/bin/game.sh ends up as bin/game.sh in the game's folder, which is the path the
    // tests compute the game's id from.
    base.chunks.push_back(ChunkSpec{
        .id = "base-0",
        .entries = {TarEntry::file("demo.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("demo.base/bin/game.exe", "MZ"),
                    TarEntry::file("demo.base/.media/hero.png", "png"),
                    TarEntry::file("demo.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"demo\"\nname = \"QuenFax Demo\"\n"
                                   "version = \"1.0\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n")}});
    spec.modules = {base};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// demo-fix.run with demo.fix (a fix of "demo", chosen by default, no recipe)
// holding `entries`, its module file ending in `extra_toml`.
qf::testkit::BuiltPackage build_fix(const fs::path& where, std::vector<TarEntry> entries,
                                    const std::string& extra_toml = "") {
    PackageSpec spec = child::fix_spec("demo", std::move(entries));
    // This name differs from the installed game's "QuenFax Demo", so a fix run that overwrote the
    // game's name would fail the later checks of the record and of the library row.
    spec.game_name = "testgame";
    // The text goes into the module's own file; a [shortcut] section passed here is what gives the
    // fix a Steam entry, and an empty text adds none.
    spec.modules[0].extra_toml = extra_toml;
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}


// Collects the number under `key` from each row of the table's "shortcuts" array, in file order.
// Rows without that key are skipped. TOML integers are signed 64-bit, so an id above 2147483647 is
// read whole before it is narrowed to 32 unsigned bits.
std::vector<std::uint32_t> listed_ids(const toml::table& doc, std::string_view table, std::string_view key) {
    std::vector<std::uint32_t> out;
    // A missing table or array gives an empty list, the same as an array without rows, so a case
    // that expects no ids accepts either form.
    if (const auto* rows = doc[table]["shortcuts"].as_array())
        for (const auto& row : *rows)
            if (auto id = (*row.as_table())[key].value<std::int64_t>()) out.push_back(static_cast<std::uint32_t>(*id));
    return out;
}

// Every file below a folder with its bytes.
std::set<std::pair<std::string, std::string>> tree(const fs::path& dir) {
    // A set makes two snapshots comparable whatever order the directory is walked in. Only paths
    // and bytes count: a file rewritten with the same content compares equal, and an empty folder
    // is not seen.
    std::set<std::pair<std::string, std::string>> out;
    std::error_code ec;
    // A folder that does not exist yields an empty snapshot; the iterator below would throw on it.
    if (!fs::exists(dir, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.emplace(fs::relative(e.path(), dir).string(), read_text(e.path()));
    return out;
}

// Each case installs the game, takes snapshots of the Steam files and the record, then runs the
// fix three times: as a dry run, as an install and as a repeat with events. The final comparisons
// therefore cover all three runs together.
TEST(FixRoad, AFixLeavesTheGamesSteamEntriesAsTheyAreAndListsOnlyWhatItWrites) {
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
        std::string extra_toml;
        bool own_shortcut;  // the fix's module has a [shortcut] section
    };
    // The second case carries bin/game.exe, a path the game's own module has too, while the third
    // is the only one that should add a Steam entry.
    const std::vector<Case> cases = {
        {"a fix of a data file", {TarEntry::file("demo.fix/data/fixed.txt", "fixed")}, "", false},
        {"a fix of the game's program", {TarEntry::file("demo.fix/bin/game.exe", "MZ fixed")}, "", false},
        {"a fix with a shortcut of its own",
         {TarEntry::file("demo.fix/bin/tool.sh", "#!/bin/sh\n", 0755)},
         "[shortcut]\nname = \"Fix Tool\"\nexe = \"bin/tool.sh\"\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new Steam root and sandbox, so no entry or record is carried over. The
        // sandbox takes the Steam root's home, which is how the child program comes to write into
        // this root.
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(kAccount);
        Sandbox box;
        box.use_home(steam.home());
        const fs::path folder = box.root() / "games/demo";
        // The id follows from the program's path and the name alone, so it can be computed before
        // anything is installed; the mapping written next needs it as its key.
        const std::uint32_t game_id =
            qf::core::steam::appid::calculate_appid((folder / "bin/game.sh").string(), "QuenFax Demo");
        // The game's own mapping, as a user who picked a tool for it in Steam has it.
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true, {{game_id, "proton_9"}}));

        const auto game = build_game(box.root() / "dl");
        // Only this run names the folder. The fix runs below pass no --installdir and must still
        // reach the same folder through the fix's target game.
        const auto first = box.run({"--pack", game.head.string(), "--installdir", folder.string()}, kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        // The entry holds the program's path in double quotes, although the id above was computed
        // from the path without them. This is an ASSERT because the snapshots below are only
        // useful if the game's entry is there.
        ASSERT_EQ(vdf_entries(steam.shortcuts_vdf(kAccount)),
                  (std::vector<std::pair<std::uint32_t, std::string>>{
                      {game_id, "\"" + (folder / "bin/game.sh").string() + "\""}}));
        // The snapshots are taken after the game's install and before the dry run; taken later,
        // they could already contain a change made by a fix run.
        const std::string vdf_before = read_text(steam.shortcuts_vdf(kAccount));
        const std::string config_before = read_text(steam.config_vdf());
        const auto grid_before = tree(steam.grid_dir(kAccount));
        // Without this guard, two empty snapshots would compare equal later and the artwork check
        // would prove nothing.
        ASSERT_FALSE(grid_before.empty()) << "the game's artwork was written";
        const auto record_before = sc::SidecarManifest::read(folder);
        ASSERT_TRUE(record_before.has_value());

        const auto fix = build_fix(box.root() / "fixes", c.entries, c.extra_toml);
        // The fix's files go into a folder of their own below the game: demo.fix/bin/tool.sh
        // becomes fix/bin/tool.sh. The id is computed in each case but expected only where the
        // module has a shortcut.
        const std::uint32_t tool_id =
            qf::core::steam::appid::calculate_appid((folder / "fix/bin/tool.sh").string(), "Fix Tool");
        // The exact list expected from both the plan and the result. It is empty for a fix without
        // a shortcut, so listing the game's own id there would fail.
        const std::vector<std::uint32_t> written = c.own_shortcut ? std::vector<std::uint32_t>{tool_id}
                                                                  : std::vector<std::uint32_t>{};

        const fs::path plan_file = box.root() / "plan.toml";
        // The plan runs before the real install, so the id has to be predicted while
        // fix/bin/tool.sh is not on disk yet; it must equal the one the result reports afterwards.
        const auto plan_run = box.run({"--pack", fix.head.string(), "--dry-run", "--output-toml=" + plan_file.string()});
        ASSERT_EQ(plan_run.status.code, 0) << plan_run.out << plan_run.err;
        EXPECT_EQ(listed_ids(toml::parse(read_text(plan_file)), "plan", "appid_predicted"), written);

        const fs::path result_file = box.root() / "result.toml";
        const auto run = box.run({"--pack", fix.head.string(), "--output-toml=" + result_file.string()}, kSkipSteam);
        ASSERT_EQ(run.status.code, 0) << run.out << run.err;
        EXPECT_EQ(listed_ids(toml::parse(read_text(result_file)), "install", "appid"), written);
        // The fix once more, with event lines: the same ids end them.
        const auto events = box.run({"--pack", fix.head.string(), "--events"}, kSkipSteam);
        ASSERT_EQ(events.status.code, 0) << events.out << events.err;
        // The closing newline makes the match exact: with no shortcut the line must end right
        // after "appids=", and with one nothing may follow the id.
        const std::string done_line =
            "@qf stage=done level=ok :: appids=" + (c.own_shortcut ? std::to_string(tool_id) : std::string()) + "\n";
        EXPECT_TRUE(has(events.out, done_line)) << events.out;

        // Steam: the game's entry and mapping as they were, the fix's own shortcut beside it.
        if (c.own_shortcut) {
            // The file has to change here, so its entries are compared instead of its bytes. The
            // vector comparison also fixes the order: the game's entry first, the tool's second.
            EXPECT_EQ(vdf_entries(steam.shortcuts_vdf(kAccount)),
                      (std::vector<std::pair<std::uint32_t, std::string>>{
                          {game_id, "\"" + (folder / "bin/game.sh").string() + "\""},
                          {tool_id, "\"" + (folder / "fix/bin/tool.sh").string() + "\""}}));
        } else {
            EXPECT_EQ(read_text(steam.shortcuts_vdf(kAccount)), vdf_before);
            EXPECT_EQ(tree(steam.grid_dir(kAccount)), grid_before);
        }
        // Holds in all cases, including the one with a shortcut: the game keeps its proton_9
        // mapping and the tool's id gets none.
        EXPECT_EQ(read_text(steam.config_vdf()), config_before) << "a native fix maps no tool";

        // The record keeps the game as it was, the fix listed, and every
        // shortcut the game has in Steam: the fix's after the game's.
        auto record = sc::SidecarManifest::read(folder);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->game, record_before->game);
        // The size must be settled before the next check, since std::equal with three iterators
        // reads as many elements from the new list as the old one has. With n shortcuts before, n
        // or n + 1 are expected.
        ASSERT_EQ(record->shortcuts.size(), record_before->shortcuts.size() + (c.own_shortcut ? 1 : 0));
        EXPECT_TRUE(std::equal(record_before->shortcuts.begin(), record_before->shortcuts.end(),
                               record->shortcuts.begin()));
        if (c.own_shortcut) {
            // The fix's shortcut is keyed by its module id, while its displayed name comes from
            // the [shortcut] section.
            EXPECT_EQ(record->shortcuts.back().key, "demo.fix");
            EXPECT_EQ(record->shortcuts.back().name, "Fix Tool");
            EXPECT_EQ(record->shortcuts.back().appid, tool_id);
        }
        ASSERT_EQ(record->fixes.size(), 1u);
        EXPECT_EQ(record->fixes[0].id, "demo.fix");
        auto lib = qf::library::db::GameLibrary::open(box.data() / "quenfax/library.db");
        ASSERT_TRUE(lib.has_value());
        auto row = lib->get_game("demo");
        // Two layers are tested in order: the outer value says the query succeeded, the inner one
        // that a row for "demo" exists.
        ASSERT_TRUE(row.has_value() && row->has_value());
        EXPECT_EQ((*row)->name, "QuenFax Demo");
        EXPECT_EQ((*row)->runtime, "native");
    }
}

// The refusals of the command line in the language --lang names, Russian
// without it; the folder is left as it was.
TEST(FixRoad, TheCommandLinesRefusalsSpeakTheLanguageOfLang) {
    struct Case {
        std::string name;
        std::string installdir;                 // relative to the sandbox's root
        bool fix;                               // a fix package that marks nothing, else the game's
        std::string ru, en;                     // "{root}" stands for the sandbox's root
    };
    // Each folder here matches something the loop below sets up under the sandbox's root: "taken",
    // "afile" and "dl" must keep these names in both places. The folder "game" is never created,
    // so the last case is refused for its modules and not for its folder.
    const std::vector<Case> cases = {
        {"a folder another game's record names", "taken", false,
         "в папке {root}/taken уже установлена другая игра: «Other Game» (other); «QuenFax Demo» (demo) туда не "
         "ставлю — выберите для неё свою папку (--installdir)",
         "the folder {root}/taken already holds another game: \"Other Game\" (other); \"QuenFax Demo\" (demo) is "
         "not installed there — choose a folder of its own for it (--installdir)"},
        {"a folder below a file", "afile/game", false,
         "папку установки {root}/afile/game не создать: {root}/afile — не папка",
         "the install folder {root}/afile/game cannot be made: {root}/afile is not a folder"},
        {"the package's folder", "dl", false,
         "папка установки {root}/dl — это папка пакета ({root}/dl): установка затёрла бы её",
         "the install folder {root}/dl is the folder of the package ({root}/dl): the install would overwrite it"},
        {"a module's folder", "dl/demo/base", false,
         "папка установки {root}/dl/demo/base — это папка модуля demo.base",
         "the install folder {root}/dl/demo/base is the folder of module demo.base"},
        {"a package that marks nothing", "game", true,
         "нечего ставить: ни один модуль пакета не выбран по умолчанию; назовите модули для установки в --modules",
         "nothing to install: no module of this package is selected by default; name the modules to install with "
         "--modules"},
    };
    // Works on its own copy of the text, so the case table keeps its marks for the next language.
    // It searches from the start until no mark is left, since some messages name the root twice;
    // the root's own path must not contain the mark. The 6 is the length of "{root}".
    auto with_root = [](std::string text, const fs::path& root) {
        for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        PackageSpec spec;
        spec.game_id = "demo";
        spec.game_name = "QuenFax Demo";
        spec.head_name = "demo.run";
        spec.expected = {"demo.base"};
        ModuleSpec base;
        base.id = "demo.base";
        base.chunks.push_back(ChunkSpec{
            .id = "base-0",
            .entries = {TarEntry::file("demo.base/bin/game.sh", "#!/bin/sh\n", 0755),
                        TarEntry::file("demo.base/.meta/game.toml",
                                       "schema_version = 1\n[game]\nid = \"demo\"\nname = \"QuenFax Demo\"\n"
                                       "version = \"1.0\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n")}});
        spec.modules = {base};
        // Built inside the sandbox because two cases aim the install at the package itself: "dl"
        // holds it, and module demo.base lies in dl/demo/base.
        auto pkg = qf::testkit::build_package(spec, box.root() / "dl");
        ASSERT_TRUE(pkg.has_value());
        PackageSpec fix_spec;
        fix_spec.game_id = "demo";
        fix_spec.head_name = "demo-fix.run";
        fix_spec.expected = {"demo.fix"};
        // Nothing here marks the module as chosen by default, unlike the fix built for the first
        // test, so a run without --modules has nothing to install.
        ModuleSpec fix;
        fix.id = "demo.fix";
        fix.type = "fix";
        fix.target_game = "demo";
        fix.chunks.push_back(ChunkSpec{.id = "fix-0", .entries = {TarEntry::file("demo.fix/fixed.txt", "f")}});
        fix_spec.modules = {fix};
        auto fix_pkg = qf::testkit::build_package(fix_spec, box.root() / "fixes");
        ASSERT_TRUE(fix_pkg.has_value());
        qf::testkit::write_text(box.root() / "afile", "x");
        // A record with another id is enough to make the folder count as taken; no files of that
        // game are needed. Its name and id are the ones the expected refusal quotes.
        sc::SidecarManifest other;
        other.schema_version = 1;
        other.game = {"other", "Other Game", "2.0", "run.sh", "native"};
        ASSERT_TRUE(other.write(box.root() / "taken").has_value());
        const std::string taken_before = read_text(box.root() / "taken/.quenfax/install.toml");

        // The three runs share one sandbox, so each refusal must leave it unchanged for the next.
        // The empty value stands for a command line without --lang, which is expected to answer in
        // Russian as "ru" does.
        for (const std::string lang : {"", "ru", "en"}) {
            SCOPED_TRACE("--lang " + lang);
            // The conditional picks one of the two build results, and the arrow then reaches into
            // the chosen one for its head file.
            std::vector<std::string> args{"--pack", (c.fix ? fix_pkg : pkg)->head.string(), "--installdir",
                                          (box.root() / c.installdir).string()};
            if (!lang.empty()) args.insert(args.end(), {"--lang", lang});
            const auto r = box.run(args, kSkipSteam);
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string& want = lang == "en" ? c.en : c.ru;
            // The wording of the other language must be absent too, so printing both languages at
            // once would fail.
            const std::string& other_words = lang == "en" ? c.ru : c.en;
            EXPECT_TRUE(has(r.err, with_root(want, box.root()))) << r.err;
            EXPECT_FALSE(has(r.err, with_root(other_words, box.root()))) << r.err;
        }
        // This matters for the package that marks nothing, whose target is "game"; the other cases
        // aim elsewhere.
        EXPECT_FALSE(fs::exists(box.root() / "game")) << "nothing was written";
        // The game's program would land in bin, so this folder would show an install into the
        // other game's folder even if its record stayed the same.
        EXPECT_FALSE(fs::exists(box.root() / "taken/bin"));
        EXPECT_EQ(read_text(box.root() / "taken/.quenfax/install.toml"), taken_before);
    }
}

}  // namespace
}  // namespace qf::installer
