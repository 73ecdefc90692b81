// The run frame and the phases up to post_prefix_setup, with call-recording
// fakes for Steam, the runtime environment, the stand-down and the plugins.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/install.hpp"
#include "qf/core/resume.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using namespace qf::core::install;
using namespace std::chrono_literals;
using qf::core::CoreError;
using qf::source::modular_run::ModularRun;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

namespace {

// One log shared by the Steam, runtime, stand-down and plugin fakes, so a test can check the order
// of calls across them and not just within one.
struct Calls {
    std::vector<std::string> log;
    void add(std::string s) { log.push_back(std::move(s)); }
    // Matches a whole entry. "runtime.acquire" does not match "runtime.acquire GE-Proton9", and
    // "runtime.operations 1" does not match the form with " prefix", which matters for the tests
    // that expect a call to be absent.
    bool has(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

// Steam as the pipeline sees it. With nothing set, the debugger does not answer and the app's
// state is unknown; `state` lets a test supply one for each poll.
class FakeSteam final : public SteamPort {
public:
    explicit FakeSteam(Calls& c) : calls(c) {}
    Calls& calls;
    bool answers = false;
    std::function<std::optional<qf::core::steam::app::AppState>()> state;
    bool debugger_answers() override {
        calls.add("steam.debugger");
        return answers;
    }
    void forget_answer() override { calls.add("steam.forget"); }
    // Accepting the request says nothing about the app arriving. That is decided by
    // FakeRuntime::appears, so a test can have a request that succeeds and an install that never
    // ends.
    std::expected<void, std::string> install_app(std::uint32_t id) override {
        calls.add("steam.install_app " + std::to_string(id));
        return {};
    }
    std::optional<qf::core::steam::app::AppState> app_state(const fs::path&, std::uint32_t) override {
        calls.add("steam.state");
        return state ? state() : std::nullopt;
    }
};

// Records the runtime steps and does none of them. An empty `prepared` stands for a run without a
// Proton prefix, which the pipeline answers by leaving out the prefix and registry steps.
class FakeRuntime final : public RuntimeSteps {
public:
    explicit FakeRuntime(Calls& c) : calls(c) {}
    Calls& calls;
    std::vector<std::string> installed;
    std::function<bool()> appears;  // is_installed
    std::optional<PreparedProton> prepared;
    std::vector<std::string> list_installed(const fs::path&) override {
        calls.add("runtime.list");
        return installed;
    }
    bool is_installed(const std::string& name, const fs::path&) override {
        calls.add("runtime.find " + name);
        // An unset `appears` means the runtime is never found. A set one is called at each look,
        // so it can count the looks and turn true after some number of them.
        return appears && appears();
    }
    std::expected<std::string, CoreError> install_bundled(const fs::path& folder, const fs::path&) override {
        calls.add("runtime.install_bundled " + folder.filename().string());
        return std::string("GE-Proton9");
    }
    std::expected<void, CoreError> run_operations(const InstallTarget&, int stage, const std::optional<fs::path>& prefix,
                                                  bool, std::vector<std::string>&, const ProgressSender*) override {
        // The suffix shows whether a prefix path was handed over; stage 1 runs with or without
        // one.
        calls.add("runtime.operations " + std::to_string(stage) + (prefix ? " prefix" : ""));
        return {};
    }
    std::expected<std::optional<PreparedProton>, CoreError> run_proton_acquire(const GameInfo&, const InstallTarget&,
                                                                               const std::optional<std::string>& choice,
                                                                               std::vector<std::string>&,
                                                                               const ProgressSender*) override {
        // The name the user chose is added to the entry, so a test can see that the answer
        // travelled from the question to this step.
        calls.add("runtime.acquire" + (choice ? " " + *choice : std::string()));
        return prepared;
    }
    void run_prefix_setup(std::size_t n, const InstallTarget&, const PreparedProton&, std::vector<std::string>&,
                          const ProgressSender*) override {
        calls.add("runtime.prefix_setup " + std::to_string(n));
    }
    void run_reg_import(const InstallTarget&, const PreparedProton&, std::vector<std::string>&,
                        const ProgressSender*) override {
        calls.add("runtime.reg_import");
    }
};

class FakeStandDown final : public SteamStandDown {
public:
    explicit FakeStandDown(Calls& c) : calls(c) {}
    Calls& calls;
    std::optional<qf::core::steam::process::RestartTicket> stand_down(InstallPipeline&, bool, std::vector<std::string>&,
                                                                      const ProgressSender* progress) override {
        calls.add("stand_down");
        // The phase is announced by the stand-down itself and not by the pipeline, so the fake has
        // to send it for the phase list to be complete.
        emit(progress, progress::PhaseStarted{InstallPhase::SteamShutdown});
        return qf::core::steam::process::RestartTicket{};
    }
};

// Plays the plugin host at each plugin point. The order inside run_phase is the hook, the log
// entry, one message, then the failure if this phase is the chosen one.
class FakePlugins final : public PluginPhaseRunner {
public:
    explicit FakePlugins(Calls& c) : calls(c) {}
    Calls& calls;
    std::optional<qf::config::PluginPhase> fail_at;
    std::function<void(qf::config::PluginPhase)> during;  // runs inside each phase
    std::expected<void, CoreError> run_phase(qf::config::PluginPhase phase, const PluginValues& values,
                                             const std::function<void(PluginMessage)>& on_message) override {
        // Runs before the call is logged, in the middle of the pipeline's run. Tests use it to
        // look at the disk or to raise the cancel flag at a known point.
        if (during) during(phase);
        // Writes the value of "k" into the entry, which proves that the values given to
        // with_plugin_host reach the plugins: the entries end in "v".
        calls.add(std::string("plugins ") + std::string(qf::config::word(phase)) + " " +
                  (values.contains("k") ? values.at("k") : ""));
        on_message(PluginMessage{"p1", "hello", "info"});
        // An unset fail_at equals no phase. The message above has already gone out, so a failing
        // phase still reports its status.
        if (fail_at == phase) return std::unexpected(CoreError::plugin_failed("p1", "boom"));
        return {};
    }
};

// Gives prepared answers in order and keeps the questions. When the answers run out it aborts, so
// a pipeline that asks once too often ends instead of looping.
class Answers final : public Asker {
public:
    explicit Answers(std::vector<Resolution> a) : answers_(std::move(a)) {}
    Resolution ask(Interruption q) override {
        asked.push_back(std::move(q));
        if (answers_.empty()) return answer::Abort{};
        Resolution r = answers_.front();
        answers_.erase(answers_.begin());
        return r;
    }
    std::vector<Interruption> asked;

private:
    std::vector<Resolution> answers_;
};

// The common ground of the run tests: a two-module package opened as the source, a target that is
// not on disk yet, the recording fakes and a progress channel. Tests change spec, game or target
// and then build a pipeline.
class Run : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-run"};
    // Declared before the fakes, which bind a reference to it while the members are being
    // initialised.
    Calls calls;
    std::shared_ptr<FakeSteam> steam = std::make_shared<FakeSteam>(calls);
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>(calls);
    std::shared_ptr<FakePlugins> plugins = std::make_shared<FakePlugins>(calls);
    // Time passes only as far as the code under test moves it, so minutes of waiting for Steam
    // cost a test nothing.
    std::shared_ptr<qf::ManualClock> clock = std::make_shared<qf::ManualClock>();
    std::optional<ModularRun> source;
    ProgressSender tx;
    qf::Receiver<InstallProgress> rx;
    GameInfo game;
    InstallTarget target;
    PackageSpec spec;

    void SetUp() override {
        auto [s, r] = qf::make_channel<InstallProgress>();
        tx = std::move(s);
        rx = std::move(r);
        spec.game_id = "game";
        // The same ids as the two modules below, so the package is complete as far as its own list
        // goes.
        spec.expected = {"game.base", "game.extra"};
        ModuleSpec base;
        base.id = "game.base";
        ChunkSpec c;
        c.id = "aa01aa01";
        // Paths inside a chunk begin with the module's id, which gives each module a folder of its
        // own before it is placed. Both modules bring a .meta/game.toml with different bytes, so a
        // test can tell whose copy won.
        c.entries = {TarEntry::file("game.base/game.exe", "exe"), TarEntry::file("game.base/.meta/game.toml", "x")};
        base.chunks = {c};
        ModuleSpec extra;
        extra.id = "game.extra";
        extra.type = "patch";
        ChunkSpec e;
        e.id = "bb02bb02";
        e.entries = {TarEntry::file("game.extra/dlc/pack.dat", "dlc"),
                     TarEntry::file("game.extra/.meta/game.toml", "from extra")};
        extra.chunks = {e};
        spec.modules = {base, extra};
        // open_package asserts inside a helper, which returns from that helper alone; this wrapper
        // makes the failure stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(open_package("pkg"));

        game.id = "game";
        game.name = "Game";
        game.runtime = "Proton 9.0";
        target.install_dir = tmp.path() / "Games" / "game";
        target.lang = "en";
        target.modules = {"game.base", "game.extra"};
        // The extra module goes below "addons", while the base, having no entry here, goes into
        // the root.
        target.install_subpaths = {{"game.extra", "addons"}};
    }

    // Builds the package described by spec under folder and opens it as the source.
    void open_package(const std::string& folder) {
        // A test that changes spec has to call this again with a new folder name, because SetUp
        // has already built and opened the unchanged package.
        auto b = qf::testkit::build_package(spec, tmp.path() / folder);
        ASSERT_TRUE(b) << b.error().to_string();
        auto opened = ModularRun::open(b->head);
        ASSERT_TRUE(opened) << opened.error().to_string();
        // Drops the source opened before, so the next run reads the new package.
        source.emplace(std::move(*opened));
    }

    InstallPipeline pipeline() {
        // No asker and no stand-down are set. The tests that need them chain them on, and the
        // others so cover a run with nobody to ask.
        return InstallPipeline::empty()
            .with_chunk_verification(ChunkVerification::all_first())
            .with_steam(steam)
            .with_runtime(runtime)
            .with_plugin_host(plugins, {{"k", "v"}})
            .with_clock(clock);
    }

    // Takes what is queued without waiting, and empties the channel: a second call sees just the
    // events sent after the first. A test that needs both phases and notes has to keep the result.
    std::vector<InstallProgress> drain() {
        std::vector<InstallProgress> out;
        while (auto e = rx.try_recv()) out.push_back(std::move(*e));
        return out;
    }
    // Gives the phases in the order they were announced, repeats included, as the enumerators'
    // numbers.
    std::vector<int> phases(const std::vector<InstallProgress>& ev) {
        std::vector<int> out;
        for (const auto& e : ev)
            if (const auto* p = std::get_if<progress::PhaseStarted>(&e)) out.push_back(static_cast<int>(p->phase));
        return out;
    }
};

}  // namespace

TEST_F(Run, PhasesAreAnnouncedInOrderAndModulesPlaced) {
    target.steam_root = tmp.path() / "steam";
    target.close_steam = true;
    target.steam_must_close = true;
    // The game asks for "Proton 9.0" and the folder is called "proton_9". The two have to be
    // matched in a normalised form, or the run would stop to ask.
    runtime->installed = {"proton_9"};
    // Having a prepared Proton is what makes the prefix setup, the prefix passed to stage 1 and
    // the registry import appear in the log below.
    runtime->prepared = PreparedProton{"main", "game.exe", tmp.path() / "pfx", tmp.path() / "proton", tmp.path(), {}};
    auto p = pipeline().with_stand_down(std::make_shared<FakeStandDown>(calls));
    auto r = p.run(*source, game, target, &tx);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->game, "game");
    EXPECT_EQ(r->modules, target.modules);

