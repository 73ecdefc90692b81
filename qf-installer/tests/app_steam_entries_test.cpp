// Each game's Steam entries and record are its own through every release,
// through the real program with a profile in a temporary Steam root:
// shortcuts.vdf, the artwork, the collections, the install record and the
// library are read back after each run. Two games whose shortcuts share a
// name, the life of one game (install, a renamed release, a fix with a
// shortcut, an update of a subset) with the user's own launch options, two
// Steam accounts through renamed releases, and an update of a game whose
// recipe id is not its head's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_installer.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/collections.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
namespace db = qf::library::db;
namespace sc = qf::library::sidecar;
namespace vdf = qf::core::steam::vdf_binary;
using child::kSkipSteam;
using child::has;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;

constexpr std::uint32_t kAccount = 77;

// One entry of shortcuts.vdf as the test looks at it.
struct Entry {
    std::string name;
    std::string exe;  // without the quotation marks
    std::uint32_t appid = 0;
    std::string launch_options;
    std::optional<std::int32_t> last_play;
    std::optional<std::int32_t> hidden;
    bool operator<(const Entry& o) const { return name < o.name; }
};

std::vector<Entry> entries(const qf::testkit::FakeSteamRoot& steam, std::uint32_t account = kAccount) {
    std::vector<Entry> out;
    auto root = vdf::read_file(steam.shortcuts_vdf(account));
    EXPECT_TRUE(root.has_value());
    if (!root) return out;
    for (const auto& [key, value] : *root->at("shortcuts").dict()) {
        const vdf::Dict& d = *value.dict();
        Entry e;
        e.name = *d.at("AppName").string();
        e.exe = *d.at("Exe").string();
        if (e.exe.size() >= 2) e.exe = e.exe.substr(1, e.exe.size() - 2);
        e.appid = *vdf::entry_appid(d);
        if (auto o = d.find("LaunchOptions"); o != d.end()) e.launch_options = *o->second.string();
        if (auto t = d.find("LastPlayTime"); t != d.end()) e.last_play = *t->second.int32();
        if (auto h = d.find("IsHidden"); h != d.end()) e.hidden = *h->second.int32();
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The (name, program) pairs of the entries, sorted by name.
std::vector<std::pair<std::string, std::string>> names_and_programs(const std::vector<Entry>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : list) out.emplace_back(e.name, e.exe);
    return out;
}

// The (name, app id) pairs the folder's record lists, sorted by name.
std::vector<std::pair<std::string, std::uint32_t>> recorded_shortcuts(const fs::path& folder) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    auto rec = sc::SidecarManifest::read(folder);
    EXPECT_TRUE(rec.has_value()) << folder;
    if (rec)
        for (const auto& s : rec->shortcuts) out.emplace_back(s.name, s.appid);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, std::uint32_t>> ids_of(const std::vector<Entry>& list) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& e : list) out.emplace_back(e.name, e.appid);
    return out;
}

// Sets keys on the entry named `name` as the client and its properties
// dialog do, and hides it from the library.
void user_sets(const qf::testkit::FakeSteamRoot& steam, const std::string& name, const std::string& options,
               std::int32_t last_play, std::uint32_t account = kAccount) {
    auto root = vdf::read_file(steam.shortcuts_vdf(account));
    ASSERT_TRUE(root.has_value());
    for (auto& [key, value] : *root->at("shortcuts").dict()) {
        vdf::Dict& d = *value.dict();
        if (*d.at("AppName").string() != name) continue;
        d.insert_or_assign("LaunchOptions", vdf::VdfValue(options));
        d.insert_or_assign("LastPlayTime", vdf::VdfValue(last_play));
        d.insert_or_assign("IsHidden", vdf::VdfValue(std::int32_t{1}));
    }
    ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(account), *root));
}

std::uint32_t appid(const fs::path& exe, const std::string& name) {
    return qf::core::steam::appid::calculate_appid(exe.string(), name);
}

struct Release {
    std::string id = "testgame";
    std::string head_id = "";  // empty: the id
    std::string name = "Test Game";
    std::string version = "1.0";
    std::string tool_local = "tool";  // the local id of the module with a shortcut
    std::string tool_name = "Test Tool";
    bool tool_shortcut = true;  // the tool module carries its shortcut
    std::string runtime = "native";
    std::string ru_release = "0";
    std::vector<std::pair<std::string, std::string>> media = {{"capsule.png", "png"}};  // .media files, bytes
};

