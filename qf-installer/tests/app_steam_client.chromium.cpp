// Each game's Steam entries stay its own while the Steam client runs, through
// the real program's road with headless Chromium standing in for the client
// (its debugger, its script context and a model of its library) and a
// temporary Steam root: the client's library is read back after each run.
// Two games whose shortcuts share a name beside the user's own shortcut named
// like one of them; the life of a Proton game whose user sets launch options
// in the client and whose next release drops a shortcut; an update while the
// client runs as another account than the one that installed the game.
//
// The debugger's answer is a loopback endpoint only this process can be
// pointed at, so the road runs in-process.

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
#include <toml++/toml.h>

#include "child_installer.hpp"
#include "chromium_client.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/collections.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/installer/road.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/env_guard.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
namespace cef = qf::core::steam::cef;
namespace sc = qf::library::sidecar;
using child::Sandbox;
using child::Steam;
using nlohmann::json;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

constexpr std::uint32_t kAccount = 77;

// One non-Steam entry of the client's library.
struct Entry {
    std::string name;
    std::string exe;  // without the quotation marks
    std::string options;
    std::uint32_t appid = 0;
    auto operator<=>(const Entry&) const = default;
};

struct Release {
    std::string id = "testgame";
    std::string name = "Test Game";
    std::string version = "1.0";
    std::string tool_local = "tool";
    bool tool_shortcut = true;  // the tool module carries its shortcut "Test Tool"
    std::string runtime = "native";
    std::string exe = "bin/game.exe";
    std::vector<std::pair<std::string, std::string>> media = {{"capsule.png", "png"}};  // .media files, bytes
};

// <id>.run: <id>.base (recipe, bin/game.exe, artwork) and the tool module
// (bin/tool.exe under its own folder), written into `where`.
qf::testkit::BuiltPackage build_release(const fs::path& where, const Release& r) {
    PackageSpec spec;
    spec.game_id = r.id;
    spec.game_name = r.name;
    spec.head_name = r.id + ".run";
    spec.expected = {r.id + ".base"};
    ModuleSpec base;
    base.id = r.id + ".base";
    const std::string recipe = "schema_version = 1\n[game]\nid = \"" + r.id + "\"\nname = \"" + r.name +
                               "\"\nversion = \"" + r.version + "\"\nexe = \"" + r.exe + "\"\nruntime = \"" +
                               r.runtime + "\"\n";
    std::vector<TarEntry> files = {TarEntry::file(base.id + "/" + r.exe, "#!/bin/sh\n", 0755),
                                   TarEntry::file(base.id + "/.meta/game.toml", recipe)};
    for (const auto& [name, bytes] : r.media) files.push_back(TarEntry::file(base.id + "/.media/" + name, bytes));
    base.chunks.push_back(ChunkSpec{.id = r.id + "-base-" + r.version, .entries = std::move(files)});
    ModuleSpec tool;
    tool.id = r.id + "." + r.tool_local;
    tool.type = "mod";
    tool.selected_by_default = true;
    if (r.tool_shortcut) tool.extra_toml = "[shortcut]\nname = \"Test Tool\"\nexe = \"bin/tool.exe\"\n";
    tool.chunks.push_back(ChunkSpec{.id = r.id + "-tool-" + r.version,
                                    .entries = {TarEntry::file(tool.id + "/bin/tool.exe", "#!/bin/sh\n", 0755)}});
    spec.modules = {base, tool};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return built ? *built : qf::testkit::BuiltPackage{};
}

class SteamClientEntries : public ::testing::Test {
protected:
    static void SetUpTestSuite() { browser_ = qf::core::steam::test::start_client(why_); }
    static void TearDownTestSuite() {
        browser_.reset();
        cef::testing::set_endpoint(std::nullopt);
    }

    qf::testkit::FakeSteamRoot steam;
    Sandbox box;
    std::optional<qf::testkit::EnvGuard> path, home, data, tmp, no_skip, no_cef, no_session;

