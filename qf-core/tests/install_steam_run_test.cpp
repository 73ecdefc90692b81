// Whole runs from preflight to done with the real stand-down (over a scripted
// Steam), the Steam integration on a fake Steam root, the install record and
// a real SQLite library; the runtime steps and plugins are recording fakes.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/install.hpp"
#include "qf/core/install_records.hpp"
#include "qf/core/resume.hpp"
#include "qf/core/standdown.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
namespace sc = qf::library::sidecar;
using namespace qf::core::install;
using namespace qf::core::steam::process;
using namespace std::chrono_literals;
using qf::core::CoreError;
using qf::log::Level;
using qf::source::modular_run::ModularRun;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

namespace {

// Runs the install pipeline from end to end against a scripted client, checking its events,
// install record, library rows and Steam restarts. The fixture builds a one-module package, and
// its pipeline helper wires the fakes to the real stand-down and the later phases. Every command
// goes through a runner that writes into one shared World, so the stand-down and the later phases
// see the same client state and the tests can count what was started. Dropping a pipeline can
// itself start Steam, so some tests scope it in a block and count again afterwards.
class QuietSteam final : public SteamPort {
public:
    bool debugger_answers() override { return false; }
    void forget_answer() override {}
    std::expected<void, std::string> install_app(std::uint32_t) override { return {}; }
    std::optional<qf::core::steam::app::AppState> app_state(const fs::path&, std::uint32_t) override {
        return std::nullopt;
    }
};

// Each step succeeds and does nothing, so a run passes through the runtime phases without touching
// a Proton or a prefix.
class NoRuntime final : public RuntimeSteps {
public:
    std::vector<std::string> list_installed(const fs::path&) override { return {}; }
    bool is_installed(const std::string&, const fs::path&) override { return false; }
    std::expected<std::string, CoreError> install_bundled(const fs::path&, const fs::path&) override {
        return std::string();
    }
    std::expected<void, CoreError> run_operations(const InstallTarget&, int, const std::optional<fs::path>&, bool,
                                                  std::vector<std::string>&, const ProgressSender*) override {
        return {};
    }
    // Success holding an empty optional: the step went well but there is no prepared Proton, which
    // fits the "native" runtime the fixture sets.
    std::expected<std::optional<PreparedProton>, CoreError> run_proton_acquire(const GameInfo&, const InstallTarget&,
                                                                               const std::optional<std::string>&,
                                                                               std::vector<std::string>&,
                                                                               const ProgressSender*) override {
        return std::optional<PreparedProton>{};
    }
    void run_prefix_setup(std::size_t, const InstallTarget&, const PreparedProton&, std::vector<std::string>&,
                          const ProgressSender*) override {}
    void run_reg_import(const InstallTarget&, const PreparedProton&, std::vector<std::string>&,
                        const ProgressSender*) override {}
};

class Plugins final : public PluginPhaseRunner {
public:
    // The one phase that is to fail. Left empty it equals no phase, so every phase succeeds.
    std::optional<qf::config::PluginPhase> fail_at;
    std::expected<void, CoreError> run_phase(qf::config::PluginPhase phase, const PluginValues&,
                                             const std::function<void(PluginMessage)>&) override {
        if (fail_at == phase) return std::unexpected(CoreError::plugin_failed("p1", "boom"));
        return {};
    }
};

// Steam as the commands see it: running until asked to shut down.
struct World {
    // Commands in the order they were issued. Detached starts carry a leading "&", so "&steam"
    // counts launches and does not match "steam -shutdown".
    std::vector<std::string> calls;
    bool running = true;
    // The time the runner reports, moved only by the runner itself. It is separate from the
    // fixture's clock, which supplies the install dates.
    std::chrono::steady_clock::time_point now{};
};
class ScriptRunner final : public CommandRunner {
public:
    explicit ScriptRunner(std::shared_ptr<World> w) : w_(std::move(w)) {}
    // Answers by the exact command text, so a change in how a command is put together falls
    // through to the failing answer at the end.
    qf::IoResult<CommandOutput> run(const std::string& program, const std::vector<std::string>& args) override {
        const std::string cmd = describe(program, args);
        w_->calls.push_back(cmd);
        // The command succeeds in both states; only the output tells whether a client runs.
        if (cmd == "pgrep -a -x steam") return CommandOutput{w_->running ? "7 /usr/bin/steam\n" : "", true};
        if (cmd == "steam -shutdown") {
            w_->running = false;
            // Shutting down costs 1200 ms of scripted time, which is where the "exited after 1.2s"
            // log line gets its figure.
            w_->now += 1200ms;
            return CommandOutput{"", true};
        }
        // Steam is found as a plain program on the path, which leads to the "started (native)" log
        // line in the wizard test.
        if (cmd == "sh -c command -v steam") return CommandOutput{"/usr/bin/steam\n", true};
        return CommandOutput{"", false};
    }
    qf::IoResult<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
        w_->calls.push_back("&" + describe(program, args));
        return {};
    }
    // Moves the scripted time on instead of blocking, so waiting loops reach their limits without
    // real delay.
    void sleep(std::chrono::nanoseconds d) override { w_->now += d; }
    std::chrono::steady_clock::time_point now() override { return w_->now; }

private:
    // Shared, because each control gets a runner of its own while the client's state has to
    // outlast them all.
    std::shared_ptr<World> w_;
};

