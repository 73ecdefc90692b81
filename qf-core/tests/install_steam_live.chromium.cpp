// The live road of the Steam integration against headless Chromium standing
// in for the running client: registration, relocation of the prefix and the
// art, the shared-prefix rewrite, dressing and launch options; and the file
// road for shortcuts the client refuses.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/testkit/steam_root.hpp"

#include "chromium_client.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using namespace qf::core::install;
using nlohmann::json;
using namespace std::chrono_literals;
using qf::config::game::ShortcutConfig;

namespace {

using test::start_client;

// Drives run_steam_integration against a browser page that plays the Steam client. One browser
// serves the whole suite, while each test gets a new fake Steam root, game folder and run state.
// SetUp resets the page, then describes a game with an owner shortcut and one member. After the
// run the tests compare the calls the page recorded, the files under the root and the returned ids
// and launch options.
class LiveRoad : public ::testing::Test {
protected:
    // On failure browser_ stays empty and why_ holds the reason, which SetUp then shows when it
    // skips each test.
    static void SetUpTestSuite() { browser_ = start_client(why_); }
    // The endpoint is cleared along with the browser, so that later suites in this process are not
    // sent to a page that is gone.
    static void TearDownTestSuite() {
        browser_.reset();
        cef::testing::set_endpoint(std::nullopt);
    }

    qf::testkit::FakeSteamRoot steam;
    qf::TempDir games{"qf-live"};
    GameInfo game;
    InstallTarget target;
    RunState state;
    SteamSide side;
    qf::log::CaptureSink log;
    fs::path profile;

    void SetUp() override {
        if (!browser_) GTEST_SKIP() << why_;
        ::unsetenv("QF_SKIP_CEF");
        // The page outlives the single test: without this reset, calls recorded by an earlier test
        // would be counted in the next one.
        ASSERT_EQ(eval("reset()"), json(true));
        cef::forget_answer();
        profile = steam.add_profile(1001);
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true));
        game.id = "game";
        game.name = "Game";
        game.runtime = "proton_9";
        game.collection = "QuenFax";
        ShortcutConfig main, editor;
        main.name = "Game";
        main.exe = "game.exe";
        editor.name = "Editor";
        editor.exe = "edit.exe";
        // The second config without a prefix of its own becomes a member of the first one's group;
        // its bare argument shows where %command% is put.
        editor.launch_options = "-windowed";
        game.shortcut_configs = {{"main", main}, {"editor", editor}};
        target.install_dir = games.path() / "Game";
        target.steam_root = steam.root();
        target.lang = "en";
        fs::create_directories(target.install_dir);
        // The only picture on offer, shared by both shortcuts, so each of them is dressed with it
        // once.
        qf::testkit::write_text(target.install_dir / ".media" / "capsule.png", "C");
        state.started = std::chrono::system_clock::now();
        state.ru_flag = false;
        // A browser is no Steam process, so the client is declared running here; whether the
        // debugger answers is still asked for real.
        side.client_running = [] { return true; };
        side.debugger_answers = [] { return cef::available(); };
    }
    // A failed call is recorded and gives back a null JSON, so the test goes on. r.error() is
    // reached only on failure, because the macro evaluates the streamed message only then.
    static json eval(const std::string& expression) {
        auto r = cef::run(expression);
        EXPECT_TRUE(r.has_value()) << expression << ": " << r.error().to_string();
        return r ? *r : json();
    }
    std::uint32_t computed(std::string_view exe, std::string_view name) {
        return appid::calculate_appid((target.install_dir / exe).native(), name);
    }
    // Each recorded call is an array with the function's name first. The order of calls is kept,
    // so back() of the result is the latest one.
    std::vector<json> calls_named(const std::string& name) {
        std::vector<json> out;
        for (const auto& c : eval("calls"))
            if (c[0] == name) out.push_back(c);
        return out;
    }

    // Static, because the browser must outlive the fixture object, which is built anew for each
    // test.
    static inline std::unique_ptr<qf::testkit::HeadlessChromium> browser_;
    static inline std::string why_;
};

}  // namespace