    auto ev = drain();
    // Announcement order, not numeric order: 0 is the SteamShutdown sent by the stand-down, which
    // comes once the first phase has begun.
    EXPECT_EQ(phases(ev), (std::vector<int>{1, 0, 2, 4, 3, 5, 6, 7, 8, 9}));
    // The whole log is compared, so an extra call fails the test as much as a missing or a
    // misplaced one.
    EXPECT_EQ(calls.log, (std::vector<std::string>{
                             "steam.debugger", "stand_down", "steam.forget", "runtime.list", "plugins pre_install v",
                             "runtime.operations 0", "plugins post_unpack v", "runtime.acquire",
                             "runtime.prefix_setup 0", "runtime.operations 1 prefix", "runtime.reg_import",
                             "plugins post_prefix_setup v", "plugins post_reg_import v"}));
    std::size_t statuses = 0;
    for (const auto& e : ev) statuses += std::holds_alternative<progress::PluginStatus>(e);
    // One message from each of the four plugin points in the log above.
    EXPECT_EQ(statuses, 4u);

    // Placement: the base merged into the root, the extra into its sub-path
    // with its .meta lifted to the root, where the base's copy is kept.
    const fs::path dir = target.install_dir;
    EXPECT_EQ(*qf::testkit::read_file(dir / "game.exe"), "exe");
    EXPECT_EQ(*qf::testkit::read_file(dir / "addons/dlc/pack.dat"), "dlc");
    // "x" is the base's text. The extra's "from extra" was lifted to the same place later and gave
    // way.
    EXPECT_EQ(*qf::testkit::read_file(dir / ".meta/game.toml"), "x");
    EXPECT_FALSE(fs::exists(dir / "addons/.meta"));
    // The folders named by module id are where the chunks are unpacked first; placing the modules
    // empties and removes them.
    EXPECT_FALSE(fs::exists(dir / "game.base"));
    EXPECT_FALSE(fs::exists(dir / "game.extra"));
}