    void SetUp() override {
        if (!browser_) GTEST_SKIP() << why_;
        ASSERT_EQ(eval("reset()"), json(true));
        cef::forget_answer();
        steam.add_profile(kAccount);
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true));
        // A Proton build whose launcher makes the prefix it is asked for.
        const fs::path proton = steam.root() / "compatibilitytools.d/StandIn/proton";
        qf::testkit::write_text(proton,
                                "#!/bin/sh\n"
                                "[ \"$1\" = run ] || exit 2\n"
                                "[ \"$2\" = wineboot ] && mkdir -p \"$STEAM_COMPAT_DATA_PATH/pfx/drive_c\"\n"
                                "exit 0\n");
        fs::permissions(proton, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        const char* old_path = std::getenv("PATH");
        path.emplace("PATH", box.fake_bin().string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
        home.emplace("HOME", steam.home().string());
        data.emplace("XDG_DATA_HOME", box.data().string());
        tmp.emplace("TMPDIR", (box.root() / "tmp").string());
        no_skip.emplace("QF_SKIP_STEAM_CHECK", std::nullopt);
        no_cef.emplace("QF_SKIP_CEF", std::nullopt);
        no_session.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
        box.steam_looks({Steam::Running});
    }
    void TearDown() override { cef::forget_answer(); }

    static json eval(const std::string& expression) {
        auto r = cef::run(expression);
        EXPECT_TRUE(r.has_value()) << expression << ": " << r.error().to_string();
        return r ? *r : json();
    }

    // Installs (or updates) the package into `dir` while the client runs;
    // the result document goes to `result` when one is named.
    void install(const qf::testkit::BuiltPackage& pkg, const fs::path& dir, bool update = false,
                 const std::optional<fs::path>& result = std::nullopt) {
        Cli cli;
        cli.pack = pkg.head;
        cli.installdir = dir;
        cli.update = update;
        auto r = run(cli, cli.pack, result ? OutputMode::file(result->string()) : OutputMode::none(), {});
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }

    // The warnings of a result document.
    static std::vector<std::string> warnings_of(const fs::path& result) {
        std::vector<std::string> out;
        auto doc = toml::parse_file(result.string());
        if (const auto* list = doc["install"]["warnings"].as_array())
            for (const auto& w : *list)
                if (auto text = w.value<std::string>()) out.push_back(*text);
        return out;
    }

    // The grid files of the profile named by the app id, by what follows
    // the id, with their bytes.
    std::map<std::string, std::string> grid_files(std::uint32_t id) const {
        std::map<std::string, std::string> out;
        const std::string prefix = std::to_string(id);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(steam.grid_dir(kAccount), ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(prefix) && (name.size() == prefix.size() || !std::isdigit(static_cast<unsigned char>(name[prefix.size()]))))
                out[name.substr(prefix.size())] = qf::testkit::read_text(e.path());
        }
        return out;
    }

    // The client's non-Steam entries, sorted.
    static std::vector<Entry> library() {
        std::vector<Entry> out;
        const json list = eval(
            "library.filter((a) => a.app_type === 1073741824).map((a) => ({appid: a.appid, name: a.display_name,"
            " exe: (details[a.appid] || {}).strShortcutExe || '', options: (details[a.appid] || {}).strLaunchOptions"
            " || ''}))");
        for (const auto& e : list) {
            std::string exe = e["exe"].get<std::string>();
            if (exe.size() >= 2 && exe.front() == '"' && exe.back() == '"') exe = exe.substr(1, exe.size() - 2);
            out.push_back({e["name"].get<std::string>(), exe, e["options"].get<std::string>(),
                           e["appid"].get<std::uint32_t>()});
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The (name, app id) pairs the folder's record lists, sorted.
    static std::vector<std::pair<std::string, std::uint32_t>> recorded(const fs::path& folder) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        auto rec = sc::SidecarManifest::read(folder);
        EXPECT_TRUE(rec.has_value()) << folder;
        if (rec)
            for (const auto& s : rec->shortcuts) out.emplace_back(s.name, s.appid);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The app ids the profile's collection file lists in the collection `name`.
    std::vector<std::uint32_t> collection_apps(const std::string& name) const {
        std::vector<std::uint32_t> out;
        const json doc = json::parse(qf::testkit::read_text(steam.collections_file(kAccount)));
        for (const auto& element : doc) {
            if (!element.is_array() || element.size() != 2 || !element[1].contains("value")) continue;
            const json value = json::parse(element[1]["value"].get<std::string>());
            if (value.value("name", "") != name) continue;
            for (const auto& id : value["added"]) out.push_back(id.get<std::uint32_t>());
        }
        return out;
    }

    // The user's own artwork for the entry and the user's collection
    // "Favorites" holding the given entries.
    void users_artwork_and_favorites(std::uint32_t id, const std::vector<std::uint32_t>& favorites) {
        qf::testkit::write_text(steam.grid_dir(kAccount) / (std::to_string(id) + "p.png"), "my portrait");
        for (const auto f : favorites)
            ASSERT_TRUE(qf::core::steam::collections::add_to_collection(steam.profile(kAccount), "Favorites", f));
    }
    std::string portrait_of(std::uint32_t id) const {
        const fs::path p = steam.grid_dir(kAccount) / (std::to_string(id) + "p.png");
        return fs::exists(p) ? qf::testkit::read_text(p) : std::string("(none)");
    }

    std::string config_text() const { return qf::testkit::read_text(steam.config_vdf()); }
    bool mapped(std::uint32_t id) const { return config_text().find("\"" + std::to_string(id) + "\"") != std::string::npos; }

    static inline std::unique_ptr<qf::testkit::HeadlessChromium> browser_;
    static inline std::string why_;
};

// Test Game and Other Game each ship a tool shortcut "Test Tool", and the
// user has a shortcut of their own named "Test Game" to another program:
// after each install, and after each game's install again, the client holds
// all five, each once, and each game's record lists its own.
TEST_F(SteamClientEntries, TwoGamesAndTheUsersOwnShortcutOfTheSameNameAllStay) {
    eval(R"(library.push({appid: 2147488308, app_type: 1073741824, display_name: "Test Game"});
      details[2147488308] = {strShortcutExe: '"/opt/elsewhere/game"', strLaunchOptions: "-mine"}; true)");
    const fs::path test_dir = box.root() / "games/test", other_dir = box.root() / "games/other";
    const auto test_game = build_release(box.root() / "dl/test", Release{});
    Release other;
    other.id = "othergame";
    other.name = "Other Game";
    other.tool_local = "extra";
    const auto other_game = build_release(box.root() / "dl/other", other);

    struct Step {
        std::string name;
        const qf::testkit::BuiltPackage* pkg;
        fs::path dir;
        bool update;
    };
    const std::vector<Step> steps = {
        {"Other Game", &other_game, other_dir, false},
        {"Test Game", &test_game, test_dir, false},
        {"Test Game again", &test_game, test_dir, false},
        {"Other Game again, as an update", &other_game, other_dir, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        install(*s.pkg, s.dir, s.update);
        if (HasFatalFailure()) return;
    }
    std::vector<std::pair<std::string, std::string>> held;
    for (const auto& e : library()) held.emplace_back(e.name, e.exe);
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::pair<std::string, std::string>>{
                        {"Other Game", (other_dir / "bin/game.exe").string()},
                        {"Test Game", "/opt/elsewhere/game"},
                        {"Test Game", (test_dir / "bin/game.exe").string()},
                        {"Test Tool", (other_dir / "extra/bin/tool.exe").string()},
                        {"Test Tool", (test_dir / "tool/bin/tool.exe").string()},
                    }));
    const auto list = library();
    const auto mine = std::find_if(list.begin(), list.end(), [](const Entry& e) { return e.appid == 2147488308U; });
    ASSERT_NE(mine, list.end());
    EXPECT_EQ(mine->options, "-mine");
    for (const auto& dir : {test_dir, other_dir}) {
        SCOPED_TRACE(dir.string());
        const auto rec = recorded(dir);
        EXPECT_EQ(rec.size(), 2u);
        for (const auto& [name, id] : rec) {
            const auto at = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.appid == id; });
            ASSERT_NE(at, list.end()) << name;
            EXPECT_EQ(at->name, name);
            EXPECT_TRUE(at->exe.starts_with(dir.string())) << at->exe;
        }
    }
}

