// The live road of the Steam integration against headless Chromium standing
// in for the running client: registration, relocation of the prefix and the
// art, the shared-prefix rewrite, dressing and launch options; and the file
// road for shortcuts the client refuses.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using namespace qf::core::install;
using nlohmann::json;
using namespace std::chrono_literals;
using qf::config::game::ShortcutConfig;

namespace {

const char* kStubPage = R"HTML(<!doctype html>
<html><head><title>SharedJSContext</title></head><body><script>
window.reset = () => {
  window.calls = [];
  window.library = [];
  window.details = {};
  window.overviews = {};
  window.installInfo = undefined;
  window.onInstallUrl = undefined;
  window.addShortcutResult = undefined;
  window.nextAppId = 3000000001;
  window.collectionStore.userCollections = [];
  return true;
};
const rec = (name) => (...args) => { calls.push([name, ...args]); };
const recAsync = (name) => async (...args) => { calls.push([name, ...args]); };
window.SteamClient = {
  Apps: {
    AddShortcut: async (...args) => {
      calls.push(["AddShortcut", ...args]);
      return addShortcutResult !== undefined ? addShortcutResult : nextAppId++;
    },
    RemoveShortcut: recAsync("RemoveShortcut"),
    SetShortcutName: rec("SetShortcutName"),
    SetShortcutStartDir: rec("SetShortcutStartDir"),
    SetShortcutLaunchOptions: rec("SetShortcutLaunchOptions"),
    SpecifyCompatTool: rec("SpecifyCompatTool"),
    SetThirdPartyControllerConfiguration: rec("SetThirdPartyControllerConfiguration"),
    ClearCustomArtworkForApp: recAsync("ClearCustomArtworkForApp"),
    SetCustomArtworkForApp: recAsync("SetCustomArtworkForApp"),
    SetShortcutIcon: rec("SetShortcutIcon"),
  },
  Installs: {
    GetInstallManagerInfo: async () => installInfo,
    CancelInstall: rec("CancelInstall"),
    SetInstallFolder: rec("SetInstallFolder"),
    ContinueInstall: rec("ContinueInstall"),
  },
  URL: {
    ExecuteSteamURL: (url) => { calls.push(["ExecuteSteamURL", url]); if (onInstallUrl) onInstallUrl(url); },
  },
};
window.appStore = {
  get allApps() { return library; },
  GetAppOverviewByAppID: (id) => overviews[id],
};
window.appDetailsStore = {
  RequestAppDetails: async (id) => { calls.push(["RequestAppDetails", id]); },
  GetAppDetails: (id) => details[id],
};
window.collectionStore = {
  userCollections: [],
  NewUnsavedCollection: (name, filter, apps) => {
    calls.push(["NewUnsavedCollection", name, filter === undefined, apps.map((a) => a.appid)]);
    return {displayName: name};
  },
  SaveCollection: async (c) => { calls.push(["SaveCollection", c.displayName]); },
};
window.makeCollection = (name) => {
  const c = {
    displayName: name,
    AsDragDropCollection: () => ({ AddApps: (apps) => calls.push(["AddApps", name, apps.map((a) => a.appid)]) }),
    Save: async () => { calls.push(["Save", name]); },
  };
  collectionStore.userCollections.push(c);
  return true;
};
reset();
</script></body></html>
)HTML";

std::optional<fs::path> chromium_binary() {
    for (const char* p : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium-headless-shell/chromium-headless-shell"}) {
        if (fs::exists(p)) return fs::path(p);
    }
    return std::nullopt;
}

class Chromium {
public:
    static std::unique_ptr<Chromium> start(std::string& why) {
        auto binary = chromium_binary();
        if (!binary) {
            why = "chromium-headless-shell is not installed (scripts/install-deps installs it)";
            return nullptr;
        }
        auto c = std::unique_ptr<Chromium>(new Chromium());
        const fs::path page = c->dir_.path() / "client.html";
        std::ofstream(page) << kStubPage;
        const fs::path profile = c->dir_.path() / "profile";
        qf::process::Command cmd{binary->string(),
                                 {"--no-sandbox", "--headless", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--log-level=3", "--remote-debugging-port=0",
                                  "--user-data-dir=" + profile.string(), "file://" + page.string()}};
        auto child = qf::process::Child::spawn(cmd, false, false);
        if (!child) {
            why = "chromium did not start: " + child.error().to_string();
            return nullptr;
        }
        c->child_.emplace(std::move(*child));
        const fs::path port_file = profile / "DevToolsActivePort";
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(port_file);
            std::string port;
            if (in && std::getline(in, port) && !port.empty()) {
                cef::testing::set_endpoint("127.0.0.1:" + port);
                // Wait until the page has loaded and its context answers.
                for (int j = 0; j < 100; ++j) {
                    auto r = cef::run("typeof window.reset === 'function'");
                    if (r && *r == json(true)) return c;
                    std::this_thread::sleep_for(100ms);
                }
                why = "the stub page did not load";
                return nullptr;
            }
            std::this_thread::sleep_for(100ms);
        }
        why = "chromium wrote no DevToolsActivePort";
        return nullptr;
    }
    ~Chromium() {
        cef::testing::set_endpoint(std::nullopt);
        if (child_) {
            ::kill(child_->pid(), SIGTERM);
            (void)child_->wait();
        }
    }