// Holds everything a run needs. Tests adjust the target, world, plugins or clock first and then
// call pipeline().
class WholeRun : public ::testing::Test {
protected:
    qf::testkit::FakeSteamRoot steam;
    qf::TempDir tmp{"qf-whole"};
    std::shared_ptr<World> world = std::make_shared<World>();
    std::shared_ptr<Plugins> plugins = std::make_shared<Plugins>();
    // Fixed at 1700000000 seconds, the value the tests expect as the install date and as the date
    // of an appended fix.
    std::shared_ptr<qf::ManualClock> clock =
        std::make_shared<qf::ManualClock>(std::chrono::system_clock::time_point(1700000000s));
    // Empty until SetUp has built and opened the package. A failed assertion there keeps the test
    // body from running, so the tests may dereference it unchecked.
    std::optional<ModularRun> source;
    ProgressSender tx;
    qf::Receiver<InstallProgress> rx;
    GameInfo game;
    InstallTarget target;
    qf::log::CaptureSink log;

    // Builds and opens the package, then describes a game and target that match it. The
    // environment variable is cleared here and again in TearDown, so a value from the caller's
    // shell or another test cannot change a run.
    void SetUp() override {
        ::unsetenv("QF_SKIP_CEF");
        auto [s, r] = qf::make_channel<InstallProgress>();
        tx = std::move(s);
        rx = std::move(r);
        PackageSpec spec;
        spec.game_id = "game";
        spec.expected = {"game.base"};
        ModuleSpec base;
        base.id = "game.base";
        ChunkSpec c;
        c.id = "aa01aa01";
        c.entries = {TarEntry::file("game.base/game.exe", "MZ"), TarEntry::file("game.base/start.sh", "#!/bin/sh\n")};
        base.chunks = {c};
        spec.modules = {base};
        auto b = qf::testkit::build_package(spec, tmp.path() / "pkg");
        ASSERT_TRUE(b) << b.error().to_string();
        auto opened = ModularRun::open(b->head);
        ASSERT_TRUE(opened) << opened.error().to_string();
        source.emplace(std::move(*opened));

        steam.add_profile(1001);
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(false));
        game.id = "game";
        game.name = "Game";
        game.version = "1.2";
        game.exe = "game.exe";
        game.runtime = "native";
        game.launch_options = "-fast";
        target.install_dir = tmp.path() / "Games" / "game";
        target.lang = "en";
        target.modules = {"game.base"};
        // Must name the chunk id given to the package above; the tests find this list again as the
        // component's chunks in the install record.
        target.module_chunks = {{"game.base", {"aa01aa01"}}};
        target.steam_root = steam.root();
        target.library_db = tmp.path() / "lib" / "library.db";
    }
    void TearDown() override { ::unsetenv("QF_SKIP_CEF"); }

    // The lambdas hold their own share of the world, not the fixture. Each make_control call
    // creates a fresh runner over that same world, so a shutdown through one control is seen by
    // the next.
    SteamSide side() {
        SteamSide s;
        s.client_running = [w = world] { return w->running; };
        s.debugger_answers = [] { return false; };
        s.make_control = [w = world] { return SteamControl(std::make_unique<ScriptRunner>(w), {}, 250ms); };
        s.sync = [] {};
        return s;
    }
    // Takes the clock and world pointers as they are at the call: replacing either afterwards has
    // no effect on a pipeline already made, while changes inside the shared world or plugins still
    // reach it.
    InstallPipeline pipeline() {
        auto sd = std::make_shared<SystemStandDown>(side().make_control);
        return InstallPipeline::empty()
            .with_chunk_verification(ChunkVerification::as_read())
            .with_steam(std::make_shared<QuietSteam>())
            .with_runtime(std::make_shared<NoRuntime>())
            .with_plugin_host(plugins, {{"quality", "high"}})
            .with_stand_down(sd)
            .with_later_phases(std::make_shared<SteamAndRecords>(side()))
            .with_clock(clock);
    }
    // Takes what is waiting without blocking. Events are removed as they are read, so a second
    // call returns only newer ones.
    std::vector<InstallProgress> drain() {
        std::vector<InstallProgress> out;
        while (auto e = rx.try_recv()) out.push_back(std::move(*e));
        return out;
    }
};