// A Proton game: the user sets launch options on its entry in the client;
// the next release drops the tool's shortcut, and the one after changes
// nothing of it. The options stay through both updates, the tool's entry
// leaves the client and its compatibility-tool mapping leaves config.vdf,
// and the game's entry keeps its id and its mapping.
TEST_F(SteamClientEntries, AnUpdateKeepsTheUsersLaunchOptionsAndTakesADroppedEntryOutOfTheClient) {
    const fs::path dir = box.root() / "games/test";
    Release v1;
    v1.runtime = "StandIn";
    Release v2 = v1;
    v2.version = "2.0";
    v2.tool_shortcut = false;
    Release v3 = v2;
    v3.version = "3.0";
    const auto pkg1 = build_release(box.root() / "dl/v1", v1);
    const auto pkg2 = build_release(box.root() / "dl/v2", v2);
    const auto pkg3 = build_release(box.root() / "dl/v3", v3);

    install(pkg1, dir);
    if (HasFatalFailure()) return;
    const auto first = recorded(dir);
    ASSERT_EQ(first.size(), 2u);
    const std::uint32_t game_id = first[0].second, tool_id = first[1].second;
    ASSERT_EQ(first[1].first, "Test Tool");
    EXPECT_TRUE(mapped(game_id) && mapped(tool_id)) << config_text();
    ASSERT_EQ(library().size(), 2u);

    const std::string options = "MYOPT=1 %command%";
    eval("SteamClient.Apps.SetShortcutLaunchOptions(" + std::to_string(game_id) + ", " + cef::as_string(options) +
         "); true");
    for (const auto* pkg : {&pkg2, &pkg3}) {
        SCOPED_TRACE(pkg->head.string());
        install(*pkg, dir, true);
        if (HasFatalFailure()) return;
        const auto list = library();
        std::vector<std::uint32_t> ids;
        for (const auto& e : list) ids.push_back(e.appid);
        EXPECT_EQ(ids, std::vector<std::uint32_t>{game_id});
        const auto game = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.appid == game_id; });
        ASSERT_NE(game, list.end());
        EXPECT_EQ(game->exe, (dir / "bin/game.exe").string());
        EXPECT_EQ(game->options, options);
        EXPECT_EQ(recorded(dir), (std::vector<std::pair<std::string, std::uint32_t>>{{"Test Game", game_id}}));
        EXPECT_TRUE(mapped(game_id)) << config_text();
        EXPECT_FALSE(mapped(tool_id)) << config_text();
    }
}