// Checks two conditions apart from each other: no steam_root means no talk with Steam and no check
// of the installed runtimes, and a steam_app means no Proton is acquired.
TEST_F(Run, WithoutSteamRootNothingOfSteamRunsAndSteamAppSkipsTheRuntime) {
    target.steam_app = 4242;
    auto p = pipeline();
    auto r = p.run(*source, game, target, nullptr);  // no channel: same work
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(calls.has("steam.debugger"));
    EXPECT_FALSE(calls.has("runtime.list"));
    EXPECT_FALSE(calls.has("runtime.acquire"));
    // Stage 1 still runs, in the form without a prefix, because there is no Proton to give one.
    EXPECT_TRUE(calls.has("runtime.operations 1"));
    EXPECT_FALSE(calls.has("runtime.reg_import"));
    EXPECT_TRUE(fs::exists(target.install_dir / "game.exe"));
}

TEST_F(Run, EverythingInstalledAnnouncesUnpackWithTwoNotesAndNoVerify) {
    // Everything chosen counts as present, so no chunk is left to check or unpack.
    target.installed_modules = target.modules;
    auto p = pipeline();
    auto r = p.run(*source, game, target, &tx);
    ASSERT_TRUE(r);
    auto ev = drain();
    // Neither 0, as nothing stands Steam down, nor 3, the verification, is announced. The unpack
    // phase is, since its notes explain why nothing happens.
    EXPECT_EQ(phases(ev), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));
    std::vector<std::string> notes;
    for (const auto& e : ev)
        if (const auto* n = std::get_if<progress::Note>(&e)) notes.push_back(n->text);
    EXPECT_EQ(notes, (std::vector<std::string>{"already installed, unpack skipped: game.base, game.extra",
                                               "nothing to unpack — everything chosen is already installed"}));
}

TEST_F(Run, PluginFailureEndsThePointAndTheRun) {
    // The third of the four plugin points, so there is one before it that must have passed and one
    // after it that must not run.
    plugins->fail_at = qf::config::PluginPhase::PostPrefixSetup;
    auto p = pipeline();
    auto r = p.run(*source, game, target, &tx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::PluginFailed>());
    EXPECT_FALSE(calls.has("plugins post_reg_import v"));
    auto ev = drain();
    // The full run ends with 9. Ending with 8 shows that the failing point was announced and the
    // next one was not.
    EXPECT_EQ(phases(ev).back(), 8);
    std::vector<progress::Failed> failed;
    for (const auto& e : ev)
        if (const auto* f = std::get_if<progress::Failed>(&e)) failed.push_back(*f);
    // Exactly one failure event: the layers the error passes through must not each report it
    // again.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], (progress::Failed{"plugin p1 failed: boom", "PLUGIN_FAILED"}));
}

TEST_F(Run, CorruptChunkAnsweredAbortEndsAsPackCorrupt) {
    // A digest of 64 zeros does not match the chunk's bytes, so the second module's chunk is found
    // corrupt while the first one's stays good.
    spec.modules[1].chunks[0].sha256_override = std::string(64, '0');
    ASSERT_NO_FATAL_FAILURE(open_package("pkg-corrupt"));
    auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Abort{}});
    auto p = pipeline().with_asker(asker);
    auto r = p.run(*source, game, target, &tx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::PackCorrupt>()) << r.error().debug();
    EXPECT_TRUE(r.error().to_string().starts_with("chunk bb02bb02 of module game.extra is corrupt"))
        << r.error().to_string();
    // One question for the one bad chunk; the abort is final and is not followed by another.
    ASSERT_EQ(asker->asked.size(), 1u);
    EXPECT_EQ(std::get<question::ChunkCorrupt>(asker->asked[0]).chunk, "bb02bb02");
    std::vector<progress::Failed> failed;
    for (const auto& e : drain())
        if (const auto* f = std::get_if<progress::Failed>(&e)) failed.push_back(*f);
    // The number of failure events is left open here, but the list must not be empty, or the loop
    // below would check nothing.
    ASSERT_FALSE(failed.empty());
    for (const auto& f : failed) EXPECT_EQ(f.code, "PACK_CORRUPT") << f.message;
    // The good module's chunk must not be left behind in its unpacking folder either.
    EXPECT_FALSE(fs::exists(target.install_dir / "game.base" / "game.exe"));
}

// A stop that deletes, once the modules are placed into the game folder:
// every entry the run created goes (the recipe folder and the ledger with
// them), every entry that was there before stays, in both shapes of the
// folder before the run.
TEST_F(Run, CancelAfterPlacementRemovesWhatTheRunWroteOnly) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "the folder held files" : "no folder before");
        // Both rounds use the same target, so the second has to start without what the first one
        // kept.
        fs::remove_all(target.install_dir);
        if (existed) {
            fs::create_directories(target.install_dir / "addons" / "old");
            qf::testkit::write_file(target.install_dir / "mine.txt", "keep");
            // Put inside "addons", the folder the extra module is placed into, so the sweep has to
            // take "addons/dlc" and leave its parent and "old".
            qf::testkit::write_file(target.install_dir / "addons/old/save.dat", "keep");
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto del = std::make_shared<std::atomic<bool>>(true);
        plugins->during = [&](qf::config::PluginPhase phase) {
            // Post-unpack is the first plugin point after the modules are placed. Cancelling there
            // stops the run with its files already mixed with the user's.
            if (phase != qf::config::PluginPhase::PostUnpack) return;
            EXPECT_TRUE(fs::exists(target.install_dir / "game.exe")) << "placed before the stop";
            EXPECT_TRUE(fs::exists(target.install_dir / "addons/dlc/pack.dat"));
            cancel->store(true);
        };
        auto report = std::make_shared<SweepReport>();
        std::optional<CancelSweep> swept;
        // Copies the result out. The optional staying empty would mean the sweep never reported,
        // which the ASSERT below catches before it is read.
        report->done = [&](const CancelSweep& s) { swept = s; };
        auto p = pipeline().with_cancel(cancel).with_delete_on_cancel(del);
        p.sweep_report = report;
        auto r = p.run(*source, game, target, &tx);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<CoreError::Cancelled>()) << r.error().debug();
        EXPECT_EQ(report->start.load(), 1);
        ASSERT_TRUE(swept);
        EXPECT_TRUE(swept->known);
        EXPECT_TRUE(swept->kept.empty());
        // The sum of the placed files: "exe" is 3, the kept .meta/game.toml "x" is 1 and "dlc" is
        // 3. It is a lower bound, since the run's own records are removed as well.
        EXPECT_GE(swept->bytes, 7u) << "game.exe, the recipe and the patch's file";
        // At least game.exe, .meta, .meta/game.toml, addons/dlc and addons/dlc/pack.dat.
        EXPECT_GE(swept->entries, 5u);
        for (const char* gone : {"game.exe", ".meta", "addons/dlc", ".quenfax", "game.base", "game.extra"})
            EXPECT_FALSE(fs::exists(target.install_dir / gone)) << gone;
        if (existed) {
            EXPECT_FALSE(swept->folder_removed);
            EXPECT_EQ(qf::testkit::read_file(target.install_dir / "mine.txt").value_or(""), "keep");
            EXPECT_EQ(qf::testkit::read_file(target.install_dir / "addons/old/save.dat").value_or(""), "keep");
        } else {
            EXPECT_TRUE(swept->folder_removed);
            // With nothing there beforehand the game folder is itself the run's work, so it goes
            // too.
            EXPECT_FALSE(fs::exists(target.install_dir));
        }
        (void)drain();
    }
}