// <head id>.run: <head id>.base (recipe, bin/game.sh, artwork), the tool
// module with its shortcut, a localisation; written into `where`.
qf::testkit::BuiltPackage build_release(const fs::path& where, const Release& r) {
    const std::string head = r.head_id.empty() ? r.id : r.head_id;
    PackageSpec spec;
    spec.game_id = head;
    spec.game_name = r.name;
    spec.head_name = head + ".run";
    spec.expected = {head + ".base"};
    ModuleSpec base;
    base.id = head + ".base";
    const std::string recipe = "schema_version = 1\n[game]\nid = \"" + r.id + "\"\nname = \"" + r.name +
                               "\"\nversion = \"" + r.version + "\"\nexe = \"bin/game.sh\"\nruntime = \"" + r.runtime + "\"\n";
    std::vector<TarEntry> files = {TarEntry::file(base.id + "/bin/game.sh", "#!/bin/sh\n", 0755),
                                   TarEntry::file(base.id + "/.meta/game.toml", recipe)};
    for (const auto& [name, bytes] : r.media) files.push_back(TarEntry::file(base.id + "/.media/" + name, bytes));
    base.chunks.push_back(ChunkSpec{.id = head + "-base-" + r.version, .entries = std::move(files)});
    ModuleSpec tool;
    tool.id = head + "." + r.tool_local;
    tool.type = "mod";
    tool.selected_by_default = true;
    if (r.tool_shortcut) tool.extra_toml = "[shortcut]\nname = \"" + r.tool_name + "\"\nexe = \"bin/tool.sh\"\n";
    tool.chunks.push_back(ChunkSpec{.id = head + "-tool-" + r.version,
                                    .entries = {TarEntry::file(tool.id + "/bin/tool.sh", "#!/bin/sh\n", 0755)}});
    ModuleSpec ru;
    ru.id = head + ".ru";
    ru.type = "localization";
    ru.selected_by_default = true;
    ru.chunks.push_back(ChunkSpec{.id = head + "-ru-" + r.ru_release,
                                  .entries = {TarEntry::file(ru.id + "/data/ru.txt", "ru " + r.ru_release)}});
    spec.modules = {base, tool, ru};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// A fix of the game whose module has a shortcut of its own.
qf::testkit::BuiltPackage build_fix(const fs::path& where, const std::string& game) {
    PackageSpec spec;
    spec.game_id = game;
    spec.game_name = "Fix";
    spec.head_name = game + "-fix.run";
    spec.expected = {game + ".fix"};
    ModuleSpec fix;
    fix.id = game + ".fix";
    fix.type = "fix";
    fix.target_game = game;
    fix.selected_by_default = true;
    fix.extra_toml = "[shortcut]\nname = \"Fix Tool\"\nexe = \"bin/fix.sh\"\nmerge = true\n";
    fix.chunks.push_back(ChunkSpec{.id = game + "-fix-0",
                                   .entries = {TarEntry::file(fix.id + "/bin/fix.sh", "#!/bin/sh\n", 0755)}});
    spec.modules = {fix};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// Whether the profile has any artwork or collection entry of the app.
bool art_of(const qf::testkit::FakeSteamRoot& steam, std::uint32_t id) {
    return fs::exists(steam.grid_dir(kAccount) / (std::to_string(id) + ".png"));
}
bool collected(const qf::testkit::FakeSteamRoot& steam, std::uint32_t id) {
    return has(read_text(steam.collections_file(kAccount)), std::to_string(id));
}

// ---- two games, shortcuts of the same name ------------------------------------------

// Test Game and Other Game each ship a module shortcut "Test Tool": both stay,
// each to its own program, and each game's record lists its own. Installing
// either game again leaves no second entry, and an entry of another game
// named like the game itself stays beside it.
TEST(SteamEntries, TwoGamesWithShortcutsOfTheSameNameKeepBoth) {
    qf::testkit::FakeSteamRoot steam;
    steam.add_profile(kAccount);
    Sandbox box;
    box.use_home(steam.home());
    // Someone else's shortcut named like the game, to a program of its own.
    {
        vdf::Root root{{"shortcuts", vdf::Dict{{"0", vdf::Dict{{"AppName", "Test Game"},
                                                              {"Exe", "\"/opt/elsewhere/game\""},
                                                              {"appid", vdf::VdfValue::from_u32(0x80001234U)}}}}}};
        fs::create_directories(steam.shortcuts_vdf(kAccount).parent_path());
        ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(kAccount), root));
    }
    const fs::path test_dir = box.root() / "games/test", other_dir = box.root() / "games/other";
    const auto test_game = build_release(box.root() / "dl/test", Release{});
    Release other_release;
    other_release.id = "othergame";
    other_release.name = "Other Game";
    other_release.tool_local = "extra";
    const auto other_game = build_release(box.root() / "dl/other", other_release);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Other Game", (other_dir / "bin/game.sh").string()},
        {"Test Game", "/opt/elsewhere/game"},
        {"Test Game", (test_dir / "bin/game.sh").string()},
        {"Test Tool", (other_dir / "extra/bin/tool.sh").string()},
        {"Test Tool", (test_dir / "tool/bin/tool.sh").string()},
    };
    auto sorted = [](std::vector<std::pair<std::string, std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Step {
        std::string name;
        const qf::testkit::BuiltPackage* pkg;
        fs::path dir;
    };
    const std::vector<Step> steps = {
        {"Test Game", &test_game, test_dir},
        {"Other Game", &other_game, other_dir},
        {"Test Game again", &test_game, test_dir},
        {"Other Game again, as an update", &other_game, other_dir},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> args{"--pack", s.pkg->head.string(), "--installdir", s.dir.string()};
        if (s.name.ends_with("update")) args.push_back("--update");
        const auto r = box.run(args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    }
    EXPECT_EQ(sorted(names_and_programs(entries(steam))), expected);
    const auto list = entries(steam);
    for (const auto& [dir, game] : {std::pair{test_dir, std::string("Test Game")}, {other_dir, "Other Game"}}) {
        SCOPED_TRACE(game);
        const std::string tool = dir == test_dir ? "tool" : "extra";
        EXPECT_EQ(recorded_shortcuts(dir),
                  (std::vector<std::pair<std::string, std::uint32_t>>{
                      {game, appid(dir / "bin/game.sh", game)},
                      {"Test Tool", appid(dir / tool / "bin/tool.sh", "Test Tool")}}));
        for (const auto& [name, id] : recorded_shortcuts(dir)) {
            EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const Entry& e) { return e.appid == id; }), 1)
                << name;
        }
    }
}