// A Proton game whose next release moves its program: the client's entry is
// the game's own, so it stays under its id with the new program, keeping the
// launch options the user set in the client, the user's artwork and its place
// in the user's collection.
TEST_F(SteamClientEntries, AReleaseThatMovesTheProgramKeepsTheEntryWithTheUsersOptionsArtworkAndCollections) {
    const fs::path dir = box.root() / "games/test";
    Release v1;
    v1.runtime = "StandIn";
    Release v2 = v1;
    v2.version = "2.0";
    v2.exe = "bin/x64/game.exe";
    const auto pkg1 = build_release(box.root() / "dl/v1", v1);
    const auto pkg2 = build_release(box.root() / "dl/v2", v2);
    install(pkg1, dir);
    if (HasFatalFailure()) return;
    const auto first = recorded(dir);
    ASSERT_EQ(first.size(), 2u);
    const std::uint32_t game_id = first[0].second, tool_id = first[1].second;
    const std::string options = "MYOPT=2 %command%";
    eval("SteamClient.Apps.SetShortcutLaunchOptions(" + std::to_string(game_id) + ", " + cef::as_string(options) +
         "); true");
    users_artwork_and_favorites(game_id, {game_id});
    if (HasFatalFailure()) return;

    install(pkg2, dir, true);
    if (HasFatalFailure()) return;
    const auto list = library();
    ASSERT_EQ(list.size(), 2u);
    const auto game = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.appid == game_id; });
    ASSERT_NE(game, list.end());
    EXPECT_EQ(game->exe, (dir / "bin/x64/game.exe").string());
    EXPECT_EQ(game->options, options);
    EXPECT_EQ(eval("calls.filter((c) => c[0] === 'RemoveShortcut').length"), json(0));
    EXPECT_EQ(recorded(dir), (std::vector<std::pair<std::string, std::uint32_t>>{{"Test Game", game_id},
                                                                                {"Test Tool", tool_id}}));
    EXPECT_EQ(portrait_of(game_id), "my portrait");
    EXPECT_EQ(collection_apps("Favorites"), std::vector<std::uint32_t>{game_id});
    EXPECT_TRUE(fs::is_directory(steam.compatdata(game_id) / "pfx"));
}