private:
    Chromium() : dir_("qf-chromium") {}
    qf::TempDir dir_;
    std::optional<qf::process::Child> child_;
};

class LiveRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { browser_ = Chromium::start(why_); }
    static void TearDownTestSuite() { browser_.reset(); }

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
        editor.launch_options = "-windowed";
        game.shortcut_configs = {{"main", main}, {"editor", editor}};
        target.install_dir = games.path() / "Game";
        target.steam_root = steam.root();
        target.lang = "en";
        fs::create_directories(target.install_dir);
        qf::testkit::write_text(target.install_dir / ".media" / "capsule.png", "C");
        state.started = std::chrono::system_clock::now();
        state.ru_flag = false;
        side.client_running = [] { return true; };
        side.debugger_answers = [] { return cef::available(); };
    }
    static json eval(const std::string& expression) {
        auto r = cef::run(expression);
        EXPECT_TRUE(r.has_value()) << expression << ": " << r.error().to_string();
        return r ? *r : json();
    }
    std::uint32_t computed(std::string_view exe, std::string_view name) {
        return appid::calculate_appid((target.install_dir / exe).native(), name);
    }
    std::vector<json> calls_named(const std::string& name) {
        std::vector<json> out;
        for (const auto& c : eval("calls"))
            if (c[0] == name) out.push_back(c);
        return out;
    }

    static inline std::unique_ptr<Chromium> browser_;
    static inline std::string why_;
};

}  // namespace

TEST_F(LiveRoad, RegistersRelocatesRewritesAndDressesThroughTheClient) {
    const std::uint32_t old_main = computed("game.exe", "Game");
    qf::testkit::write_text(steam.compatdata(old_main) / "pfx" / "user.reg", "reg");
    eval("overviews[3000000001] = {appid: 3000000001}; overviews[3000000002] = {appid: 3000000002}; true");

    const auto out = run_steam_integration(game, target, state, side, nullptr);
    const std::uint32_t main_id = 3000000001U, editor_id = 3000000002U;
    EXPECT_EQ(out.app_ids, (std::vector<std::uint32_t>{main_id, editor_id}));

    // Both registered with the compatibility tool.
    auto added = calls_named("AddShortcut");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0][1], "Game");
    EXPECT_EQ(added[0][2], (target.install_dir / "game.exe").native());
    EXPECT_EQ(calls_named("SpecifyCompatTool").size(), 2u);
    EXPECT_TRUE(log.contains(kLogTarget, qf::log::Level::Info,
                             fmt::format("  main: Steam added the shortcut live, appid {} → {}", old_main, main_id)));

    // The owner's prefix followed its new id; the member points at it, in
    // the client as in the record.
    EXPECT_TRUE(fs::exists(steam.compatdata(main_id) / "pfx" / "user.reg"));
    const std::string expected = fmt::format("STEAM_COMPAT_DATA_PATH=\"{}/steamapps/compatdata/{}\" %command% -windowed",
                                             steam.root().native(), main_id);
    EXPECT_EQ(out.shortcuts[1].launch_options, expected);
    auto set = calls_named("SetShortcutLaunchOptions");
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.back(), json::array({"SetShortcutLaunchOptions", editor_id, expected}));

    // Dressed once through the client, art files under the new ids, no file entry.
    EXPECT_EQ(calls_named("SetCustomArtworkForApp").size(), 2u);
    EXPECT_EQ(calls_named("NewUnsavedCollection").size(), 2u);
    for (const auto& w : state.warnings) EXPECT_EQ(w.find("main: "), std::string::npos) << w;
    EXPECT_TRUE(fs::exists(steam.grid_dir(1001) / (std::to_string(main_id) + ".png")));
    EXPECT_FALSE(fs::exists(steam.shortcuts_vdf(1001)));
    const std::string cfg = qf::testkit::read_text(steam.config_vdf());
    EXPECT_NE(cfg.find("\"" + std::to_string(main_id) + "\""), std::string::npos);
    EXPECT_NE(qf::testkit::read_text(steam.collections_file(1001)).find(std::to_string(editor_id)), std::string::npos);
}

TEST_F(LiveRoad, RefusedShortcutsGoIntoTheFileWithTheirComputedIds) {
    eval("addShortcutResult = 0; true");
    const auto out = run_steam_integration(game, target, state, side, nullptr);
    const std::uint32_t main_id = computed("game.exe", "Game");
    EXPECT_EQ(out.app_ids, (std::vector<std::uint32_t>{main_id, computed("edit.exe", "Editor")}));
    ASSERT_GE(state.warnings.size(), 2u);
    EXPECT_TRUE(state.warnings[0].starts_with("main: через отладчик не вышло (")) << state.warnings[0];
    auto root = vdf_binary::read_file(steam.shortcuts_vdf(1001));
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)["shortcuts"].dict()->size(), 2u);
    // The member keeps the computed owner's prefix path.
    EXPECT_NE(out.shortcuts[1].launch_options.find("compatdata/" + std::to_string(main_id)), std::string::npos);
}

TEST_F(LiveRoad, SilentDebuggerMeansTheFileRoad) {
    side.debugger_answers = [] { return false; };
    run_steam_integration(game, target, state, side, nullptr);
    EXPECT_TRUE(calls_named("AddShortcut").empty());
    EXPECT_TRUE(fs::exists(steam.shortcuts_vdf(1001)));
}