// ---- the life of one game --------------------------------------------------------------

// Install, an update of a release that renames the game and its tool, a fix
// with a shortcut, an update of a subset: after each run Steam holds exactly
// the game's shortcuts of what is installed, each listed in the record, a
// removed shortcut's artwork and collection entry are gone, and the launch
// options, last-play time and hidden mark the user has on the game's entry
// stay.
TEST(SteamEntries, EveryReleaseLeavesExactlyTheInstalledShortcutsWithTheUsersOptions) {
    qf::testkit::FakeSteamRoot steam;
    steam.add_profile(kAccount);
    Sandbox box;
    box.use_home(steam.home());
    const fs::path dir = box.root() / "games/test";
    const std::string game_exe = (dir / "bin/game.sh").string();
    const std::string tool_exe = (dir / "tool/bin/tool.sh").string();
    const std::string fix_exe = (dir / "bin/fix.sh").string();
    Release v2;
    v2.name = "Test Game Remastered";
    v2.version = "2.0";
    v2.tool_name = "Test Tool 2";
    const auto v1_pkg = build_release(box.root() / "dl/v1", Release{});
    const auto v2_pkg = build_release(box.root() / "dl/v2", v2);
    const auto fix_pkg = build_fix(box.root() / "dl/fix", "testgame");
    const std::uint32_t old_game = appid(game_exe, "Test Game"), old_tool = appid(tool_exe, "Test Tool");
    const std::uint32_t new_game = appid(game_exe, "Test Game Remastered"), new_tool = appid(tool_exe, "Test Tool 2");
    const std::uint32_t fix_tool = appid(fix_exe, "Fix Tool");
    const std::string options = "MYOPT=1 %command%";

    using Shortcuts = std::vector<std::pair<std::string, std::uint32_t>>;
    struct Step {
        std::string name;
        std::vector<std::string> args;
        Shortcuts expected;                     // what Steam and the record hold after, by name
        std::vector<std::uint32_t> gone;        // app ids whose artwork and collection entry are gone
        std::optional<std::string> user_options;  // on the game's entry after
    };
    const std::vector<Step> steps = {
        {"install", {"--pack", v1_pkg.head.string(), "--installdir", dir.string()},
         {{"Test Game", old_game}, {"Test Tool", old_tool}}, {}, std::nullopt},
        {"the renamed release", {"--pack", v2_pkg.head.string(), "--installdir", dir.string(), "--update"},
         {{"Test Game Remastered", new_game}, {"Test Tool 2", new_tool}}, {old_game, old_tool}, options},
        {"a fix with a shortcut", {"--pack", fix_pkg.head.string()},
         {{"Fix Tool", fix_tool}, {"Test Game Remastered", new_game}, {"Test Tool 2", new_tool}}, {}, options},
        {"an update of a subset",
         {"--pack", v2_pkg.head.string(), "--installdir", dir.string(), "--update", "--modules", "testgame.base"},
         {{"Fix Tool", fix_tool}, {"Test Game Remastered", new_game}, {"Test Tool 2", new_tool}}, {}, options},
        {"the same release again", {"--pack", v2_pkg.head.string(), "--installdir", dir.string()},
         {{"Fix Tool", fix_tool}, {"Test Game Remastered", new_game}, {"Test Tool 2", new_tool}}, {}, options},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto r = box.run(s.args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        const auto list = entries(steam);
        EXPECT_EQ(ids_of(list), s.expected) << r.out;
        EXPECT_EQ(recorded_shortcuts(dir), s.expected);
        for (const auto id : s.gone) {
            EXPECT_FALSE(art_of(steam, id)) << id;
            EXPECT_FALSE(collected(steam, id)) << id;
        }
        for (const auto& [name, id] : s.expected) {
            EXPECT_TRUE(art_of(steam, id)) << name;
            EXPECT_TRUE(collected(steam, id)) << name;
        }
        for (const auto& e : list) {
            if (!e.name.starts_with("Test Game")) continue;
            if (s.user_options) {
                EXPECT_EQ(e.launch_options, *s.user_options);
                EXPECT_EQ(e.last_play, std::optional<std::int32_t>(1700000000));
                EXPECT_EQ(e.hidden, std::optional<std::int32_t>(1));
            }
        }
        // The user sets the game's launch options once it is installed.
        if (s.name == "install") user_sets(steam, "Test Game", options, 1700000000);
    }
    // The library lists the game once, where it is.
    auto lib = db::GameLibrary::open(box.data() / "quenfax/library.db");
    ASSERT_TRUE(lib.has_value());
    auto row = lib->get_game("testgame");
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->installdir, dir.string());
}