// The user took the game's entry out of the client; the next release's
// entry gets a new id from the client. The user's artwork and the entry's
// place in the user's collection (in the client and in its file) go to the
// new id with the prefix, and the
// tool sharing that prefix, whose launch options the user extended, keeps
// the user's text with the prefix's new place.
TEST_F(SteamClientEntries, AnEntryTheClientGivesANewIdTakesTheUsersArtworkCollectionsAndTheToolsPrefixAlong) {
    const fs::path dir = box.root() / "games/test";
    Release v1;
    v1.runtime = "StandIn";
    Release v2 = v1;
    v2.version = "2.0";
    const auto pkg1 = build_release(box.root() / "dl/v1", v1);
    const auto pkg2 = build_release(box.root() / "dl/v2", v2);
    install(pkg1, dir);
    if (HasFatalFailure()) return;
    const auto first = recorded(dir);
    ASSERT_EQ(first.size(), 2u);
    const std::uint32_t old_id = first[0].second, tool_id = first[1].second;
    auto assign = [&](std::uint32_t id) {
        return "STEAM_COMPAT_DATA_PATH=\"" + steam.compatdata(id).string() + "\"";
    };
    const auto tool_options = [&] {
        for (const auto& e : library())
            if (e.appid == tool_id) return e.options;
        return std::string("(no tool entry)");
    };
    ASSERT_EQ(tool_options(), assign(old_id) + " %command%");
    eval("SteamClient.Apps.SetShortcutLaunchOptions(" + std::to_string(tool_id) + ", " +
         cef::as_string(assign(old_id) + " %command% -toolopt") + "); true");
    users_artwork_and_favorites(old_id, {old_id, tool_id});
    if (HasFatalFailure()) return;
    eval("makeCollection('Favorites', [" + std::to_string(old_id) + ", " + std::to_string(tool_id) + "])");
    eval("SteamClient.Apps.RemoveShortcut(" + std::to_string(old_id) + "); true");

    install(pkg2, dir, true);
    if (HasFatalFailure()) return;
    const auto rec = recorded(dir);
    ASSERT_EQ(rec.size(), 2u);
    const std::uint32_t new_id = rec[0].second;
    ASSERT_NE(new_id, old_id);
    EXPECT_EQ(rec[1].second, tool_id);
    EXPECT_EQ(tool_options(), assign(new_id) + " %command% -toolopt");
    EXPECT_TRUE(fs::is_directory(steam.compatdata(new_id) / "pfx"));
    EXPECT_FALSE(fs::exists(steam.compatdata(old_id)));
    EXPECT_EQ(portrait_of(new_id), "my portrait");
    EXPECT_EQ(portrait_of(old_id), "(none)");
    EXPECT_EQ(collection_apps("Favorites"), (std::vector<std::uint32_t>{new_id, tool_id}));
    EXPECT_EQ(eval("Array.from(collectionStore.userCollections.find((c) => c.displayName === 'Favorites')"
                   ".apps.keys()).sort()"),
              json::parse("[" + std::to_string(tool_id) + ", " + std::to_string(new_id) + "]"));
    EXPECT_TRUE(mapped(new_id)) << config_text();
    EXPECT_FALSE(mapped(old_id)) << config_text();
}

// The user sets pictures of their own on the game's entry in the client
// (its capsule and hero: the client writes them into the grid folder); the
// tool's stay the installer's. A plain update whose release ships a new
// capsule and hero leaves the user's in place and sends the client none for
// those slots, and gives the tool the new release's.
TEST_F(SteamClientEntries, AnUpdateKeepsThePicturesTheUserSetInTheClient) {
    const fs::path dir = box.root() / "games/test";
    Release v1;
    v1.media = {{"capsule.png", "capsule 1"}, {"hero.png", "hero 1"}};
    Release v2 = v1;
    v2.version = "2.0";
    v2.media = {{"capsule.png", "capsule 2"}, {"hero.png", "hero 2"}};
    const auto pkg1 = build_release(box.root() / "dl/v1", v1);
    const auto pkg2 = build_release(box.root() / "dl/v2", v2);
    install(pkg1, dir);
    if (HasFatalFailure()) return;
    const auto first = recorded(dir);
    ASSERT_EQ(first.size(), 2u);
    const std::uint32_t game_id = first[0].second, tool_id = first[1].second;
    using Files = std::map<std::string, std::string>;
    ASSERT_EQ(grid_files(game_id), (Files{{".png", "capsule 1"}, {"_hero.png", "hero 1"}}));
    const std::string g = std::to_string(game_id);
    qf::testkit::write_text(steam.grid_dir(kAccount) / (g + ".png"), "my capsule");
    qf::testkit::write_text(steam.grid_dir(kAccount) / (g + "_hero.png"), "my hero");
    eval("calls = []; true");

    install(pkg2, dir, true);
    if (HasFatalFailure()) return;
    EXPECT_EQ(recorded(dir), first);
    EXPECT_EQ(grid_files(game_id), (Files{{".png", "my capsule"}, {"_hero.png", "my hero"}}));
    EXPECT_EQ(grid_files(tool_id), (Files{{".png", "capsule 2"}, {"_hero.png", "hero 2"}}));
    const json art = eval("calls.filter((c) => c[0].endsWith('CustomArtworkForApp')).map((c) => c[0] === "
                          "'SetCustomArtworkForApp' ? [c[0], c[1], c[2], c[4]] : c)");
    EXPECT_EQ(art, json::array({json::array({"ClearCustomArtworkForApp", tool_id, 1}),
                                json::array({"SetCustomArtworkForApp", tool_id, cef::to_base64("hero 2"), 1}),
                                json::array({"ClearCustomArtworkForApp", tool_id, 3}),
                                json::array({"SetCustomArtworkForApp", tool_id, cef::to_base64("capsule 2"), 3})}));
}