// The pipeline lives in an inner block so that the last check runs after its destruction and can
// show that no second start follows.
TEST_F(WholeRun, EventsFromPreflightToDoneWithSteamStoodDownAndStartedAgain) {
    target.close_steam = true;
    target.steam_must_close = true;
    {
        auto p = pipeline();
        auto r = p.run(*source, game, target, &tx);
        ASSERT_TRUE(r) << r.error().to_string();

        // Phases in order; the notes about Steam where they belong.
        std::vector<std::string> seen;
        std::optional<InstallOutcome> finished;
        // Flattens the events into one list so phases and Steam notes can be compared in their
        // relative order. Other notes are passed over.
        for (const auto& e : drain()) {
            if (const auto* ph = std::get_if<progress::PhaseStarted>(&e))
                seen.push_back(std::to_string(static_cast<int>(ph->phase)));
            else if (const auto* n = std::get_if<progress::Note>(&e); n && n->text.find("Steam") != std::string::npos)
                seen.push_back(n->text);
            else if (const auto* f = std::get_if<progress::Finished>(&e))
                finished = f->outcome, seen.push_back("finished");
        }
        // The numbers are enumerator values, not positions: phase 1 is announced before phase 0,
        // and 3 does not occur in this run. Steam is closed before phase 2 and started again
        // before phase 13, so moving either step changes the list.
        EXPECT_EQ(seen, (std::vector<std::string>{"1", "0", "Closing Steam — this can take up to a minute", "2", "4",
                                                  "5", "6", "7", "8", "9", "10", "11", "12", "Starting Steam again",
                                                  "13", "finished"}));
        ASSERT_TRUE(finished);
        EXPECT_EQ(*finished, *r);
        EXPECT_EQ(r->app_ids.size(), 1u);
        EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "[steam] exited after 1.2s"));
        EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "[steam] restarted"));
        EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "&steam"), 1);
        // The debugger marker was left for the next install.
        EXPECT_TRUE(fs::exists(steam.root() / ".cef-enable-remote-debugging"));

        // The record and the library row.
        auto rec = sc::SidecarManifest::read(target.install_dir);
        ASSERT_TRUE(rec) << rec.error().to_string();
        EXPECT_EQ(rec->game.exe, "game.exe");
        EXPECT_EQ(rec->game.proton, "native");
        EXPECT_EQ(rec->install.installed_at, 1700000000);
        EXPECT_EQ(rec->install.launch_options, "-fast");
        ASSERT_EQ(rec->components.size(), 1u);
        EXPECT_EQ(rec->components[0].chunks, std::vector<std::string>{"aa01aa01"});
        ASSERT_EQ(rec->shortcuts.size(), 1u);
        // The outcome, the record and the shortcut must agree on one app id.
        EXPECT_EQ(rec->shortcuts[0].appid, r->app_ids[0]);
        auto lib = qf::library::db::GameLibrary::open(*target.library_db);
        ASSERT_TRUE(lib);
        auto row = lib->get_game("game");
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->installdir, target.install_dir.native());
        // A native game is written as "native" in the record but leaves the library's runtime
        // column empty.
        EXPECT_EQ((*row)->runtime, std::nullopt);
        // These are the values handed to the plugin host in pipeline(), stored with the game.
        EXPECT_EQ(lib->settings("game").value(),
                  (std::vector<std::pair<std::string, std::string>>{{"quality", "high"}}));
        EXPECT_FALSE(fs::exists(target.install_dir / ".quenfax" / "partial.toml"));
    }
    // The ticket was used once: dropping the pipeline starts nothing more.
    EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "&steam"), 1);
}

