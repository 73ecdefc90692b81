// What the install road tells the pipeline about the game, through the real
// program: the game's description without a recipe, the shortcuts a recipe
// and the modules make together, a module that shares the prefix of an owner
// installed before, and the app ids and prefix owners of the result document.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_installer.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
namespace sc = qf::library::sidecar;
using child::kSkipSteam;
using child::has;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;


// The exe is pasted into a quoted TOML string as it is, so it must hold no quotes or backslashes.
// Extra text lands right after the [game] keys: it has to open with its own table header, such as
// [launch], or its keys would become part of [game]. An empty exe still writes the key, as exe =
// "", which is how the cases ask for a game with nothing to run.
std::string recipe(std::string_view exe, std::string_view extra = "") {
    return "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"2.5\"\nexe = \"" +
           std::string(exe) + "\"\nruntime = \"native\"\n" + std::string(extra);
}

// The recipe travels inside the module's only chunk, as .meta/game.toml next to the script. An
// empty optional leaves that file out altogether, which is not the same as recipe(""), a recipe
// whose exe is blank.
ModuleSpec base_module(std::optional<std::string> recipe_text) {
    ModuleSpec base;
    base.id = "tg.base";
    std::vector<TarEntry> entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755)};
    if (recipe_text) entries.push_back(TarEntry::file("tg.base/.meta/game.toml", *recipe_text));
    base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = std::move(entries)});
    return base;
}

// One local name yields everything: mod("ed", ...) makes module tg.ed with chunk ed-0 holding
// tg.ed/ed.sh. A shortcut's exe must therefore read "ed.sh" to name a file the module really
// brings. With empty shortcut text the module has no shortcut but still installs its file.
ModuleSpec mod(const std::string& local, std::string shortcut_toml, std::string launch = "") {
    ModuleSpec m;
    m.id = "tg." + local;
    m.type = "mod";
    m.launch_options = std::move(launch);
    m.extra_toml = std::move(shortcut_toml);
    m.chunks.push_back(ChunkSpec{.id = local + "-0", .entries = {TarEntry::file(m.id + "/" + local + ".sh", "x")}});
    return m;
}

// Needs at least one module, and the base module first, since the first one's id becomes the
// package's expected list. A failed build is reported with EXPECT because gtest's ASSERT macros
// can't be used in a function that returns a value.
qf::testkit::BuiltPackage build(const fs::path& where, std::vector<ModuleSpec> modules) {
    PackageSpec spec;
    spec.game_id = "tg";
    spec.head_name = "tg.run";
    // Has to come before the next line, which moves the modules away and leaves no first element
    // to rely on.
    spec.expected = {modules.front().id};
    spec.modules = std::move(modules);
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// Joins the ids with commas into a single argument: modules tg.base and tg.ed give
// --modules=tg.base,tg.ed. The separator is skipped while the string is empty, so there is no
// leading comma.
std::vector<std::string> modules_flag(const std::vector<ModuleSpec>& mods) {
    std::string ids;
    for (const auto& m : mods) ids += (ids.empty() ? "" : ",") + m.id;
    return {"--modules=" + ids};
}

// The path counts as text here, so callers build it from the same box.game() they pass to
// --installdir, and the name must match the shortcut's TOML exactly.
std::uint32_t appid_of(const fs::path& exe, const std::string& name) {
    return qf::core::steam::appid::calculate_appid(exe.string(), name);
}

// ---- without a recipe --------------------------------------------------------

TEST(Description, WithoutARecipeTheGameIsNamedFromThePackage) {
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        std::string game_name;
        std::string game_id;
        std::string exe;
    };
    // The expected ids show the rule: letters are lowered, each other character becomes one dash,
    // and dashes at the ends are dropped. Between the 2 and the 3 of the Cyrillic name stand a
    // blank, two letters and a blank, hence four dashes, counted by character and not by UTF-8
    // byte. The expected exe is a bare file name, the first by name and not by path: Game.EXE in
    // folder b wins over Tool.Exe in folder a.
    const std::vector<Case> cases = {
        {"every path hidden", {".data/readme.txt"}, "Unknown Game", "unknown-game", ""},
        {"a name with blanks and marks",
         {"My Game: Deluxe!/a/Tool.Exe", "My Game: Deluxe!/b/Game.EXE", "My Game: Deluxe!/c/z.exe"},
         "My Game: Deluxe!", "my-game--deluxe", "Game.EXE"},
        {"a Cyrillic name with digits", {"Игра 2 из 3/readme.txt"}, "Игра 2 из 3", "2----3", ""},
        {"the module's own folder", {"xg.base/bin/run.exe", "xg.base/Aa.EXE"}, "xg", "xg", "Aa.EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ModuleSpec base;
        base.id = "xg.base";
        std::vector<TarEntry> entries;
        for (const auto& p : c.paths) entries.push_back(TarEntry::file(p, "bytes"));
        base.chunks.push_back(ChunkSpec{.id = "xg-0", .entries = entries});
        PackageSpec spec;
        spec.game_id = "xg";
        spec.head_name = "xg.run";
        spec.expected = {"xg.base"};
        spec.modules = {base};
        auto pkg = qf::testkit::build_package(spec, box.root() / "pkg");
        // Stops the test here, since the next lines read the head path out of the result.
        ASSERT_TRUE(pkg.has_value());

        const auto r = box.run({"--pack", pkg->head.string(), "--installdir", box.game().string()}, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "[meta]   game.name = " + c.game_name + ", game.id = " + c.game_id + "\n")) << r.out;
        EXPECT_TRUE(has(r.out, "=== QuenFax Installer ===\nGame:       " + c.game_name + "\n")) << r.out;
        EXPECT_TRUE(has(r.out, "=== Installation complete ===\nGame:    " + c.game_id + "\n")) << r.out;
        auto rec = sc::SidecarManifest::read(box.game());
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->game.id, c.game_id);
        EXPECT_EQ(rec->game.name, c.game_name);
        // No case sets a version or a Proton number, so these two, like the name and id, are what
        // the record must hold when no recipe gives them.
        EXPECT_EQ(rec->game.version, "1.0");
        EXPECT_EQ(rec->game.exe, c.exe);
        EXPECT_EQ(rec->game.proton, "10");
    }
}