// A release that moves the program while the client refuses to give the
// game's entry its new program (ignoring the call, or throwing): the entry
// stays at the old program, and the run's result says so, naming the call
// and the shortcut.
TEST_F(SteamClientEntries, AClientThatRefusesTheMovedProgramIsToldInTheResult) {
    for (const std::string how : {"ignore", "throw"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(eval("reset()"), json(true));
        const fs::path dir = box.root() / ("games/" + how);
        Release v1;
        Release v2 = v1;
        v2.version = "2.0";
        v2.exe = "bin/x64/game.exe";
        const auto pkg1 = build_release(box.root() / ("dl/v1-" + how), v1);
        const auto pkg2 = build_release(box.root() / ("dl/v2-" + how), v2);
        install(pkg1, dir);
        if (HasFatalFailure()) return;
        const auto first = recorded(dir);
        ASSERT_EQ(first.size(), 2u);
        const std::uint32_t game_id = first[0].second;
        eval("refusals.SetShortcutExe = '" + how + "'; true");

        const fs::path result = box.root() / ("result-" + how + ".toml");
        install(pkg2, dir, true, result);
        if (HasFatalFailure()) return;
        const auto list = library();
        const auto game = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.appid == game_id; });
        ASSERT_NE(game, list.end());
        EXPECT_EQ(game->exe, (dir / "bin/game.exe").string());
        const auto warnings = warnings_of(result);
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [&](const std::string& w) {
                                    return w.find("«Test Game» (appid " + std::to_string(game_id) + ")") !=
                                               std::string::npos &&
                                           w.find("SetShortcutExe") != std::string::npos;
                                }),
                  1)
            << qf::testkit::read_text(result);
    }
}

// The entry the client gives a new id takes the old one's place in the
// user's collection whose apps the client keeps as a list.
TEST_F(SteamClientEntries, AnEntryTheClientGivesANewIdMovesInACollectionThatKeepsItsAppsAsAList) {
    const fs::path dir = box.root() / "games/test";
    Release v1;
    Release v2 = v1;
    v2.version = "2.0";
    const auto pkg1 = build_release(box.root() / "dl/v1", v1);
    const auto pkg2 = build_release(box.root() / "dl/v2", v2);
    install(pkg1, dir);
    if (HasFatalFailure()) return;
    const auto first = recorded(dir);
    ASSERT_EQ(first.size(), 2u);
    const std::uint32_t old_id = first[0].second, tool_id = first[1].second;
    eval("makeCollection('Favorites', [" + std::to_string(old_id) + ", " + std::to_string(tool_id) + "], 'list')");
    eval("SteamClient.Apps.RemoveShortcut(" + std::to_string(old_id) + "); true");

    const fs::path result = box.root() / "result.toml";
    install(pkg2, dir, true, result);
    if (HasFatalFailure()) return;
    const auto rec = recorded(dir);
    ASSERT_EQ(rec.size(), 2u);
    const std::uint32_t new_id = rec[0].second;
    ASSERT_NE(new_id, old_id);
    EXPECT_EQ(eval("collectionStore.userCollections.find((c) => c.displayName === 'Favorites').apps"
                   ".map((a) => a.appid).sort()"),
              json::parse("[" + std::to_string(tool_id) + ", " + std::to_string(new_id) + "]"));
    for (const auto& w : warnings_of(result)) EXPECT_EQ(w.find("коллекции"), std::string::npos) << w;
}