TEST_F(LiveRoad, RegistersRelocatesRewritesAndDressesThroughTheClient) {
    const std::uint32_t old_main = computed("game.exe", "Game");
    // A prefix already filled under the computed id gives the run something to move once the
    // client assigns another id.
    qf::testkit::write_text(steam.compatdata(old_main) / "pfx" / "user.reg", "reg");
    // Gives the page an overview for each of the two ids it will hand out. The closing "true"
    // makes the expression end in a plain value.
    eval("overviews[3000000001] = {appid: 3000000001}; overviews[3000000002] = {appid: 3000000002}; true");

    const auto out = run_steam_integration(game, target, state, side, nullptr);
    const std::uint32_t main_id = 3000000001U, editor_id = 3000000002U;
    EXPECT_EQ(out.app_ids, (std::vector<std::uint32_t>{main_id, editor_id}));
    EXPECT_TRUE(out.in_library) << "the client took both";

    // Both registered with the compatibility tool.
    auto added = calls_named("AddShortcut");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0][1], "Game");
    // The client is given the bare path, without the quotes that the Exe field of shortcuts.vdf
    // carries.
    EXPECT_EQ(added[0][2], (target.install_dir / "game.exe").native());
    EXPECT_EQ(calls_named("SpecifyCompatTool").size(), 2u);
    EXPECT_TRUE(log.contains(kLogTarget, qf::log::Level::Info,
                             fmt::format("  main: Steam added the shortcut live, appid {} → {}", old_main, main_id)));

    // The owner's prefix followed its new id; the member points at it, in
    // the client as in the record.
    EXPECT_TRUE(fs::exists(steam.compatdata(main_id) / "pfx" / "user.reg"));
    // The path carries the id the client gave, not old_main: the plan was made with the computed
    // id, so the member's line has to be rewritten after registration.
    const std::string expected = fmt::format("STEAM_COMPAT_DATA_PATH=\"{}/steamapps/compatdata/{}\" %command% -windowed",
                                             steam.root().native(), main_id);
    EXPECT_EQ(out.shortcuts[1].launch_options, expected);
    auto set = calls_named("SetShortcutLaunchOptions");
    ASSERT_FALSE(set.empty());
    // Only the last call counts, as the one that decides what the client ends up with.
    EXPECT_EQ(set.back(), json::array({"SetShortcutLaunchOptions", editor_id, expected}));

    // Dressed once through the client, art files under the new ids, no file entry.
    EXPECT_EQ(calls_named("SetCustomArtworkForApp").size(), 2u);
    EXPECT_EQ(calls_named("NewUnsavedCollection").size(), 2u);
    // Warnings about a refused shortcut start with its key, so none may mention "main: " here.
    for (const auto& w : state.warnings) EXPECT_EQ(w.find("main: "), std::string::npos) << w;
    EXPECT_TRUE(fs::exists(steam.grid_dir(1001) / (std::to_string(main_id) + ".png")));
    // An entry in the file as well would list the same shortcut twice.
    EXPECT_FALSE(fs::exists(steam.shortcuts_vdf(1001)));
    const std::string cfg = qf::testkit::read_text(steam.config_vdf());
    EXPECT_NE(cfg.find("\"" + std::to_string(main_id) + "\""), std::string::npos);
    EXPECT_NE(qf::testkit::read_text(steam.collections_file(1001)).find(std::to_string(editor_id)), std::string::npos);
}

TEST_F(LiveRoad, RefusedShortcutsGoIntoTheFileWithTheirComputedIds) {
    // A zero from AddShortcut stands for a refusal: the debugger answers, yet no id is given.
    eval("addShortcutResult = 0; true");
    const auto out = run_steam_integration(game, target, state, side, nullptr);
    const std::uint32_t main_id = computed("game.exe", "Game");
    // With no id from the client, both shortcuts keep the ids computed from path and name.
    EXPECT_EQ(out.app_ids, (std::vector<std::uint32_t>{main_id, computed("edit.exe", "Editor")}));
    // In the file of the running client, which writes its own copy over it.
    EXPECT_FALSE(out.in_library);
    // Each of the two refusals is reported; the first warning belongs to the owner, which is tried
    // first.
    ASSERT_GE(state.warnings.size(), 2u);
    EXPECT_TRUE(state.warnings[0].starts_with("main: через отладчик не вышло (")) << state.warnings[0];
    auto root = vdf_binary::read_file(steam.shortcuts_vdf(1001));
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)["shortcuts"].dict()->size(), 2u);
    // The member keeps the computed owner's prefix path.
    EXPECT_NE(out.shortcuts[1].launch_options.find("compatdata/" + std::to_string(main_id)), std::string::npos);
}

TEST_F(LiveRoad, SilentDebuggerMeansTheFileRoad) {
    // The page could still take the shortcuts, so the empty list of calls shows that the hook's
    // answer alone decides the road.
    side.debugger_answers = [] { return false; };
    run_steam_integration(game, target, state, side, nullptr);
    EXPECT_TRUE(calls_named("AddShortcut").empty());
    EXPECT_TRUE(fs::exists(steam.shortcuts_vdf(1001)));
}