// What the caller saw before it wrote anything is what counts: an entry
// written between the caller's look and the run (the recipe) is the run's.
TEST_F(Run, TheCallersLookComesFirst) {
    fs::create_directories(target.install_dir);
    auto report = std::make_shared<SweepReport>();
    // Records the empty folder before the plugin file is written. Had the look come after it, the
    // file would count as the user's and be kept.
    report->look(target.install_dir);
    qf::testkit::write_file(target.install_dir / ".plugins/p/plugin.toml", "[plugin]\n");
    std::optional<CancelSweep> swept;
    report->done = [&](const CancelSweep& s) { swept = s; };
    // Raised before the run starts, and used for both the cancel and the delete setting.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto p = pipeline().with_cancel(cancel).with_delete_on_cancel(cancel);
    p.sweep_report = report;
    EXPECT_FALSE(p.run(*source, game, target, nullptr));
    ASSERT_TRUE(swept);
    EXPECT_FALSE(fs::exists(target.install_dir / ".plugins"));
    EXPECT_FALSE(swept->folder_removed) << "the folder was there before, empty";
    EXPECT_TRUE(fs::is_directory(target.install_dir));
}

TEST_F(Run, CancelBeforePreflightStillSweeps) {
    // Stands for what an earlier, interrupted run left: a module's unpacking folder and a ledger
    // beside it.
    fs::create_directories(target.install_dir / "game.base/x");
    qf::core::resume::Ledger::fresh(target.install_dir, "game", "p", 1).save();
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto del = std::make_shared<std::atomic<bool>>(true);
    qf::log::CaptureSink logs;
    auto p = pipeline().with_cancel(cancel).with_delete_on_cancel(del);
    auto r = p.run(*source, game, target, &tx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::Cancelled>());
    // The run ends before its first phase, so there is no progress event, not even a failure; the
    // result alone carries the cancellation.
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(fs::exists(target.install_dir / "game.base"));
    EXPECT_FALSE(fs::exists(qf::core::resume::ledger_path(target.install_dir)));
    EXPECT_TRUE(logs.contains("qf_core::install", qf::log::Level::Info, "[cancel] removed "));

    // Nothing of ours: the folder and a stranger's file stay, the ledger goes.
    fs::create_directories(target.install_dir);
    qf::testkit::write_file(target.install_dir / "mine.txt", "keep");
    qf::core::resume::Ledger::fresh(target.install_dir, "game", "p", 1).save();
    qf::log::CaptureSink logs2;
    auto q = pipeline().with_cancel(cancel).with_delete_on_cancel(del);
    EXPECT_FALSE(q.run(*source, game, target, nullptr));
    EXPECT_TRUE(fs::exists(target.install_dir / "mine.txt"));
    EXPECT_FALSE(fs::exists(qf::core::resume::ledger_path(target.install_dir)));
    // The ledger was removed, yet the message says nothing was left: the ledger is not counted
    // among the things removed.
    EXPECT_TRUE(logs2.contains("qf_core::install", qf::log::Level::Info, "[cancel] nothing of ours left to remove"));

    // Without delete-on-cancel the ledger stays for a later run.
    qf::core::resume::Ledger::fresh(target.install_dir, "game", "p", 1).save();
    // Has the cancel flag but no delete setting, so stopping keeps the state that a later run
    // needs to resume.
    auto keep = pipeline().with_cancel(cancel);
    EXPECT_FALSE(keep.run(*source, game, target, nullptr));
    EXPECT_TRUE(fs::exists(qf::core::resume::ledger_path(target.install_dir)));
}

// What the sweep cannot remove is named in a warning after the count, and
// kept in the sweep's report. As root a mount inside the module's folder
// stands for it (skipped when mounting is not allowed); an ordinary user
// meets a folder without write permission.
TEST_F(Run, CancelSweepWarnsOfWhatItCouldNotRemove) {
    const fs::path module = target.install_dir / "game.base";
    const fs::path stuck = module / "stuck";
    fs::create_directories(stuck);
    bool mounted = false;
    // Permission bits do not stop root, so root needs another obstacle: a folder with a file
    // system mounted on it cannot be removed.
    if (::geteuid() == 0) {
        mounted = ::mount("qf-busy", stuck.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
        if (!mounted) GTEST_SKIP() << "mounting is not allowed here";
    }
    // Written before the permissions are taken away, as an ordinary user could not create it
    // afterwards. For root it lands in the mounted file system.
    qf::testkit::write_file(stuck / "f.txt", "x");
    // Deleting a file needs write permission on its folder, so f.txt now holds up "stuck", and
    // with it the whole module folder.
    if (!mounted) fs::permissions(stuck, fs::perms(0555));
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto report = std::make_shared<SweepReport>();
    std::optional<CancelSweep> swept;
    report->done = [&](const CancelSweep& s) { swept = s; };
    qf::log::CaptureSink logs;
    auto p = pipeline().with_cancel(cancel).with_delete_on_cancel(cancel);
    p.sweep_report = report;
    auto r = p.run(*source, game, target, nullptr);
    // Undone before the first ASSERT, because a failed one returns at once and would leave the
    // temporary folder impossible to delete.
    if (mounted) ::umount2(stuck.c_str(), MNT_DETACH);
    else fs::permissions(stuck, fs::perms(0755));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::Cancelled>());
    ASSERT_TRUE(swept);
    // One entry for the module's folder as a whole, not one for each thing inside it.
    ASSERT_EQ(swept->kept.size(), 1u);
    EXPECT_TRUE(swept->kept[0].starts_with(module.string() + ": ")) << swept->kept[0];
    const std::string warning = "[cancel] Не удалось удалить " + swept->kept[0];
    EXPECT_TRUE(logs.contains("qf_core::install", qf::log::Level::Warn, warning)) << warning;
    // After the count of what went.
    const auto records = logs.records();
    std::optional<std::size_t> count_at, warning_at;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Either wording of the count will do, as it depends on whether anything could be removed
        // before the sweep got stuck.
        if (records[i].message.find("[cancel] nothing of ours left to remove") != std::string::npos ||
            records[i].message.find("entries removed") != std::string::npos)
            count_at = i;
        if (records[i].message == warning) warning_at = i;
    }
    ASSERT_TRUE(count_at && warning_at);
    // Read in this order, the log gives the total first and then the exception to it.
    EXPECT_LT(*count_at, *warning_at);
}