// A Proton game installed while the client ran as account 1001, played
// there: a save in its prefix, the user's portrait on its entry, which the
// client keeps in 1001's shortcuts.vdf. The client then runs as account
// 1002, which has no entry of the game, and a plain update comes: 1002's
// client gives the entries new ids, each with a prefix and mapping, and
// 1001's entries keep theirs: the prefix with the save, the Proton mapping
// and the portrait.
TEST_F(SteamClientEntries, AnUpdateWhileTheClientRunsAsAnotherAccountLeavesTheFirstAccountsEntriesTheirPrefixAndMapping) {
    constexpr std::uint32_t kFirst = 1001, kOther = 1002;
    steam.add_profile(kFirst);
    steam.add_profile(kOther);
    auto logged_in = [&](std::uint32_t account) {
        steam.write_loginusers({{qf::testkit::steam_id_of(kFirst), account == kFirst, "first"},
                                {qf::testkit::steam_id_of(kOther), account == kOther, "other"}});
    };
    const fs::path dir = box.root() / "games/test";
    Release v1;
    v1.runtime = "StandIn";
    Release v2 = v1;
    v2.version = "2.0";
    const auto pkg1 = build_release(box.root() / "dl/v1", v1);
    const auto pkg2 = build_release(box.root() / "dl/v2", v2);

    logged_in(kFirst);
    install(pkg1, dir);
    if (HasFatalFailure()) return;
    const auto first = recorded(dir);
    ASSERT_EQ(first.size(), 2u);
    const std::uint32_t game_id = first[0].second, tool_id = first[1].second;
    const fs::path save = steam.compatdata(game_id) / "pfx/drive_c/users/steamuser/save.dat";
    ASSERT_TRUE(fs::is_directory(steam.compatdata(game_id) / "pfx"));
    qf::testkit::write_text(save, "save 1");
    qf::testkit::write_text(steam.grid_dir(kFirst) / (std::to_string(game_id) + "p.png"), "my portrait");
    // What 1001's client keeps of its library on disk.
    {
        namespace vdf = qf::core::steam::vdf_binary;
        vdf::Root root;
        for (const auto& e : library()) {
            vdf::ShortcutFields f;
            f.app_name = e.name;
            f.exe = e.exe;
            f.start_dir = fs::path(e.exe).parent_path().string();
            f.launch_options = e.options;
            f.appid = e.appid;
            ASSERT_TRUE(vdf::upsert_shortcut(root, vdf::shortcut_entry(f)).has_value());
        }
        ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(kFirst), root));
    }

    logged_in(kOther);
    eval("reset(); nextAppId = 3100000001; true");
    install(pkg2, dir, true);
    if (HasFatalFailure()) return;
    const auto now = recorded(dir);
    ASSERT_EQ(now.size(), 2u);
    const std::uint32_t new_game = now[0].second, new_tool = now[1].second;
    EXPECT_NE(new_game, game_id);
    // The first account's entries.
    EXPECT_EQ(fs::exists(save) ? qf::testkit::read_text(save) : "(no save)", "save 1");
    EXPECT_TRUE(mapped(game_id) && mapped(tool_id)) << config_text();
    const fs::path portrait = steam.grid_dir(kFirst) / (std::to_string(game_id) + "p.png");
    EXPECT_EQ(fs::exists(portrait) ? qf::testkit::read_text(portrait) : "(none)", "my portrait");
    EXPECT_TRUE(fs::exists(steam.grid_dir(kFirst) / (std::to_string(game_id) + ".png")));
    // The other account's.
    EXPECT_TRUE(fs::is_directory(steam.compatdata(new_game) / "pfx"));
    EXPECT_TRUE(mapped(new_game) && mapped(new_tool)) << config_text();
    const auto list = library();
    const auto tool = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.appid == new_tool; });
    ASSERT_NE(tool, list.end());
    EXPECT_EQ(tool->options, "STEAM_COMPAT_DATA_PATH=\"" + steam.compatdata(new_game).string() + "\" %command%");
}

}  // namespace
}  // namespace qf::installer