// No asker is set, so nobody can answer when the client refuses to close, and the run has to end
// with the SteamRunning error before unpacking.
TEST_F(WholeRun, AnsweringAbortWithoutCancelFlagEndsAsSteamRunning) {
    target.close_steam = true;
    target.steam_must_close = true;
    world->running = true;
    // A client that never exits.
    class Stubborn final : public CommandRunner {
    public:
        // Shutdown is acknowledged like any other command but changes nothing; pgrep goes on
        // listing the client.
        qf::IoResult<CommandOutput> run(const std::string& p, const std::vector<std::string>& a) override {
            return CommandOutput{describe(p, a) == "pgrep -a -x steam" ? "7 steam\n" : "", true};
        }
        qf::IoResult<void> spawn_detached(const std::string&, const std::vector<std::string>&) override { return {}; }
        // Advancing its own time lets the wait for the client run out at once instead of taking
        // the real time.
        void sleep(std::chrono::nanoseconds d) override { now_ += d; }
        std::chrono::steady_clock::time_point now() override { return now_; }
        std::chrono::steady_clock::time_point now_{};
    };
    // Set after pipeline() has set its own, so this stand-down takes the place of the scripted
    // one.
    auto p = pipeline().with_stand_down(std::make_shared<SystemStandDown>(
        [] { return SteamControl(std::make_unique<Stubborn>(), {}, 250ms); }));
    auto r = p.run(*source, game, target, &tx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::SteamRunning>());
    EXPECT_FALSE(fs::exists(target.install_dir / "game.exe"));  // nothing was unpacked
}

// A fix adds to the earlier record and leaves the rest alone: version 1.0, "proton_8" and "-old"
// stay although this run's game says 1.2, "native" and "-fast". Of the two modules, game.base is
// already among the fixes and keeps its date 20, so only game.fix is appended, making 2 + 1 = 3.
TEST_F(WholeRun, FixInstallAppendsToTheRecordAndLibraryFailureIsOnlyAWarning) {
    sc::SidecarManifest old;
    old.schema_version = 1;
    old.game = {"game", "Game", "1.0", "game.exe", "proton_8"};
    old.fixes = {{"a", 10}, {"game.base", 20}};
    old.install.launch_options = "-old";
    ASSERT_TRUE(old.write(target.install_dir));
    target.is_fix = true;
    target.modules = {"game.base", "game.fix"};
    target.library_db = tmp.path() / "not-a-folder" / "library.db";
    // A plain file where the database's folder should be makes opening the library fail, while the
    // install itself can go on.
    qf::testkit::write_text(tmp.path() / "not-a-folder", "file");
    world->running = false;

    auto p = pipeline();
    auto r = p.run(*source, game, target, &tx);
    ASSERT_TRUE(r) << r.error().to_string();
    auto rec = sc::SidecarManifest::read(target.install_dir);
    ASSERT_TRUE(rec);
    sc::SidecarManifest expected = old;
    expected.fixes.push_back({"game.fix", 1700000000});
    EXPECT_EQ(*rec, expected);
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "[sidecar] fix appended to game game: 3 fix(es) in total"));
    ASSERT_FALSE(r->warnings.empty());
    EXPECT_TRUE(r->warnings.back().starts_with("The game could not be recorded in the library: open failed: "))
        << r->warnings.back();
    EXPECT_TRUE(log.contains(kLogTarget, Level::Warn, "[library] open failed: "));
}

