// Closing Steam before an install: every outcome of the survey and the stop,
// and every answer to the question that follows a client that stays.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qf/common/log.hpp"
#include "qf/core/standdown.hpp"

using namespace qf::core::install;
using namespace qf::core::steam::process;
using namespace std::chrono_literals;
using qf::core::CoreError;
using qf::log::Level;

namespace {

// A scripted Steam: `alive` says whether pgrep still finds the client; time
// moves when slept or when the shutdown request takes `shutdown_takes`.
struct World {
    // Every command in the order it was issued; detached starts carry a leading `&`.
    std::vector<std::string> calls;
    // Called once for each pgrep that can run, so a lambda with state can count the polls.
    std::function<bool()> alive = [] { return true; };
    bool shutdown_works = true;
    // pgrep cannot be started at all, which differs from a pgrep that runs and finds nothing.
    bool pgrep_fails = false;
    bool kill_fails = false;
    std::chrono::nanoseconds shutdown_takes{};
    // Simulated time, starting at the clock's epoch. Only sleep() and the shutdown request move
    // it, so a wait of 45 seconds costs no real time.
    std::chrono::steady_clock::time_point now{};
};

class ScriptRunner final : public CommandRunner {
public:
    // Shares the world because the fixture's factory makes a new runner on each call, while the
    // script and the call list must carry on between them.
    explicit ScriptRunner(std::shared_ptr<World> w) : w_(std::move(w)) {}
    qf::IoResult<CommandOutput> run(const std::string& program, const std::vector<std::string>& args) override {
        const std::string cmd = describe(program, args);
        w_->calls.push_back(cmd);
        if (cmd == "pgrep -a -x steam") {
            // An unexpected value means the command could not be run; a CommandOutput with false
            // means it ran and failed.
            if (w_->pgrep_fails) return std::unexpected(qf::IoError::from_errno(ENOENT));
            // The pid 4242 is what later appears in `kill -TERM 4242` and in the pids of the log
            // line.
            return CommandOutput{w_->alive() ? "4242 /usr/bin/steam -silent\n" : "", true};
        }
        if (cmd == "steam -shutdown") {
            // Time moves before the call returns, so a client set up by dies_after(d) is already
            // gone at the next poll.
            w_->now += w_->shutdown_takes;
            return CommandOutput{"", w_->shutdown_works};
        }
        if (cmd.starts_with("kill")) {
            if (w_->kill_fails) return std::unexpected(qf::IoError::from_errno(EPERM));
            return CommandOutput{"", true};
        }
        // A command the script does not know fails, so it cannot pass for a success.
        return CommandOutput{"", false};
    }
    qf::IoResult<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
        // GCC 12 at -O3 takes the inlined string concatenation for an
        // overlapping copy (a known false -Wrestrict report); nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        w_->calls.push_back("&" + describe(program, args));
#pragma GCC diagnostic pop
        return {};
    }
    void sleep(std::chrono::nanoseconds d) override { w_->now += d; }
    std::chrono::steady_clock::time_point now() override { return w_->now; }

private:
    std::shared_ptr<World> w_;
};

// Gives the prepared answers in order and then Abort, so a run that keeps asking still comes to an
// end.
class Answers final : public Asker {
public:
    explicit Answers(std::vector<Resolution> a, std::function<void()> on_ask = {})
        : answers_(std::move(a)), on_ask_(std::move(on_ask)) {}
    Resolution ask(Interruption q) override {
        EXPECT_TRUE(std::holds_alternative<question::SteamWontClose>(q));
        ++asked;
        // Runs before the answer is handed back, so a test can change the world while the question
        // is open.
        if (on_ask_) on_ask_();
        if (answers_.empty()) return answer::Abort{};
        Resolution r = answers_.front();
        answers_.erase(answers_.begin());
        return r;
    }
    int asked = 0;

private:
    std::vector<Resolution> answers_;
    std::function<void()> on_ask_;
};

class StandDown : public ::testing::Test {
public:
    // Declared before `sd`, as is env, so both exist when make() runs and outlive the stand-down,
    // whose destruction may still start Steam through the world.
    std::shared_ptr<World> world = std::make_shared<World>();
    Environment env;
    std::shared_ptr<SystemStandDown> sd = make();
    InstallPipeline pipeline = InstallPipeline::empty();
    std::vector<std::string> warnings;
    qf::log::CaptureSink log;
    ProgressSender tx;
    qf::Receiver<InstallProgress> rx;