TEST_F(Run, RuntimeCheckAsksAndActsOnTheAnswer) {
    // Having a Steam root is what switches the runtime check on. The fake lists no runtimes, so
    // the wanted one is missing.
    target.steam_root = tmp.path() / "steam";
    {
        // Retry makes the pipeline look again and, finding nothing new, ask a second time; the
        // second answer names a replacement.
        auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}, answer::Use{"GE-Proton9"}});
        auto p = pipeline().with_asker(asker);
        game.runtime = "  Proton 9.0 ";
        auto r = p.run(*source, game, target, &tx);
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_EQ(asker->asked.size(), 2u);
        const auto& q = std::get<question::RuntimeMissing>(asker->asked[0]);
        // The question shows the name as the package wrote it, while the warning below uses the
        // normalised "proton_9".
        EXPECT_EQ(q.wanted, "Proton 9.0");  // trimmed, not normalised
        EXPECT_TRUE(calls.has("runtime.acquire GE-Proton9"));
        EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(),
                            "рантайм заменён на GE-Proton9 (сборка просила proton_9)"),
                  r->warnings.end());
    }
    {
        // An asker with no answers aborts at the first question, which turns the missing runtime
        // into the run's error.
        auto p = pipeline().with_asker(std::make_shared<Answers>(std::vector<Resolution>{}));
        auto r = p.run(*source, game, target, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "Proton not available: proton_9 is needed, and it is neither on this machine nor in the package.");
    }
}

TEST_F(Run, NobodyToAskLetsSteamFetchTheRuntimeWhenThePrefixIsNeeded) {
    target.steam_root = tmp.path() / "steam";
    // Two shortcuts make the pipeline need the prefix although nobody can be asked, so it requests
    // the runtime from Steam rather than go on without one.
    game.shortcut_configs = {{"main", {}}, {"editor", {}}};
    int finds = 0;
    // The first 20 looks fail and the 21st succeeds. The waiting happens on the manual clock.
    runtime->appears = [&] { return ++finds > 20; };  // about 40 s of waiting
    // 30 of 120 bytes, the 25% in the note below. The state does not change between polls.
    steam->state = [] { return qf::core::steam::app::AppState{qf::core::steam::app::Downloading{30, 120}}; };
    auto p = pipeline();
    auto r = p.run(*source, game, target, &tx);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(calls.has("steam.install_app 2805730"));
    std::vector<std::string> notes;
    for (const auto& e : drain())
        if (const auto* n = std::get_if<progress::Note>(&e)) notes.push_back(n->text);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "proton_9 is not on disk — Steam is installing it, waiting"), notes.end());
    // Many polls see the same 25%, but the note is sent once: it is repeated only when the figure
    // changes.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "Steam is downloading proton_9: 25%"), 1);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "proton_9 installed through Steam"), notes.end());

    // One shortcut and nothing needing the prefix: no fetch.
    calls.log.clear();
    game.shortcut_configs.resize(1);
    auto q = pipeline();
    ASSERT_TRUE(q.run(*source, game, target, nullptr));
    EXPECT_FALSE(calls.has("steam.install_app 2805730"));
}

TEST_F(Run, SteamThatNeverInstallsFailsAfterTheCeiling) {
    auto p = pipeline();
    // Called directly, with neither `appears` nor `state` set: the runtime does not turn up and
    // Steam tells nothing about it.
    auto r = p.fetch_from_steam("proton_9", tmp.path(), "ru", nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::ProtonUnavailable>());
    EXPECT_NE(r.error().to_string().find("Нужен proton_9, а Steam его не поставил."), std::string::npos);
    // Pins the length of the wait: the state is asked for 29 times before giving up. A change of
    // the polling interval or of the ceiling shows here.
    EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), "steam.state"), 29);
    // Without an app id no request is made.
    calls.log.clear();
    // "GE-Proton9" is not an app Steam can install, so the call fails before it looks for the
    // runtime or asks Steam for anything.
    EXPECT_FALSE(p.fetch_from_steam("GE-Proton9", tmp.path(), "en", nullptr));
    EXPECT_TRUE(calls.log.empty());
}

TEST(Questions, DebugFormsAndNoAskerAbortsSilently) {
    EXPECT_EQ(debug(Interruption{question::OutOfSpace{"/home/u/Games/g", 1048576, 73400320}}),
              "OutOfSpace { path: \"/home/u/Games/g\", free: 1048576, needed: 73400320 }");
    EXPECT_EQ(debug(Interruption{question::SteamWontClose{}}), "SteamWontClose");
    // Quotes inside a string are escaped, so the printed form stays unambiguous.
    EXPECT_EQ(debug(Interruption{question::RuntimeMissing{"P \"9\"", {"a", "b"}, qf::core::proton::Ready{}}}),
              "RuntimeMissing { wanted: \"P \\\"9\\\"\", installed: [\"a\", \"b\"], situation: Ready }");
    EXPECT_EQ(debug(Resolution{answer::Use{""}}), "Use(\"\")");
    EXPECT_EQ(debug(Resolution{answer::Alternative{}}), "Alternative");

    qf::log::CaptureSink logs;
    auto p = InstallPipeline::empty();
    // With no asker the answer is Abort, and nothing is logged about it.
    EXPECT_TRUE(std::holds_alternative<answer::Abort>(p.ask(question::SteamWontClose{})));
    EXPECT_TRUE(logs.records().empty());
}

TEST(PackagedPrefix, MatchesOnlyTheKnownPlaces) {
    // The archive counts at the package's root, one folder down, or in a ".prefix" folder below
    // that. A leading "./" is not counted as a level, and another folder's name in place of
    // ".prefix" does not match.
    struct Case {
        const char* path;
        bool hit;
    } cases[] = {{"prefix.tar.gz", true},         {"./m/prefix.tar.gz", true}, {"m/.prefix/prefix.tar.gz", true},
                 {"m/x/prefix.tar.gz", false},    {"a/b/c/prefix.tar.gz", false}, {"m/prefix.tar", false}};
    for (const auto& c : cases) {
        qf::source::ArchiveMap map;
        map.files[c.path] = {};
        EXPECT_EQ(has_packaged_prefix(map), c.hit) << c.path;
        qf::source::ArchiveMap by_chunk;
        // The same path, known this time just from a chunk's file list. Either half of the map has
        // to be enough.
        by_chunk.chunks["c"].files = {c.path};
        EXPECT_EQ(has_packaged_prefix(by_chunk), c.hit) << c.path;
    }
}