// ---- a renamed release: the entries' new app ids ---------------------------------------

// The app ids the profile's collection named `name` lists, in its order.
std::vector<std::uint32_t> collection_apps(const qf::testkit::FakeSteamRoot& steam, const std::string& name) {
    std::vector<std::uint32_t> out;
    const auto doc = nlohmann::json::parse(read_text(steam.collections_file(kAccount)));
    for (const auto& element : doc) {
        if (!element.is_array() || element.size() != 2 || !element[1].contains("value")) continue;
        const auto value = nlohmann::json::parse(element[1]["value"].get<std::string>());
        if (value.value("name", "") != name) continue;
        for (const auto& id : value["added"]) out.push_back(id.get<std::uint32_t>());
    }
    return out;
}

// The grid files of the profile named by the app id, by the rest of their
// name, with their bytes.
std::map<std::string, std::string> grid_files(const qf::testkit::FakeSteamRoot& steam, std::uint32_t id,
                                              std::uint32_t account = kAccount) {
    std::map<std::string, std::string> out;
    const std::string prefix = std::to_string(id);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(steam.grid_dir(account), ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && (name.size() == prefix.size() || !std::isdigit(static_cast<unsigned char>(name[prefix.size()]))))
            out[name.substr(prefix.size())] = read_text(e.path());
    }
    return out;
}