    void SetUp() override {
        auto [s, r] = qf::make_channel<InstallProgress>();
        tx = std::move(s);
        rx = std::move(r);
    }
    std::shared_ptr<SystemStandDown> make() {
        // The lambda reads `world` and `env` when it is called, not when it is made, so a test can
        // change them after the fixture is built.
        return std::make_shared<SystemStandDown>(
            [this] { return SteamControl(std::make_unique<ScriptRunner>(world), env, 250ms); });
    }
    std::optional<RestartTicket> go(bool ru = false) { return sd->stand_down(pipeline, ru, warnings, &tx); }
    // Takes out what has been sent so far; a second call returns only newer events.
    std::vector<InstallProgress> events() {
        std::vector<InstallProgress> out;
        while (auto e = rx.try_recv()) out.push_back(std::move(*e));
        return out;
    }
    bool logged(Level level, std::string_view text) const { return log.contains(kLogTarget, level, text); }
    void dies_after(std::chrono::nanoseconds d) {
        world->shutdown_takes = d;
        // The clock starts at zero, so the client is gone once `now` reaches d. The raw pointer
        // avoids a cycle: the world owns this lambda, and a shared_ptr in it would keep the world
        // alive for ever.
        world->alive = [w = world.get(), d] { return w->now < std::chrono::steady_clock::time_point(d); };
    }
};

TEST_F(StandDown, ClientThatExitsGivesItsTicketAndTheWaitInTenths) {
    dies_after(3240ms);
    auto ticket = go();
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->flavour, Flavour::Native);
    // The shutdown request moves the clock from 0 to 3.24 s and the next poll finds no client; the
    // log shows tenths, hence 3.2s.
    EXPECT_TRUE(logged(Level::Info, "[steam] exited after 3.2s"));
    EXPECT_FALSE(logged(Level::Info, "(SIGTERM)"));
    EXPECT_TRUE(warnings.empty());
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(std::get<progress::PhaseStarted>(ev[0]).phase, InstallPhase::SteamShutdown);
    EXPECT_EQ(std::get<progress::Note>(ev[1]).text, "Closing Steam — this can take up to a minute");
    EXPECT_FALSE(sd->refusal());
    // The stand-down holds the ticket until the end of the run takes it.
    EXPECT_EQ(sd->take_ticket(), ticket);
    // The ticket is given out once, so a second taker cannot start Steam again.
    EXPECT_EQ(sd->take_ticket(), std::nullopt);
}

TEST_F(StandDown, SignalledClientIsMarkedSigterm) {
    // A shutdown request that fails leads on to the signal.
    world->shutdown_works = false;
    dies_after(0ns);
    // True for n = 0 and 1, false from n = 2 on: the number of polls ends this client, not the
    // clock. It replaces the time-based lambda that dies_after has just set.
    world->alive = [n = 0]() mutable { return n++ < 2; };  // survey, then first poll
    ASSERT_TRUE(go());
    EXPECT_TRUE(logged(Level::Info, "s (SIGTERM)"));
    EXPECT_NE(std::find(world->calls.begin(), world->calls.end(), "kill -TERM 4242"), world->calls.end());
}