// A run into a folder where an earlier install of the same game left modules
// this run does not install: their files stay, so the record and the
// library's components keep them, with the version and chunks they were
// installed with; a module this run installs again is listed once, as this
// run wrote it; another game's record hands nothing on.
TEST_F(WholeRun, EarlierModulesWhoseFilesStayAreKeptInTheRecordAndTheLibrary) {
    struct Case {
        const char* name;
        const char* earlier_game;  // nullptr: no earlier record
        std::vector<sc::SidecarComponent> earlier;
        std::vector<sc::SidecarComponent> recorded;
    };
    // What this run writes for its own module: the version from the fixture's game and the chunks
    // from the target's module_chunks.
    const sc::SidecarComponent base_now{"game.base", "1.2", {"aa01aa01"}};
    const sc::SidecarComponent extra{"game.extra", "1.0", {"bb02bb02"}};
    // Has no chunks, which must not cause it to be dropped from the record.
    const sc::SidecarComponent lang{"game.de", "1.1", {}};
    const Case cases[] = {
        {"no earlier record", nullptr, {}, {base_now}},
        {"earlier extras kept after this run's modules",
         "game",
         {{"game.base", "1.0", {"old"}}, extra, lang, extra},
         {base_now, extra, lang}},
        {"another game's record", "other", {{"other.base", "1.0", {}}, extra}, {base_now}},
    };
    world->running = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the install folder and the library's folder go, so no record or row from the
        // previous case can reach the next. Removing a folder that does not exist is no error.
        fs::remove_all(target.install_dir);
        fs::remove_all(target.library_db->parent_path());
        if (c.earlier_game) {
            sc::SidecarManifest old;
            old.schema_version = 1;
            old.game = {c.earlier_game, "Earlier", "1.0", "game.exe", "native"};
            old.components = c.earlier;
            ASSERT_TRUE(old.write(target.install_dir));
        }
        auto p = pipeline();
        auto r = p.run(*source, game, target, nullptr);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->modules, target.modules) << "the outcome names what this run installed";

        auto rec = sc::SidecarManifest::read(target.install_dir);
        ASSERT_TRUE(rec) << rec.error().to_string();
        EXPECT_EQ(rec->game.id, "game");
        EXPECT_EQ(rec->components, c.recorded);

        auto lib = qf::library::db::GameLibrary::open(*target.library_db);
        ASSERT_TRUE(lib);
        auto listed = lib->list_components("game");
        ASSERT_TRUE(listed);
        // Compared as sets of id and version, since the order of the library's rows is not part of
        // the rule; the record above is compared in order and with its chunks.
        std::set<std::pair<std::string, std::string>> in_library, expected;
        for (const auto& row : *listed) in_library.emplace(row.component_id, row.version);
        for (const auto& comp : c.recorded) expected.emplace(comp.id, comp.version);
        EXPECT_EQ(in_library, expected);
    }
}

// The plugin fails after the record is written but before Steam is started again. Inside the block
// no start has happened yet; destroying the pipeline then performs it, so a failed run does not
// leave the user's client closed.
TEST_F(WholeRun, FailingPostAllPluginKeepsRecordAndLedgerAndRestartsSteamOnDrop) {
    target.close_steam = true;
    target.steam_must_close = true;
    plugins->fail_at = qf::config::PluginPhase::PostAll;
    {
        auto p = pipeline();
        auto r = p.run(*source, game, target, &tx);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<CoreError::PluginFailed>());
        EXPECT_TRUE(fs::exists(sc::SidecarManifest::path_in(target.install_dir)));
        for (const auto& e : drain())
            if (const auto* ph = std::get_if<progress::PhaseStarted>(&e)) {
                // A failed run must not announce completion, even though its record is already on
                // disk.
                EXPECT_NE(ph->phase, InstallPhase::Done);
            }
        EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "&steam"), 0);
    }
    EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "&steam"), 1);
}

// Here the client was not running beforehand, so the start comes from start_steam and not from a
// stand-down that owes a restart.
TEST_F(WholeRun, WizardRunStartsSteamOnceItWroteAShortcut) {
    world->running = false;
    auto p = pipeline();
    p.start_steam = true;
    auto r = p.run(*source, game, target, &tx);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "&steam"), 1);
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "[steam] started (native)"));

    // Without a Steam root no app id is written and nothing is started.
    world->calls.clear();
    target.steam_root.reset();
    auto q = pipeline();
    q.start_steam = true;
    ASSERT_TRUE(q.run(*source, game, target, nullptr));
    EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "&steam"), 0);
}

// A time of -5000 seconds is stored as 0, not as a negative number, in both the record and the
// library.
TEST_F(WholeRun, ClockBefore1970RecordsZero) {
    // Has to come before pipeline(), which hands the current clock pointer to the run.
    clock = std::make_shared<qf::ManualClock>(std::chrono::system_clock::time_point(-5000s));
    world->running = false;
    auto p = pipeline();
    ASSERT_TRUE(p.run(*source, game, target, nullptr));
    EXPECT_EQ(sc::SidecarManifest::read(target.install_dir)->install.installed_at, 0);
    auto lib = qf::library::db::GameLibrary::open(*target.library_db);
    EXPECT_EQ((*lib->get_game("game"))->installed_at, 0);
}

}  // namespace