// A release that renames the game gives its entry a new app id: the artwork
// the user put in for the entry and its place in the user's collection go to
// the new id; the tool's shortcut, which the release no longer has, loses
// its artwork and its place. Another game's place in the collection stays.
TEST(SteamEntries, ARenamedReleaseTakesTheUsersArtworkAndCollectionsToTheEntrysNewId) {
    qf::testkit::FakeSteamRoot steam;
    const fs::path profile = steam.add_profile(kAccount);
    Sandbox box;
    box.use_home(steam.home());
    const fs::path dir = box.root() / "games/test";
    Release v2;
    v2.name = "Test Game Remastered";
    v2.version = "2.0";
    v2.tool_shortcut = false;
    const auto v1_pkg = build_release(box.root() / "dl/v1", Release{});
    const auto v2_pkg = build_release(box.root() / "dl/v2", v2);
    const std::uint32_t old_game = appid(dir / "bin/game.sh", "Test Game");
    const std::uint32_t new_game = appid(dir / "bin/game.sh", "Test Game Remastered");
    const std::uint32_t tool = appid(dir / "tool/bin/tool.sh", "Test Tool");
    constexpr std::uint32_t kOtherGame = 4242;
    const auto first = box.run({"--pack", v1_pkg.head.string(), "--installdir", dir.string()}, kSkipSteam);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;

    const fs::path grid = steam.grid_dir(kAccount);
    const std::string g = std::to_string(old_game), t = std::to_string(tool);
    qf::testkit::write_text(grid / (g + "p.png"), "my portrait");
    qf::testkit::write_text(grid / (g + "_hero.png"), "my hero");
    qf::testkit::write_text(grid / (g + ".json"), "{\"logo\": 1}");
    qf::testkit::write_text(grid / (t + "p.png"), "the tool's portrait");
    for (const auto id : {old_game, kOtherGame, tool})
        ASSERT_TRUE(qf::core::steam::collections::add_to_collection(profile, "Favorites", id).has_value());

    const auto r = box.run({"--pack", v2_pkg.head.string(), "--installdir", dir.string(), "--update"}, kSkipSteam);
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_EQ(ids_of(entries(steam)), (std::vector<std::pair<std::string, std::uint32_t>>{
                                          {"Test Game Remastered", new_game}}));
    EXPECT_EQ(grid_files(steam, new_game), (std::map<std::string, std::string>{{".json", "{\"logo\": 1}"},
                                                                                {".png", "png"},
                                                                                {"_hero.png", "my hero"},
                                                                                {"p.png", "my portrait"}}));
    EXPECT_TRUE(grid_files(steam, old_game).empty());
    EXPECT_TRUE(grid_files(steam, tool).empty());
    EXPECT_EQ(collection_apps(steam, "Favorites"), (std::vector<std::uint32_t>{new_game, kOtherGame}));
    EXPECT_EQ(collection_apps(steam, "QuenFax"), (std::vector<std::uint32_t>{new_game}));
}

// The user puts pictures of their own into the slots of the game's entry
// (capsule, hero, portrait, logo) and the tool's hero (as a JPEG, in place
// of the installer's PNG, as the client does); the tool's capsule stays the
// installer's. A plain update whose release ships a new capsule and hero
// keeps every picture of the user's and renews the installer's own.
TEST(SteamEntries, AnUpdateKeepsTheUsersPicturesAndRenewsTheInstallersOwn) {
    qf::testkit::FakeSteamRoot steam;
    steam.add_profile(kAccount);
    Sandbox box;
    box.use_home(steam.home());
    const fs::path dir = box.root() / "games/test";
    Release v1;
    v1.media = {{"capsule.png", "capsule 1"}, {"hero.png", "hero 1"}};
    Release v2 = v1;
    v2.version = "2.0";
    v2.media = {{"capsule.png", "capsule 2"}, {"hero.png", "hero 2"}};
    const auto v1_pkg = build_release(box.root() / "dl/v1", v1);
    const auto v2_pkg = build_release(box.root() / "dl/v2", v2);
    const std::uint32_t game = appid(dir / "bin/game.sh", "Test Game"), tool = appid(dir / "tool/bin/tool.sh", "Test Tool");
    const auto first = box.run({"--pack", v1_pkg.head.string(), "--installdir", dir.string()}, kSkipSteam);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;
    using Files = std::map<std::string, std::string>;
    ASSERT_EQ(grid_files(steam, game), (Files{{".png", "capsule 1"}, {"_hero.png", "hero 1"}}));
    ASSERT_EQ(grid_files(steam, tool), (Files{{".png", "capsule 1"}, {"_hero.png", "hero 1"}}));

    const fs::path grid = steam.grid_dir(kAccount);
    const std::string g = std::to_string(game), t = std::to_string(tool);
    const Files users_game = {{".png", "my capsule"}, {"_hero.png", "my hero"}, {"p.png", "my portrait"},
                              {"_logo.png", "my logo"}};
    for (const auto& [rest, bytes] : users_game) qf::testkit::write_text(grid / (g + rest), bytes);
    fs::remove(grid / (t + "_hero.png"));
    qf::testkit::write_text(grid / (t + "_hero.jpg"), "my tool hero");

    const auto r = box.run({"--pack", v2_pkg.head.string(), "--installdir", dir.string(), "--update"}, kSkipSteam);
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_EQ(grid_files(steam, game), users_game);
    EXPECT_EQ(grid_files(steam, tool), (Files{{".png", "capsule 2"}, {"_hero.jpg", "my tool hero"}}));
    EXPECT_EQ(ids_of(entries(steam)), (std::vector<std::pair<std::string, std::uint32_t>>{{"Test Game", game},
                                                                                          {"Test Tool", tool}}));
}