TEST_F(StandDown, NothingToDoOrNothingAllowed) {
    struct Case {
        const char* name;
        // Applied after the reset below, so each row describes only its difference from a running
        // client in a plain session.
        std::function<void(StandDown&)> set;
        Level level;
        const char* line;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"not running", [](StandDown& t) { t.world->alive = [] { return false; }; }, Level::Info,
         "[steam] not running; nothing to stand down", {}},
        {"survey fails", [](StandDown& t) { t.world->pgrep_fails = true; }, Level::Warn,
         "[steam] could not be surveyed: ", {}},
        {"gaming session", [](StandDown& t) { t.env = {{"XDG_CURRENT_DESKTOP", "gamescope"}}; }, Level::Warn,
         "[steam] this session is Steam (XDG_CURRENT_DESKTOP); leaving it alone",
         {"Steam cannot be closed: it is this session. The shortcut appears once Steam is restarted."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world gives each row an empty call list, which the count at the end of the loop
        // relies on.
        world = std::make_shared<World>();
        env.clear();
        sd = make();
        warnings.clear();
        c.set(*this);
        EXPECT_FALSE(go());
        // The captured log is not cleared between rows; this works because each row expects a
        // different line.
        EXPECT_TRUE(logged(c.level, c.line));
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_TRUE(events().empty());  // no phase, no note
        EXPECT_EQ(std::count(world->calls.begin(), world->calls.end(), "steam -shutdown"), 0);
    }
}

TEST_F(StandDown, StopThatCannotBeMadeIsARussianWarningWithoutQuestion) {
    world->shutdown_works = false;
    // With the signal refused too, the stop ends in an error, not in a client that stays, and only
    // the latter leads to a question.
    world->kill_fails = true;
    auto asker = std::make_shared<Answers>(std::vector<Resolution>{});
    pipeline = std::move(pipeline).with_asker(asker);
    EXPECT_FALSE(go());
    EXPECT_EQ(asker->asked, 0);
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared, since the system's own error text follows.
    EXPECT_TRUE(warnings[0].starts_with("Steam не удалось закрыть: could not run `kill -TERM 4242`")) << warnings[0];
    EXPECT_TRUE(logged(Level::Warn, "[steam] could not be stopped: "));
}

TEST_F(StandDown, StayingClientAndEachAnswer) {
    // Alternative: the run goes on with Steam running.
    auto alt = std::make_shared<Answers>(std::vector<Resolution>{answer::Alternative{}});
    pipeline = std::move(pipeline).with_asker(alt);
    // The default client never exits, so polling goes on until the simulated time runs out.
    EXPECT_FALSE(go());
    EXPECT_EQ(alt->asked, 1);
    EXPECT_EQ(warnings, std::vector<std::string>{"Steam was left running: the shortcut may be lost when it exits."});
    // The text stops after 45, so the fraction of the waited time is left open.
    EXPECT_TRUE(logged(Level::Warn, "[steam] did not exit in time: StillRunning { waited: 45"));
    EXPECT_TRUE(logged(Level::Warn, "pids: [4242] }"));
    EXPECT_FALSE(sd->refusal());

    // Use (like Abort) sets the shared cancel flag and records the stop.
    warnings.clear();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The new asker takes the place of the one that answered Alternative.
    pipeline = std::move(pipeline).with_cancel(flag).with_asker(
        std::make_shared<Answers>(std::vector<Resolution>{answer::Use{"x"}}));
    EXPECT_FALSE(go(true));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(warnings, std::vector<std::string>{"Установка остановлена: Steam не закрылся."});
    // The cancel flag already ends the run, so no refusal is needed; the next test has no flag and
    // gets one.
    EXPECT_FALSE(sd->refusal());
}

TEST_F(StandDown, WithoutAskerOrCancelFlagTheRunMustEndAsSteamRunning) {
    EXPECT_FALSE(go());
    // With nobody to ask, the outcome is the same stop as for Abort, not a run that carries on
    // beside Steam.
    EXPECT_EQ(warnings, std::vector<std::string>{"Установка остановлена: Steam не закрылся."});
    auto refusal = sd->refusal();
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->is<CoreError::SteamRunning>());
}

TEST_F(StandDown, RetryRunsAgainAndEndsWithoutTicketWhenSteamLeftMeanwhile) {
    bool gone = false;
    world->alive = [&gone] { return !gone; };
    // The client leaves while the question is open, so the retry's survey finds nothing to close.
    pipeline = std::move(pipeline).with_asker(
        std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}}, [&gone] { gone = true; }));
    EXPECT_FALSE(go());
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(logged(Level::Info, "[steam] not running; nothing to stand down"));
    EXPECT_EQ(events().size(), 2u);  // the phase and the note of the first attempt only
}

TEST_F(StandDown, RetryWithSteamStillThereSendsThePhaseAgain) {
    pipeline = std::move(pipeline).with_asker(
        std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}, answer::Alternative{}}));
    EXPECT_FALSE(go());
    // Two attempts, each sending the phase and its note.
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(StandDown, DroppedWhileHoldingTheTicketStartsSteamAgain) {
    dies_after(1s);
    ASSERT_TRUE(go());
    // The ticket was never taken, as when a run ends early, so dropping the stand-down has to
    // bring Steam back itself.
    sd.reset();
    // The `&` shows a detached start, one that does not wait for Steam to end.
    EXPECT_EQ(world->calls.back(), "&steam");
}

}  // namespace
