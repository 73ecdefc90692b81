/*
 * Runs SteamControl against a scripted command runner, so that detecting, stopping and starting
 * Steam can be checked without a real client or real waiting. A test sets the answers in the rig's
 * shared state, takes a control from the rig, and then reads the same state for the commands
 * issued and the sleeps made. The state outlives each control, so calls and clock time add up over
 * all controls of one rig. The last test leaves the fake out and starts real processes through
 * SystemRunner.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "qf/common/log.hpp"
#include "qf/core/steam/process.hpp"

using namespace qf::core::steam::process;
using namespace std::chrono_literals;

namespace {

struct Call {
    std::string command;  // "program arg ..."
    bool detached = false;
    bool operator==(const Call&) const = default;
};

// Answers each command from a table (program and arguments as text); records
// every call; time moves only when slept or when a command takes time.
class FakeRunner final : public CommandRunner {
public:
    // Kept apart from the runner because the control owns the runner through a unique_ptr. Holding
    // this by shared_ptr lets a test change answers between calls and read the log after the
    // control is gone.
    struct Shared {
        std::vector<Call> calls;
        // Has no default, unlike spawn: a test that reaches run() without setting it gets
        // std::bad_function_call.
        std::function<qf::IoResult<CommandOutput>(const std::string&)> answer;
        std::function<qf::IoResult<void>(const std::string&)> spawn = [](const std::string&) {
            return qf::IoResult<void>{};
        };
        std::chrono::steady_clock::time_point now{};
        std::vector<std::chrono::nanoseconds> sleeps;
        std::chrono::nanoseconds per_command{};
    };

    explicit FakeRunner(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    qf::IoResult<CommandOutput> run(const std::string& program, const std::vector<std::string>& args) override {
        const std::string cmd = describe(program, args);
        s_->calls.push_back({cmd, false});
        // The clock moves before the answer is made, so a caller that reads now() after run() sees
        // the time the command took. Detached spawns cost no time.
        s_->now += s_->per_command;
        return s_->answer(cmd);
    }
    qf::IoResult<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
        const std::string cmd = describe(program, args);
        s_->calls.push_back({cmd, true});
        return s_->spawn(cmd);
    }
    // Moves the fake clock instead of blocking, which is why a 45s timeout costs the test nothing.
    void sleep(std::chrono::nanoseconds d) override {
        s_->sleeps.push_back(d);
        s_->now += d;
    }
    std::chrono::steady_clock::time_point now() override { return s_->now; }

private:
    std::shared_ptr<Shared> s_;
};

// With success false this is still a value: the program ran and reported failure. Compare
// missing(), where the program could not be started at all.
qf::IoResult<CommandOutput> out(std::string text, bool success = true) { return CommandOutput{std::move(text), success}; }
qf::IoResult<CommandOutput> missing() { return std::unexpected(qf::IoError::from_errno(ENOENT)); }

struct Rig {
    std::shared_ptr<FakeRunner::Shared> shared = std::make_shared<FakeRunner::Shared>();
    // Each call makes a new runner over the same shared state. The 250ms is the pause between
    // probes that the stop tests see in the recorded sleeps.
    SteamControl control(Environment env = {}) {
        return SteamControl(std::make_unique<FakeRunner>(shared), std::move(env), 250ms);
    }
    // Marks detached spawns with a leading "&", so one list shows both the order of commands and
    // how each was started.
    std::vector<std::string> commands() const {
        std::vector<std::string> c;
        for (const auto& call : shared->calls) c.push_back((call.detached ? "&" : "") + call.command);
        return c;
    }
};

}  // namespace

TEST(SteamSession, GamingSessionSignals) {
    struct Case {
        Environment env;
        std::optional<std::string> expected;
    };
    // The desktop variables match on their value, "GameScope" as well as "x-gamescope-wayland",
    // and the result names the variable that matched. Empty values do not count, nor does
    // MY_GAMESCOPE, where the word is not at the start of the name.
    const std::vector<Case> cases = {
        {{{"XDG_CURRENT_DESKTOP", "GameScope"}}, "XDG_CURRENT_DESKTOP"},
        {{{"DESKTOP_SESSION", "x-gamescope-wayland"}, {"XDG_SESSION_DESKTOP", "kde"}}, "DESKTOP_SESSION"},
        {{{"STEAM_GAMESCOPE_VRR", "1"}, {"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}}, "GAMESCOPE_WAYLAND_DISPLAY"},
        {{{"STEAM_GAMESCOPE_", ""}, {"GAMESCOPE_WAYLAND_DISPLAY", ""}}, std::nullopt},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"MY_GAMESCOPE", "1"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionEnv::session_signal(c.env), c.expected);
}

// No answer is set, so a command would throw here. The environment alone must decide before
// anything is run.
TEST(SteamSurvey, GamingSessionRunsNoCommand) {
    Rig rig;
    auto control = rig.control({{"XDG_CURRENT_DESKTOP", "gamescope"}});
    auto s = control.survey();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(std::get<GamingSession>(*s).variable, "XDG_CURRENT_DESKTOP");
    EXPECT_TRUE(rig.shared->calls.empty());
}

TEST(SteamSurvey, ListingPrefersNativeProcesses) {
    Rig rig;
    rig.shared->answer = [](const std::string& cmd) {
        // Also proves that flatpak ps is not asked once pgrep has found a native client: a second,
        // different command would fail this check.
        EXPECT_EQ(cmd, "pgrep -a -x steam");
        return out("  101 /app/bin/steam -silent\nbad line\nx12 steam\n202   /usr/lib/steam/steam  \n"
                   "303 bwrap --args com.valvesoftware.Steam\r\n");
    };
    auto s = rig.control().survey();
    ASSERT_TRUE(s.has_value());
    // Lines without a leading number ("bad line", "x12 steam") are skipped. 101 runs from /app and
    // 303 names the Flatpak id, so both count as Flatpak, and the single native process 202 pushes
    // them out of the result.
    EXPECT_EQ(std::get<Running>(*s).steam, (RunningSteam{{202}, Flavour::Native}));

    // With no native process in the list, all the Flatpak ones are reported together.
    rig.shared->answer = [](const std::string&) { return out("101 /app/bin/steam\n303 x com.valvesoftware.Steam\n"); };
    EXPECT_EQ(std::get<Running>(*rig.control().survey()).steam, (RunningSteam{{101, 303}, Flavour::Flatpak}));
}

TEST(SteamSurvey, FlatpakListingWithoutPidsAndNothingRunning) {
    Rig rig;
    std::string flatpak_ps = "Application\norg.other.App\ncom.valvesoftware.Steam\n";
    // Captures flatpak_ps by reference, so the later assignment changes the answer without a new
    // lambda.
    rig.shared->answer = [&](const std::string& cmd) {
        if (cmd == "pgrep -a -x steam") return out("", false);
        EXPECT_EQ(cmd, "flatpak ps --columns=application");
        // Reports failure on purpose: the listed ids are used whatever the exit status. This
        // listing has no pids, hence the empty pid list in the result.
        return out(flatpak_ps, false);
    };
    EXPECT_EQ(std::get<Running>(*rig.control().survey()).steam, (RunningSteam{{}, Flavour::Flatpak}));
    // The id must match the whole line; SteamLink merely begins with it.
    flatpak_ps = "com.valvesoftware.SteamLink\n";
    EXPECT_TRUE(std::holds_alternative<NotRunning>(*rig.control().survey()));
    // A machine without flatpak is no error here, it just has no Flatpak Steam. A missing pgrep is
    // one, as the next test shows.
    rig.shared->answer = [&](const std::string& cmd) { return cmd.starts_with("pgrep") ? out("") : missing(); };
    EXPECT_TRUE(std::holds_alternative<NotRunning>(*rig.control().survey()));
}

TEST(SteamSurvey, MissingPgrepIsARunError) {
    Rig rig;
    rig.shared->answer = [](const std::string&) { return missing(); };
    auto s = rig.control().survey();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().to_string(), "could not run `pgrep -a -x steam`: No such file or directory (os error 2)");
}

TEST(SteamStop, ExitsAfterShutdownRequest) {
    Rig rig;
    int probes = 0;
    rig.shared->per_command = 10ms;
    // The first two probes find pid 7 and the third finds nothing. With 10ms a command, the
    // request ends at 10ms and the probes at 20ms and 280ms; after the second sleep the clock
    // reads 530ms, the value expected for waited.
    rig.shared->answer = [&](const std::string& cmd) {
        if (cmd == "steam -shutdown") return out("");
        if (cmd.starts_with("pgrep")) return ++probes < 3 ? out("7 steam\n") : out("");
        return out("");
    };
    auto r = rig.control().stop(RunningSteam{{7}, Flavour::Native}, 45s);
    ASSERT_TRUE(r.has_value());
    const auto& exited = std::get<Exited>(*r);
    EXPECT_EQ(exited.ticket, RestartTicket{Flavour::Native});
    // The shutdown command succeeded, so no kill was sent.
    EXPECT_FALSE(exited.used_signal);
    EXPECT_EQ(rig.shared->sleeps, (std::vector<std::chrono::nanoseconds>{250ms, 250ms}));
    // Measured just before the probe that found nothing: the request, two probes, two sleeps.
    EXPECT_EQ(exited.waited, 10ms + 2 * 10ms + 2 * 250ms);
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"steam -shutdown", "pgrep -a -x steam", "pgrep -a -x steam",
                                                        "pgrep -a -x steam", "flatpak ps --columns=application"}));
}

TEST(SteamStop, FailedRequestFallsBackToTermAndTimesOut) {
    Rig rig;
    rig.shared->answer = [&](const std::string& cmd) {
        if (cmd.starts_with("flatpak run")) return out("", false);
        if (cmd.starts_with("kill")) return out("", false);  // its status is not looked at
        return out("8 steam\n");
    };
    auto r = rig.control().stop(RunningSteam{{5, 6}, Flavour::Flatpak}, 600ms);
    ASSERT_TRUE(r.has_value());
    const auto& still = std::get<StillRunning>(*r);
    EXPECT_EQ(still.pids, (std::vector<std::uint32_t>{5, 6}));  // the ids given, not the last probe's
    EXPECT_EQ(still.waited, 600ms);
    // The last sleep is cut to what is left of the timeout: 600 - 250 - 250 = 100ms. Commands take
    // no time in this test, so the waited time comes out at exactly 600ms.
    EXPECT_EQ(rig.shared->sleeps, (std::vector<std::chrono::nanoseconds>{250ms, 250ms, 100ms}));
    // The flavour picks the request: Flatpak goes through flatpak run, native calls steam
    // directly. Only after this fails are the given pids signalled.
    EXPECT_EQ(rig.commands()[0], "flatpak run com.valvesoftware.Steam -shutdown");
    EXPECT_EQ(rig.commands()[1], "kill -TERM 5 6");
}

TEST(SteamStop, FailedRequestWithoutPidsIsAShutdownError) {
    Rig rig;
    // Both ways out are closed: the request fails and there is no pid to send TERM to.
    rig.shared->answer = [](const std::string&) { return out("", false); };
    auto r = rig.control().stop(RunningSteam{{}, Flavour::Flatpak}, 45s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "could not ask Steam to exit: `flatpak run com.valvesoftware.Steam -shutdown` did not work and no "
              "Flatpak Steam PID is known to signal");
    // A kill that cannot be started is an error, while a kill that runs and returns failure, as in
    // the test above, is ignored and the waiting goes on.
    rig.shared->answer = [](const std::string& cmd) { return cmd.starts_with("kill") ? missing() : out("", false); };
    r = rig.control().stop(RunningSteam{{3}, Flavour::Native}, 45s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<ProcessError::Run>(r.error().cause));
    EXPECT_TRUE(r.error().to_string().starts_with("could not run `kill -TERM 3`: "));
}

TEST(SteamStart, NativeThenFlatpakThenNothing) {
    Rig rig;
    bool have_native = true, have_flatpak = true;
    rig.shared->answer = [&](const std::string& cmd) {
        // The path is printed even when have_native is false, so the exit status has to decide and
        // not the text.
        if (cmd == "sh -c command -v steam") return out("/usr/bin/steam\n", have_native);
        if (cmd == "flatpak info com.valvesoftware.Steam") return have_flatpak ? out("", true) : missing();
        return out("");
    };
    EXPECT_EQ(*rig.control().start_client(), Flavour::Native);
    have_native = false;
    EXPECT_EQ(*rig.control().start_client(), Flavour::Flatpak);
    have_flatpak = false;
    // Neither client installed is a success holding nullopt, and nothing is spawned.
    EXPECT_EQ(*rig.control().start_client(), std::nullopt);
    // The log of three start_client calls in a row: two commands, then three, then two.
    EXPECT_EQ(rig.commands(),
              (std::vector<std::string>{"sh -c command -v steam", "&steam", "sh -c command -v steam",
                                        "flatpak info com.valvesoftware.Steam", "&flatpak run com.valvesoftware.Steam",
                                        "sh -c command -v steam", "flatpak info com.valvesoftware.Steam"}));
    have_native = true;
    // The client was found but could not be launched, which is an error, unlike the nullopt for no
    // client at all.
    rig.shared->spawn = [](const std::string&) { return qf::IoResult<void>(std::unexpected(qf::IoError::from_errno(ENOENT))); };
    auto failed = rig.control().start_client();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().to_string().starts_with("could not run `steam`: "));
}

TEST(SteamComesBack, RestartsOnceOnDrop) {
    Rig rig;
    // Must exist before the guards go out of scope, since their destructors write the log lines
    // checked below.
    qf::log::CaptureSink sink;
    {
        SteamComesBack guard(rig.control(), RestartTicket{Flavour::Flatpak});
        // Both objects are destroyed at the end of the block, but the ticket went to the second. A
        // moved-from guard that still restarted would show up as a second spawn.
        SteamComesBack moved(std::move(guard));
    }
    EXPECT_EQ(rig.commands(), std::vector<std::string>{"&flatpak run com.valvesoftware.Steam"});
    EXPECT_TRUE(sink.contains("qf_core::steam::process", qf::log::Level::Info,
                              "[steam] restarted after the install stopped"));
    {
        SteamComesBack guard(rig.control(), RestartTicket{Flavour::Native});
        // Taking the ticket disarms the guard, so the command count below stays at one.
        EXPECT_EQ(guard.take(), RestartTicket{Flavour::Native});
    }
    EXPECT_EQ(rig.commands().size(), 1U);
    // A destructor cannot return the failure, so it has to end up as a warning in the log.
    rig.shared->spawn = [](const std::string&) { return qf::IoResult<void>(std::unexpected(qf::IoError::from_errno(ENOENT))); };
    { SteamComesBack guard(rig.control(), RestartTicket{Flavour::Native}); }
    EXPECT_TRUE(sink.contains("qf_core::steam::process", qf::log::Level::Warn,
                              "[steam] could not restart after the install stopped: could not run `steam`: "));
}

TEST(SteamSystemRunner, RunsRealCommands) {
    SystemRunner runner;
    // Byte 0xFF is not valid UTF-8 and is read as U+FFFD, the bytes EF BF BD. The text on stderr
    // must not show up in stdout_text. In the expected literal "b" stands apart because it would
    // otherwise be taken as a hex digit of the escape.
    auto echo = runner.run("sh", {"-c", "printf 'a\\377b'; echo err >&2"});
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->stdout_text, "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(echo->success);
    // A non-zero exit is a value with success false; only a program that cannot be started gives
    // an error, as the next check shows.
    auto failing = runner.run("sh", {"-c", "exit 3"});
    ASSERT_TRUE(failing.has_value());
    EXPECT_FALSE(failing->success);
    EXPECT_FALSE(runner.run("/nonexistent/program", {}).has_value());
    EXPECT_TRUE(runner.spawn_detached("true", {}).has_value());
    const auto before = runner.now();
    runner.sleep(1ms);
    EXPECT_GE(runner.now() - before, 1ms);
}