TEST(Language, OnlyExactlyEnIsEnglish) {
    EXPECT_FALSE(russian("en"));
    // The comparison is exact: another case or a region suffix falls to Russian, like any other
    // language code.
    EXPECT_TRUE(russian("EN"));
    EXPECT_TRUE(russian("en-US"));
    EXPECT_TRUE(russian("ru"));
    EXPECT_EQ(phase_label(InstallPhase::PostPrefixSetupPlugins), "post_prefix_setup plugins");
}

TEST(MergeInto, ReplacesFilesRefusesEntriesOfTheOtherKindAndNeverFollowsLinks) {
    qf::TempDir tmp{"qf-merge"};
    qf::TempDir outside{"qf-merge-out"};
    const fs::path from = tmp.path() / "from", to = tmp.path() / "to";
    qf::testkit::write_file(from / "a.txt", "new");
    qf::testkit::write_file(from / "linked.txt", "mine");
    qf::testkit::write_file(from / "onto-folder-link", "f");
    qf::testkit::write_file(from / "dangling.txt", "d");
    qf::testkit::write_file(to / "a.txt", "old");
    qf::testkit::write_file(outside.path() / "victim.txt", "victim");
    fs::create_directories(to);
    // From here the destination holds four links: one where nothing goes yet, and a folder link, a
    // file link and a dangling link at places where files will go.
    fs::create_directory_symlink(outside.path(), to / "via");
    fs::create_directory_symlink(outside.path(), to / "onto-folder-link");
    fs::create_symlink(outside.path() / "victim.txt", to / "linked.txt");
    fs::create_symlink(outside.path() / "gone.txt", to / "dangling.txt");
    ASSERT_TRUE(merge_into(from, to, true));
    EXPECT_EQ(*qf::testkit::read_file(to / "a.txt"), "new");
    // A link to a file, to a folder or to nothing, where a file goes, is
    // replaced itself, never written through.
    for (const char* name : {"linked.txt", "dangling.txt", "onto-folder-link"}) {
        EXPECT_FALSE(fs::is_symlink(to / name)) << name;
        EXPECT_FALSE(fs::exists(from / name)) << name;
    }
    EXPECT_EQ(*qf::testkit::read_file(to / "linked.txt"), "mine");
    EXPECT_EQ(*qf::testkit::read_file(outside.path() / "victim.txt"), "victim");
    // Writing through the dangling link would have created this file outside.
    EXPECT_FALSE(fs::exists(outside.path() / "gone.txt"));

    // A folder link where a folder goes is not descended into: the merge
    // fails and names it, nothing lands outside.
    qf::testkit::write_file(from / "via/payload", "p");
    auto through = merge_into(from, to, true);
    ASSERT_FALSE(through);
    EXPECT_TRUE(through.error().is<CoreError::Io>()) << through.error().debug();
    EXPECT_NE(through.error().to_string().find((to / "via").string()), std::string::npos) << through.error().to_string();
    EXPECT_TRUE(fs::exists(from / "via/payload"));
    EXPECT_TRUE(fs::is_symlink(to / "via"));
    EXPECT_FALSE(fs::exists(outside.path() / "payload"));
    // Left in place, it would make each of the merges below fail at the link before reaching what
    // they test.
    fs::remove_all(from / "via");

    // A folder where a file stands, or a file where a folder stands, takes
    // neither's place: the merge fails naming both; without replacement the
    // module's entry yields to what is there.
    qf::testkit::write_file(to / "clash", "file");
    qf::testkit::write_file(to / "folder/kept", "k");
    // The same two clashes with and without replacement. The source entries are made anew and
    // removed in each round, so the rounds do not affect each other.
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replacing" : "keeping");
        qf::testkit::write_file(from / "clash/inner", "x");
        auto folder_over_file = merge_into(from, to, replace);
        if (replace) {
            ASSERT_FALSE(folder_over_file);
            EXPECT_EQ(folder_over_file.error().to_string(),
                      "I/O error: refusing to place the folder " + (from / "clash").string() + " over the file " +
                          (to / "clash").string());
        } else {
            EXPECT_TRUE(folder_over_file) << folder_over_file.error().to_string();
            // Success here means the module's folder was dropped, not that it still waits in the
            // source.
            EXPECT_FALSE(fs::exists(from / "clash"));
        }
        fs::remove_all(from / "clash");
        qf::testkit::write_file(from / "folder", "f");
        auto file_over_folder = merge_into(from, to, replace);
        if (replace) {
            ASSERT_FALSE(file_over_folder);
            EXPECT_EQ(file_over_folder.error().to_string(),
                      "I/O error: refusing to place the file " + (from / "folder").string() + " over the folder " +
                          (to / "folder").string());
        } else {
            EXPECT_TRUE(file_over_folder) << file_over_folder.error().to_string();
            EXPECT_FALSE(fs::exists(from / "folder"));
        }
        fs::remove_all(from / "folder");
        EXPECT_EQ(*qf::testkit::read_file(to / "clash"), "file");
        EXPECT_EQ(*qf::testkit::read_file(to / "folder/kept"), "k");
    }

    // Without replacement a link to a file is kept and the entry dropped.
    qf::testkit::write_file(from / "linked2.txt", "mine");
    fs::create_symlink(outside.path() / "victim.txt", to / "linked2.txt");
    ASSERT_TRUE(merge_into(from, to, false));
    EXPECT_TRUE(fs::is_symlink(to / "linked2.txt"));
    EXPECT_FALSE(fs::exists(from / "linked2.txt"));
    EXPECT_EQ(*qf::testkit::read_file(outside.path() / "victim.txt"), "victim");
}

namespace {

// Marks a file so that nothing replaces it, root included (or, without the
// right to, makes its folder read-only for this user); false when neither
// holds here.
bool make_unreplaceable(const fs::path& file, bool on) {
    // Read-only access is enough, since the flags are read and set through the descriptor and the
    // file's bytes are not touched.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        int flags = 0;
        bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (set) {
            // Changes the one bit and writes the others back as they were read.
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        if (set) return true;
    }
    // Root gets past permission bits, so the fallback below would hold nothing back for it.
    if (::geteuid() == 0) return false;
    // Renaming over a file needs write permission on its folder and not on the file, hence the
    // parent.
    fs::permissions(file.parent_path(), on ? fs::perms(0555) : fs::perms(0755));
    return true;
}

}  // namespace