// ---- shortcuts of a recipe and its modules -------------------------------------

struct Shortcut {
    // Filled by position in the tables below, so the order of the fields matters. The key is
    // "main" for the game's own shortcut and the module id for a module's.
    std::string key, name, exe, launch, prefix;
    // Compares all five fields; comparing two vectors of these also checks the order and number of
    // shortcuts.
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Shortcut;
// otherwise a failed comparison prints raw bytes.
void PrintTo(const Shortcut& s, std::ostream* os) {
    *os << "{" << s.key << ", " << s.name << ", " << s.exe << ", '" << s.launch << "', " << s.prefix << "}";
}

// Keeps the order of the record. If the record can't be read, the test is marked failed and the
// list comes back empty, so callers go on without a crash.
std::vector<Shortcut> recorded_shortcuts(const fs::path& game) {
    auto rec = sc::SidecarManifest::read(game);
    EXPECT_TRUE(rec.has_value());
    std::vector<Shortcut> out;
    if (rec)
        for (const auto& s : rec->shortcuts) out.push_back({s.key, s.name, s.exe, s.launch_options, s.prefix});
    return out;
}

const std::string kEditor = "[shortcut]\nname = \"Editor\"\nexe = \"ed.sh\"\nprefix = \"edp\"\n";
// Works by appending because [shortcut] is the last table of kEditor, so the key falls into it. It
// must also stay below kEditor, as globals of one source file are initialised in order of
// definition.
const std::string kMergedEditor = kEditor + "merge = true\n";

TEST(Description, ShortcutsOfTheRecipeAndTheModules) {
    struct Case {
        std::string name;
        std::string recipe_text;
        std::vector<ModuleSpec> extra;
        std::vector<Shortcut> expected;
        std::string launch;  // the game's launch options as recorded
    };
    const Shortcut main_sc{"main", "Test Game", "bin/game.sh", "", "default"};
    const Shortcut editor{"tg.ed", "Editor", "ed/ed.sh", "", "edp"};
    // Merging changes the expected exe from ed/ed.sh to ed.sh, and drops the main shortcut only if
    // that one starts the game's own exe. A module's "-x" reaches the main shortcut when it is the
    // only one; beside a second shortcut it shows up just in the install's launch options, and
    // both shortcuts keep their empty ones.
    const std::vector<Case> cases = {
        {"the recipe's own shortcut, then the module's",
         recipe("bin/game.sh", "[launch]\ndefault = \"-dx11\"\n"),
         {mod("ed", kEditor)},
         {{"main", "Test Game", "bin/game.sh", "-dx11", "default"}, editor},
         "-dx11"},
        {"a merging module drops the recipe's main shortcut",
         recipe("bin/game.sh"),
         {mod("ed", kMergedEditor)},
         {{"tg.ed", "Editor", "ed.sh", "", "edp"}},
         ""},
        {"a merging module keeps a main shortcut for another exe",
         recipe("bin/game.sh", "[shortcuts.main]\nname = \"Launcher\"\nexe = \"bin/launch.sh\"\n"),
         {mod("ed", kMergedEditor)},
         {{"main", "Launcher", "bin/launch.sh", "", "default"}, {"tg.ed", "Editor", "ed.sh", "", "edp"}},
         ""},
        {"no game exe: no shortcut of the game's own", recipe(""), {mod("ed", kEditor)}, {editor}, ""},
        {"a lone shortcut takes the launch options", recipe("bin/game.sh"), {mod("opts", "", "-x")},
         {{"main", "Test Game", "bin/game.sh", "-x", "default"}}, "-x"},
        {"two shortcuts keep their own", recipe("bin/game.sh"), {mod("ed", kEditor, "-x")}, {main_sc, editor}, "-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        Sandbox box;
        box.use_home(steam.home());
        // The base module goes in first, because build() takes the expected list from the front.
        std::vector<ModuleSpec> mods = {base_module(c.recipe_text)};
        mods.insert(mods.end(), c.extra.begin(), c.extra.end());
        const auto pkg = build(box.root() / "pkg", mods);
        std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string()};
        for (const auto& f : modules_flag(mods)) args.push_back(f);
        const auto r = box.run(args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_EQ(recorded_shortcuts(box.game()), c.expected);
        auto rec = sc::SidecarManifest::read(box.game());
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->install.launch_options, c.launch);
        EXPECT_EQ(rec->game.version, "2.5");
        // True when an added module carries shortcut text. The check below then works both ways:
        // the log line must appear for tg.ed and must be absent for tg.opts. The fixed count of 1
        // holds because no case adds more than one such module.
        bool module_shortcut = false;
        for (const auto& m : c.extra) module_shortcut |= !m.extra_toml.empty();
        EXPECT_EQ(has(r.out, "[shortcut] 1 module-derived shortcut(s): tg.ed\n"), module_shortcut) << r.out;
    }
}

// ---- a module sharing the prefix of an owner installed before -------------------

TEST(Description, AModuleTakesThePrefixOfAnOwnerInstalledBefore) {
    const std::string owner_toml = "[shortcut]\nname = \"Owner\"\nexe = \"own.sh\"\nprefix = \"op\"\n";
    const std::string member_toml =
        "[shortcut]\nname = \"Member\"\nexe = \"mem.sh\"\nshared_prefix_owner = \"tg.own\"\nlaunch_options = \"-m\"\n";
    // The main shortcut has a prefix name of its own, so neither value expected for the member,
    // "op" or "default", can have come from it.
    const std::string main_toml = "[shortcuts.main]\nname = \"Test Game\"\nexe = \"bin/game.sh\"\nprefix = \"mainp\"\n";

    struct Case {
        std::string name;
        bool owner_first;        // an earlier run installed tg.own
        bool prefix_folder;      // the owner's compatdata folder exists
        bool owner_active;       // tg.own is installed in the same run
        std::string launch_tail; // the member's launch options after the owner's prefix, or its own
        // Whether the member's launch options must begin with the owner's compatdata path; if not,
        // they are the tail alone.
        bool owners_prefix;
        // Text the log must contain. Empty means the opposite check: no "[prefix] " line at all.
        std::string log_piece;
    };
    // Tails that follow the owner's path start with a blank, since they are glued to its closing
    // quote. With the owner's folder missing or the owner never installed, the member falls back
    // to its plain "-m".
    const std::vector<Case> cases = {
        {"owner installed, its prefix there", true, true, false, " %command% -m", true, "[prefix] tg.mem uses the prefix of tg.own ("},
        {"owner installed, its prefix missing", true, false, false, "-m", false, "[prefix] owner tg.own is installed, but prefix "},
        {"owner never installed", false, true, false, "-m", false, ""},
        {"owner in the same run", false, false, true, " %command% -m", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        Sandbox box;
        box.use_home(steam.home());
        // One package holds all three modules; what each run installs is decided by --modules
        // alone.
        const auto pkg = build(box.root() / "pkg", {base_module(recipe("bin/game.sh", main_toml)),
                                                    mod("own", owner_toml), mod("mem", member_toml)});
        // Known before anything is installed, as it needs only the path and the name. Both must
        // agree with owner_toml and with the module's folder "own", or the folder made below would
        // belong to a different id.
        const std::uint32_t owner_id = appid_of(box.game() / "own" / "own.sh", "Owner");
        const fs::path prefix = steam.root() / "steamapps" / "compatdata" / std::to_string(owner_id);
        if (c.prefix_folder) fs::create_directories(prefix);
        if (c.owner_first) {
            const auto first = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(),
                                        "--modules=tg.base,tg.own"},
                                       kSkipSteam);
            ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        }
        // In the cases with an earlier run tg.own is left out here, so the second run meets the
        // owner only through what the first one left behind.
        const std::string mods = c.owner_active ? "--modules=tg.base,tg.own,tg.mem" : "--modules=tg.base,tg.mem";
        const auto r = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), mods}, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        std::optional<Shortcut> member;
        for (const auto& s : recorded_shortcuts(box.game()))
            if (s.key == "tg.mem") member = s;
        ASSERT_TRUE(member.has_value());
        const std::string owners = "STEAM_COMPAT_DATA_PATH=\"" + prefix.string() + "\"";
        EXPECT_EQ(member->launch, c.owners_prefix ? owners + c.launch_tail : c.launch_tail);
        // The prefix name is taken over only when the owner is part of the same run. For an owner
        // installed earlier the record still says "default", and the sharing lives in the launch
        // options alone.
        EXPECT_EQ(member->prefix, c.owner_active ? "op" : "default");
        const std::string log = read_text(box.log_file());
        if (c.log_piece.empty()) {
            EXPECT_FALSE(has(log, "[prefix] ")) << log;
        } else {
            EXPECT_TRUE(has(log, c.log_piece)) << log;
        }
    }
}