// A Proton build "StandIn" in the root whose launcher makes the prefix it is
// asked for.
void stand_in_proton(const qf::testkit::FakeSteamRoot& steam) {
    const fs::path proton = steam.root() / "compatibilitytools.d/StandIn/proton";
    qf::testkit::write_text(proton,
                            "#!/bin/sh\n"
                            "[ \"$1\" = run ] || exit 2\n"
                            "[ \"$2\" = wineboot ] && mkdir -p \"$STEAM_COMPAT_DATA_PATH/pfx/drive_c\"\n"
                            "exit 0\n");
    fs::permissions(proton, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A Proton game whose tool shares its prefix: the user adds an option of
// their own to the tool's launch options, or points it at a prefix of their
// own. A renamed release moves the game's prefix to its new app id: the
// tool's options name the prefix that now holds the game's data and keep the
// user's option; a prefix the user chose stays.
TEST(SteamEntries, ARenamedProtonReleasePointsTheToolsOwnOptionsAtTheMovedPrefix) {
    struct Case {
        std::string name;
        std::string users_part;  // what the user's options hold instead of the installer's prefix
        bool follows;
    };
    const std::vector<Case> cases = {
        {"an option added", "", true},
        {"a prefix of the user's own", "STEAM_COMPAT_DATA_PATH=\"/home/player/my prefix\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(kAccount);
        stand_in_proton(steam);
        Sandbox box;
        box.use_home(steam.home());
        const fs::path dir = box.root() / "games/test";
        Release v1;
        v1.runtime = "StandIn";
        Release v2 = v1;
        v2.name = "Test Game Remastered";
        v2.version = "2.0";
        const auto v1_pkg = build_release(box.root() / "dl/v1", v1);
        const auto v2_pkg = build_release(box.root() / "dl/v2", v2);
        const fs::path old_prefix = steam.compatdata(appid(dir / "bin/game.sh", "Test Game"));
        const fs::path new_prefix = steam.compatdata(appid(dir / "bin/game.sh", "Test Game Remastered"));
        const auto first = box.run({"--pack", v1_pkg.head.string(), "--installdir", dir.string()}, kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        ASSERT_TRUE(fs::is_directory(old_prefix / "pfx"));
        auto tool_options = [&] {
            for (const auto& e : entries(steam))
                if (e.name == "Test Tool") return e.launch_options;
            return std::string("(no tool entry)");
        };
        const std::string assign = "STEAM_COMPAT_DATA_PATH=\"" + old_prefix.string() + "\"";
        ASSERT_EQ(tool_options(), assign + " %command%");

        // The user's options, set in the tool's properties.
        const std::string users = (c.users_part.empty() ? assign : c.users_part) + " %command% -toolopt";
        {
            auto root = vdf::read_file(steam.shortcuts_vdf(kAccount));
            ASSERT_TRUE(root.has_value());
            for (auto& [key, value] : *root->at("shortcuts").dict())
                if (*value.dict()->at("AppName").string() == "Test Tool")
                    value.dict()->insert_or_assign("LaunchOptions", vdf::VdfValue(users));
            ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(kAccount), *root));
        }
        const auto r = box.run({"--pack", v2_pkg.head.string(), "--installdir", dir.string(), "--update"}, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_directory(new_prefix / "pfx"));
        EXPECT_FALSE(fs::exists(old_prefix));
        EXPECT_EQ(tool_options(), c.follows ? "STEAM_COMPAT_DATA_PATH=\"" + new_prefix.string() + "\" %command% -toolopt"
                                            : users);
    }
}

// ---- two Steam accounts --------------------------------------------------------------------

// A Proton game installed while account 1001 was the last login, played
// there: the user's launch options and portrait on its entry, a save in its
// prefix. Account 1002 logs in last and a release that renames the game is
// installed: 1002 gets the renamed entry with a prefix of its own, and
// 1001's entry still starts the game with its prefix and save, its Proton
// mapping and its pictures, its tool still naming that prefix. Both play on
// and save; a release that takes the old name back comes, with either
// account the last login. No save is deleted: 1001's entry keeps all it
// had; with 1001 the last login 1002's entry keeps its own too, with 1002
// the last login its entry takes the old id, whose prefix 1001's entry
// starts with, and the run says where 1002's prefix stays.
TEST(SteamEntries, EachAccountsEntryKeepsItsPrefixMappingAndPicturesThroughRenamedReleases) {
    constexpr std::uint32_t kFirst = 1001, kOther = 1002;
    for (const std::uint32_t back : {kFirst, kOther}) {
        SCOPED_TRACE("the release renamed back with the last login " + std::to_string(back));
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(kFirst);
        steam.add_profile(kOther);
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true));
        stand_in_proton(steam);
        auto last_login = [&](std::uint32_t account) {
            steam.write_loginusers({{qf::testkit::steam_id_of(kFirst), account == kFirst, "first"},
                                    {qf::testkit::steam_id_of(kOther), account == kOther, "other"}});
        };
        Sandbox box;
        box.use_home(steam.home());
        const fs::path dir = box.root() / "games/test";
        Release v1;
        v1.runtime = "StandIn";
        Release v2 = v1;
        v2.name = "Test Game Remastered";
        v2.version = "2.0";
        Release v3 = v1;
        v3.version = "3.0";
        const auto v1_pkg = build_release(box.root() / "dl/v1", v1);
        const auto v2_pkg = build_release(box.root() / "dl/v2", v2);
        const auto v3_pkg = build_release(box.root() / "dl/v3", v3);
        const std::uint32_t first_id = appid(dir / "bin/game.sh", "Test Game");
        const std::uint32_t renamed_id = appid(dir / "bin/game.sh", "Test Game Remastered");
        const std::uint32_t tool = appid(dir / "tool/bin/tool.sh", "Test Tool");
        const std::string options = "MYOPT=1 %command%";
        auto save_of = [&](std::uint32_t id) { return steam.compatdata(id) / "pfx/drive_c/users/steamuser/save.dat"; };
        auto saved = [&](std::uint32_t id) {
            return fs::exists(save_of(id)) ? read_text(save_of(id)) : std::string("(no save)");
        };
        auto mapped = [&](std::uint32_t id) {
            return has(read_text(steam.config_vdf()), "\"" + std::to_string(id) + "\"");
        };
        auto options_of = [&](std::uint32_t account, std::uint32_t id) {
            for (const auto& e : entries(steam, account))
                if (e.appid == id) return e.launch_options;
            return std::string("(no entry)");
        };
        auto update = [&](const qf::testkit::BuiltPackage& pkg) {
            const auto r =
                box.run({"--pack", pkg.head.string(), "--installdir", dir.string(), "--update"}, kSkipSteam);
            EXPECT_EQ(r.status.code, 0) << r.out << r.err;
            return r.out;
        };
        // An account's entries of the game: the game's id starts with the
        // prefix the save is in, both mapped to the tool, the tool naming
        // the game's prefix.
        auto keeps = [&](std::uint32_t account, std::uint32_t game, const std::string& save) {
            SCOPED_TRACE(account);
            const std::string name = game == renamed_id ? "Test Game Remastered" : "Test Game";
            EXPECT_EQ(ids_of(entries(steam, account)),
                      (std::vector<std::pair<std::string, std::uint32_t>>{{name, game}, {"Test Tool", tool}}));
            EXPECT_EQ(saved(game), save);
            EXPECT_TRUE(mapped(game) && mapped(tool)) << read_text(steam.config_vdf());
            EXPECT_TRUE(has(options_of(account, tool), "\"" + steam.compatdata(game).string() + "\""))
                << options_of(account, tool);
        };
        const std::map<std::string, std::string> pictures{{".png", "png"}, {"p.png", "my portrait"}};
        auto first_keeps_all = [&](const std::string& save) {
            keeps(kFirst, first_id, save);
            EXPECT_EQ(options_of(kFirst, first_id), options);
            EXPECT_EQ(grid_files(steam, first_id, kFirst), pictures);
        };

        last_login(kFirst);
        const auto first = box.run({"--pack", v1_pkg.head.string(), "--installdir", dir.string()}, kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        user_sets(steam, "Test Game", options, 1700000000, kFirst);
        qf::testkit::write_text(steam.grid_dir(kFirst) / (std::to_string(first_id) + "p.png"), "my portrait");
        qf::testkit::write_text(save_of(first_id), "save 1");

        last_login(kOther);
        {
            SCOPED_TRACE("the renamed release, the other account the last login");
            const std::string said = update(v2_pkg);
            first_keeps_all("save 1");
            EXPECT_TRUE(grid_files(steam, renamed_id, kFirst).empty());
            keeps(kOther, renamed_id, "(no save)");
            if (HasFailure()) ADD_FAILURE() << said;
        }
        const bool failed_before = HasFailure();
        // Both play on (Steam makes a prefix for an id that has none).
        qf::testkit::write_text(save_of(first_id), "save 2");
        qf::testkit::write_text(save_of(renamed_id), "the other's save");
        last_login(back);
        const std::string said = update(v3_pkg);
        first_keeps_all("save 2");
        if (back == kFirst) {
            keeps(kOther, renamed_id, "the other's save");
        } else {
            keeps(kOther, first_id, "save 2");
            EXPECT_EQ(saved(renamed_id), "the other's save");
            EXPECT_TRUE(has(said, "оставлен в " + steam.compatdata(renamed_id).string()));
        }
        if (HasFailure() && !failed_before) ADD_FAILURE() << said;
    }
}

// ---- an update of a game whose recipe id is not its head's -------------------------------

// The head is "ridhead", the recipe (and so the library row) "rid": --update
// without --installdir finds the game where it was installed, says so, and
// updates it there; no second copy, one row, the shortcuts to its folder.
TEST(SteamEntries, AnUpdateFindsAGameWhoseRecipeIdIsNotItsHeads) {
    qf::testkit::FakeSteamRoot steam;
    steam.add_profile(kAccount);
    Sandbox box;
    box.use_home(steam.home());
    const fs::path home = steam.home();
    const fs::path dir = home / "Games/RG";
    Release v1;
    v1.id = "rid";
    v1.head_id = "ridhead";
    v1.name = "Rid Game";
    const auto first = box.run({"--pack", build_release(box.root() / "dl/v1", v1).head.string(), "--installdir",
                                dir.string()},
                               kSkipSteam);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;

    Release v2 = v1;
    v2.ru_release = "2";
    const auto next = build_release(box.root() / "dl/v2", v2);
    const std::string said = "[update] обновляю rid в " + dir.string() + "\n";
    const auto r = child::expect_update_in_place(box, next.head, dir, said);
    if (HasFailure()) return;
    EXPECT_EQ(read_text(dir / "data/ru.txt"), "ru 2");
    EXPECT_FALSE(fs::exists(home / "Games/Rid Game"));
    auto lib = db::GameLibrary::open(box.data() / "quenfax/library.db");
    ASSERT_TRUE(lib.has_value());
    auto row = lib->get_game("rid");
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->installdir, dir.string());
    EXPECT_EQ(lib->get_game("ridhead").value_or(std::nullopt), std::nullopt);
    EXPECT_EQ(names_and_programs(entries(steam)),
              (std::vector<std::pair<std::string, std::string>>{{"Rid Game", (dir / "bin/game.sh").string()},
                                                               {"Test Tool", (dir / "tool/bin/tool.sh").string()}}));
}

}  // namespace
}  // namespace qf::installer