// Files over files of many folders: each lands with the new bytes and the
// folders it came from go. One that cannot be replaced fails the merge,
// named with what was to go over it, and stays where it waits; the merge
// waits for every rename it started, each time.
TEST(MergeInto, ManyFilesOverFilesLandAndOneThatCannotFailsTheMergeNamingIt) {
    // Repeated because the renames may run side by side, and a merge that returned too early would
    // show only now and then. Even rounds have to succeed, odd ones fail.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        qf::TempDir tmp{"qf-merge-many"};
        const fs::path from = tmp.path() / "from", to = tmp.path() / "to";
        for (int d = 0; d < 8; ++d)
            for (int f = 0; f < 60; ++f) {
                const std::string rel = fmt::format("d{}/f{}.bin", d, f);
                qf::testkit::write_file(from / rel, "new " + rel);
                qf::testkit::write_file(to / rel, "old " + rel);
            }
        const bool failing = round % 2 == 1;
        const fs::path stuck = to / "d5/f30.bin";
        // The skip ends the whole test, but only after round 0 has checked a merge that succeeds.
        if (failing && !make_unreplaceable(stuck, true)) GTEST_SKIP() << "no file here can be made unreplaceable";
        auto r = merge_into(from, to, true);
        if (failing) make_unreplaceable(stuck, false);
        if (!failing) {
            ASSERT_TRUE(r) << r.error().to_string();
            for (int d = 0; d < 8; ++d)
                for (int f = 0; f < 60; ++f) {
                    const std::string rel = fmt::format("d{}/f{}.bin", d, f);
                    EXPECT_EQ(qf::testkit::read_file(to / rel).value_or(""), "new " + rel) << rel;
                }
            EXPECT_FALSE(fs::exists(from / "d0")) << "an emptied folder stays";
            continue;
        }
        ASSERT_FALSE(r);
        // Both paths are in the message: what was to be moved and what it could not replace.
        EXPECT_NE(r.error().to_string().find("cannot move " + (from / "d5/f30.bin").string() + " over " + stuck.string()),
                  std::string::npos)
            << r.error().to_string();
        EXPECT_EQ(qf::testkit::read_file(stuck).value_or(""), "old d5/f30.bin");
        EXPECT_EQ(qf::testkit::read_file(from / "d5/f30.bin").value_or(""), "new d5/f30.bin");
        // Every file is at one end or the other, whole.
        for (int d = 0; d < 8; ++d)
            for (int f = 0; f < 60; ++f) {
                const std::string rel = fmt::format("d{}/f{}.bin", d, f);
                // A file still in the source means its destination must have the old bytes; one
                // gone from the source means the new bytes arrived.
                const bool waiting = fs::exists(from / rel);
                EXPECT_EQ(qf::testkit::read_file(to / rel).value_or(""), (waiting ? "old " : "new ") + rel) << rel;
            }
    }
}

namespace {

// Every file below `root`, by its path there, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The iterator does not enter linked folders, and links to files are skipped, so the result
    // describes what is really below `root`. A missing root gives an empty map, and empty folders
    // do not show.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink())
            out[fs::relative(it->path(), root).generic_string()] = qf::testkit::read_file(it->path()).value_or("");
    return out;
}

}  // namespace

// A folder of the destination swapped for a link to a folder outside after
// the merge has looked at everything and before its moves: nothing lands
// outside, the merge fails naming the folder, and every file is whole at
// one end or the other (for the swapped folder, in the folder it was).
TEST(MergeInto, AFolderSwappedForALinkBeforeTheMovesSendsNothingThroughIt) {
    // Once the parent of the folder the files go into, once that folder itself; a check of the
    // last path component alone would miss the first case.
    for (const std::string swapped : {"data", "data/bulk"}) {
        SCOPED_TRACE(swapped);
        qf::TempDir tmp{"qf-merge-swap"};
        qf::TempDir outside{"qf-merge-swap-out"};
        const fs::path from = tmp.path() / "from", to = tmp.path() / "to";
        // 200 files to replace and 200 to add, since the two may take different ways through the
        // merge.
        for (int f = 0; f < 200; ++f) {
            const std::string rel = fmt::format("data/bulk/f{}.bin", f);
            qf::testkit::write_file(from / rel, "new " + rel);
            qf::testkit::write_file(to / rel, "old " + rel);
            qf::testkit::write_file(from / fmt::format("data/bulk/added{}.bin", f), "added");
        }
        qf::testkit::write_file(from / "data/bulk/deeper/x.bin", "new data/bulk/deeper/x.bin");
        qf::testkit::write_file(to / "data/bulk/deeper/x.bin", "old data/bulk/deeper/x.bin");
        qf::testkit::write_file(outside.path() / "users.txt", "the user's");
        const auto outside_before = files_below(outside.path());
        MergeOptions options;
        // Called between the merge's checks and its first move, the moment at which what was
        // checked can still change.
        options.before_moves = [&]() -> std::expected<void, CoreError> {
            fs::rename(to / swapped, tmp.path() / "moved-away");
            fs::create_directory_symlink(outside.path(), to / swapped);
            return {};
        };
        auto r = merge_into(from, to, true, options);
        ASSERT_FALSE(r) << "the merge went on through the link";
        EXPECT_NE(r.error().to_string().find((to / swapped).string()), std::string::npos) << r.error().to_string();
        EXPECT_EQ(files_below(outside.path()), outside_before) << "files landed through the link";
        // Removes the link and not what it points to. The real folder goes back to its name so the
        // paths below match those in the source.
        fs::remove(to / swapped);
        fs::rename(tmp.path() / "moved-away", to / swapped);
        // A file in the destination is new, or old with its replacement still waiting in the
        // source, or one of the added ones; cut-off or mixed bytes match none of these.
        for (const auto& [rel, bytes] : files_below(to))
            EXPECT_TRUE(bytes == "new " + rel || (bytes == "old " + rel && fs::exists(from / rel)) || bytes == "added")
                << rel << ": " << bytes;
    }
}