// ---- app ids and prefix owners of the result document ----------------------------

// The keys after `id` of one module's row in an install-result document.
std::string module_row(const std::string& doc, const std::string& id) {
    // The id must directly follow the table header, so an id that appears elsewhere in the
    // document can't match.
    const std::string head = "[[install.modules]]\nid = \"" + id + "\"\n";
    const auto at = doc.find(head);
    if (at == std::string::npos) return "(no row)";
    const auto from = at + head.size();
    const auto end = doc.find("\n\n", from);
    // A row ends at a blank line, and its own newline is kept: for a row of 20 characters the
    // search stops at from + 20 and 21 characters are returned. The last row, with no blank line
    // after it, runs to the end of the document.
    return doc.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

TEST(Description, ResultDocumentGivesEachShortcutModuleItsOwnAppId) {
    const std::string a_toml = "[shortcut]\nname = \"Alpha\"\nexe = \"a.sh\"\nprefix = \"pa\"\n";
    const std::string c_toml = "[shortcut]\nname = \"Gamma\"\nexe = \"c.sh\"\nshared_prefix_owner = \"tg.a\"\n";
    struct Case {
        std::string name;
        std::string recipe_text;
        bool steam_root;
    };
    // The second case puts the main shortcut ahead of the modules' ones, and tg.b, without a
    // shortcut, sits between tg.a and tg.c. Ids paired with modules by position instead of by key
    // would land in the wrong rows.
    const std::vector<Case> cases = {
        {"module shortcuts only", recipe(""), true},
        {"after the recipe's own shortcut", recipe("bin/game.sh"), true},
        {"no Steam root: no app ids", recipe("bin/game.sh"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        Sandbox box;
        // The fake root exists in every case; leaving the home unset is what keeps the program
        // from finding it.
        if (c.steam_root) box.use_home(steam.home());
        const std::vector<ModuleSpec> mods = {base_module(c.recipe_text), mod("a", a_toml), mod("b", ""),
                                              mod("c", c_toml)};
        const auto pkg = build(box.root() / "pkg", mods);
        const fs::path doc = box.root() / "result.toml";
        std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string(),
                                      "--output-toml=" + doc.string()};
        for (const auto& f : modules_flag(mods)) args.push_back(f);
        const auto r = box.run(args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        // The document goes to a file, and standard output must then stay empty.
        EXPECT_EQ(r.out, "");
        const std::string text = read_text(doc);
        const std::uint32_t a = appid_of(box.game() / "a/a.sh", "Alpha");
        const std::uint32_t g = appid_of(box.game() / "c/c.sh", "Gamma");
        // Gives an empty string without a Steam root, so the same expected rows serve both kinds
        // of case.
        auto appid_line = [&](std::uint32_t id) { return c.steam_root ? "appid = " + std::to_string(id) + "\n" : ""; };
        // No app id here even when the recipe gives the game a main shortcut: that id is not
        // credited to the base module.
        EXPECT_EQ(module_row(text, "tg.base"), "status = \"installed\"\n");
        EXPECT_EQ(module_row(text, "tg.a"), "status = \"installed\"\n" + appid_line(a));
        EXPECT_EQ(module_row(text, "tg.b"), "status = \"installed\"\n");
        // The owner is expected in every case, with or without app ids.
        EXPECT_EQ(module_row(text, "tg.c"),
                  "status = \"installed\"\n" + appid_line(g) + "shared_prefix_owner = \"tg.a\"\n");
        if (c.steam_root) {
            // The same ids the install record keeps for the modules' shortcuts.
            auto rec = sc::SidecarManifest::read(box.game());
            ASSERT_TRUE(rec.has_value());
            std::map<std::string, std::uint32_t> ids;
            // Looked up by key below, where a shortcut missing from the record would read as 0 and
            // fail the comparison.
            for (const auto& s : rec->shortcuts) ids[s.key] = s.appid;
            EXPECT_EQ(ids["tg.a"], a);
            EXPECT_EQ(ids["tg.c"], g);
        }
    }
}

}  // namespace
}  // namespace qf::installer