// What the merge would refuse it finds before its first move: the
// destination then is as it was and every file still waits. An entry the
// installed release owns gives way to one of the other kind.
TEST(MergeInto, WhatItWouldRefuseStopsItBeforeTheFirstMove) {
    // `make` sets up one obstacle in both folders, and `named` is the destination path that the
    // error must mention.
    struct Case {
        const char* what;
        std::function<void(const fs::path& from, const fs::path& to)> make;
        const char* named;  // below `to`
    };
    const std::vector<Case> cases{
        {"a folder over a file", [](const fs::path& from, const fs::path& to) {
             qf::testkit::write_file(from / "z/thing/inner.txt", "inner");
             qf::testkit::write_file(to / "z/thing", "the user's");
         }, "z/thing"},
        {"a file over a folder", [](const fs::path& from, const fs::path& to) {
             qf::testkit::write_file(from / "z/thing", "file");
             qf::testkit::write_file(to / "z/thing/users.txt", "the user's");
         }, "z/thing"},
        {"a link on the way", [](const fs::path& from, const fs::path& to) {
             qf::testkit::write_file(from / "z/via/f", "f");
             fs::create_directories(to / "z");
             // Points at the temporary folder itself, so a merge that followed the link would
             // leave a file there, outside the destination.
             fs::create_directory_symlink(to.parent_path(), to / "z/via");
         }, "z/via"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qf::TempDir tmp{"qf-merge-first"};
        const fs::path from = tmp.path() / "from", to = tmp.path() / "to";
        // Walked before what is refused, in whatever order the folder lists.
        for (int f = 0; f < 50; ++f) {
            // Harmless files, some replacing and some new. A merge that moved as it walked would
            // have moved some of them before reaching the obstacle.
            qf::testkit::write_file(from / fmt::format("a{}/f.bin", f), "new");
            qf::testkit::write_file(to / fmt::format("a{}/f.bin", f), "old");
            qf::testkit::write_file(from / fmt::format("b{}.bin", f), "new");
        }
        c.make(from, to);
        // Taken after the obstacle is in place, so the comparison covers it too.
        const auto to_before = files_below(to);
        const auto from_before = files_below(from);
        auto r = merge_into(from, to, true);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find((to / c.named).string()), std::string::npos) << r.error().to_string();
        EXPECT_EQ(files_below(to), to_before) << "something moved before the refusal";
        EXPECT_EQ(files_below(from), from_before);
    }
    // The installed release's own file, or folder (everything in it its own), gives way.
    qf::TempDir tmp{"qf-merge-own"};
    const fs::path from = tmp.path() / "from", to = tmp.path() / "to";
    qf::testkit::write_file(from / "z/thing/inner.txt", "inner");
    qf::testkit::write_file(from / "z/was-folder", "file now");
    qf::testkit::write_file(to / "z/thing", "old file");
    qf::testkit::write_file(to / "z/was-folder/old.txt", "old");
    MergeOptions options;
    std::vector<std::string> asked;
    // Gets paths relative to the destination and says yes to the two old files alone;
    // "z/was-folder" itself is not among them.
    options.own = [&](std::string_view rel) {
        asked.emplace_back(rel);
        return rel == "z/thing" || rel == "z/was-folder/old.txt";
    };
    auto r = merge_into(from, to, true, options);
    ASSERT_TRUE(r) << r.error().to_string();
    // Both places have changed kind: a file became a folder and a folder became a file, with
    // nothing of the old release left.
    EXPECT_EQ(files_below(to), (std::map<std::string, std::string>{{"z/thing/inner.txt", "inner"}, {"z/was-folder", "file now"}}));
    std::sort(asked.begin(), asked.end());
    // A folder gives way on the answers for the files in it, not on its own name. Sorted, because
    // the order of the walk is not fixed, and compared whole, so asking twice would fail.
    EXPECT_EQ(asked, (std::vector<std::string>{"z/thing", "z/was-folder/old.txt"}));
}

TEST_F(Run, UnsafeSubPathsAndModuleIdsAreRefused) {
    // Would lead out of the game folder to a sibling of it.
    target.install_subpaths = {{"game.extra", "../escape"}};
    auto p = pipeline();
    auto r = p.run(*source, game, target, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "module game.extra names an unsafe install sub-path: \"../escape\"");
    EXPECT_FALSE(fs::exists(target.install_dir.parent_path() / "escape"));

    // The sweep only removes folders named by plain module ids.
    fs::create_directories(target.install_dir.parent_path() / "keep");
    // A copy, so the sub-path case's target is left alone. As an id, "../keep" joined to the game
    // folder names the sibling made above.
    InstallTarget hostile = target;
    hostile.modules = {"../keep"};
    // Already cancelled, so the run goes to the sweep, the step that removes folders by module id.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto q = pipeline().with_cancel(cancel).with_delete_on_cancel(cancel);
    EXPECT_FALSE(q.run(*source, game, hostile, nullptr));
    EXPECT_TRUE(fs::exists(target.install_dir.parent_path() / "keep"));
}

TEST_F(Run, LiftingNeverMovesFilesThroughALinkInTheRoot) {
    qf::TempDir outside{"qf-lift-out"};
    fs::create_directories(target.install_dir);
    // The extra module's .meta is lifted to exactly this place, so moving into it would put the
    // file outside.
    fs::create_directory_symlink(outside.path(), target.install_dir / ".meta");
    // Without the base module, whose own .meta would meet the link first, it is the lifting that
    // is tested.
    target.modules = {"game.extra"};
    auto p = pipeline();
    auto r = p.run(*source, game, target, nullptr);
    ASSERT_FALSE(r);
    // The run has to fail; passing over the .meta and reporting success would hide that a file is
    // missing.
    EXPECT_TRUE(r.error().is<CoreError::Io>()) << r.error().debug();
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// An earlier module plants links at the places of a later module's file and
// folder: the folder link is not entered (whichever of the two lands first),
// and the run fails naming it rather than claim a game whose files stayed
// behind.
TEST_F(Run, ALaterModulesFolderLinkIsNotEnteredAndFailsTheRun) {
    qf::TempDir outside{"qf-place-out"};
    qf::testkit::write_file(outside.path() / "victim.ini", "victim");
    fs::create_directories(outside.path() / "folder");
    // Links unpacked from the package itself, unlike the test above where the link was on disk
    // before the run.
    spec.modules[0].chunks[0].entries.push_back(
        TarEntry::symlink("game.base/conf.ini", (outside.path() / "victim.ini").string()));
    spec.modules[0].chunks[0].entries.push_back(
        TarEntry::symlink("game.base/mods", (outside.path() / "folder").string()));
    // The same two names in the later module: a file where a link to a file stands, and a folder
    // where a link to a folder stands.
    spec.modules[1].chunks[0].entries.push_back(TarEntry::file("game.extra/conf.ini", "later"));
    spec.modules[1].chunks[0].entries.push_back(TarEntry::file("game.extra/mods/m.dat", "mod"));
    ASSERT_NO_FATAL_FAILURE(open_package("pkg-links"));
    // With the "addons" sub-path gone both modules are placed into the root, where their names
    // meet.
    target.install_subpaths.clear();
    auto p = pipeline();
    auto r = p.run(*source, game, target, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::Io>()) << r.error().debug();
    const fs::path dir = target.install_dir;
    // Names the folder link. The file link is no reason to fail, as a file takes the place of a
    // link instead of being written through it.
    EXPECT_NE(r.error().to_string().find((dir / "mods").string()), std::string::npos) << r.error().to_string();
    EXPECT_EQ(*qf::testkit::read_file(outside.path() / "victim.ini"), "victim");
    EXPECT_TRUE(fs::is_empty(outside.path() / "folder"));
    // The later module's file is in its folder or at its place, never through the link.
    EXPECT_TRUE(fs::is_regular_file(dir / "game.extra/mods/m.dat") ||
                (fs::is_directory(fs::symlink_status(dir / "mods")) && fs::is_regular_file(dir / "mods/m.dat")));
}
