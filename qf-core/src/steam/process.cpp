/*
 * Finds out whether the Steam client runs, asks it to exit, waits for that and starts it again,
 * for a native install as well as the Flatpak one. SteamControl does this through a CommandRunner,
 * which supplies commands, clock and sleep together, so a substitute can stand in for all three.
 * survey looks at the environment before it calls probe, and stop polls the same probe until
 * nothing is found. It then returns a RestartTicket naming the flavour, which SteamComesBack can
 * hold to restart Steam on destruction unless take has emptied it.
 */
#include "qf/core/steam/process.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/process.hpp"
#include "qf/common/text.hpp"
#include "steam/fs_util.hpp"

// Declared at global scope, because inside the namespace it would name a different variable from
// the C library's.
extern char** environ;

namespace qf::core::steam::process {
namespace {

constexpr std::string_view kLogTarget = "qf_core::steam::process";
constexpr const char* kFlatpakId = "com.valvesoftware.Steam";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::uint32_t> parse_pid(std::string_view s) {
    auto v = detail::parse_u64(s);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::unexpected<ProcessError> run_error(const std::string& program,
                                        const std::vector<std::string>& args, qf::IoError e) {
    return std::unexpected(ProcessError{ProcessError::Run{describe(program, args), std::move(e)}});
}

}  // namespace

CommandRunner::~CommandRunner() = default;

SystemRunner::SystemRunner() : clock_(qf::system_clock()) {}
SystemRunner::SystemRunner(std::shared_ptr<qf::Clock> clock) : clock_(std::move(clock)) {}

// A command that ran and failed is still a result, with success set to false. The error side is
// for what qf::process::run itself reports.
qf::IoResult<CommandOutput> SystemRunner::run(const std::string& program,
                                              const std::vector<std::string>& args) {
    qf::process::Command cmd{program, args};
    auto out = qf::process::run(cmd);
    if (!out) return std::unexpected(out.error());
    return CommandOutput{qf::text::from_utf8_lossy(out->out), out->status.success()};
}

qf::IoResult<void> SystemRunner::spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args) {
    return qf::process::spawn_detached(qf::process::Command{program, args});
}

void SystemRunner::sleep(std::chrono::nanoseconds d) { clock_->sleep_for(d); }

std::chrono::steady_clock::time_point SystemRunner::now() { return clock_->now(); }

std::string_view flavour_name(Flavour f) { return f == Flavour::Native ? "Native" : "Flatpak"; }

// Joined with single spaces and without quoting, so the text suits messages but not a shell.
std::string describe(std::string_view program, const std::vector<std::string>& args) {
    std::string out(program);
    for (const auto& a : args) {
        out += ' ';
        out += a;
    }
    return out;
}

std::string ProcessError::to_string() const {
    if (const auto* r = std::get_if<Run>(&cause)) {
        return fmt::format("could not run `{}`: {}", r->command, r->error.to_string());
    }
    return fmt::format("could not ask Steam to exit: {}", std::get<Shutdown>(cause).reason);
}

Environment current_environment() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        // The first '=' splits the entry, so a value may contain more of them: "A=b=c" gives name
        // "A" and value "b=c".
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

// Returns the name of the variable that gave the session away, not its value. The three desktop
// variables come first and match "gamescope" anywhere in the value, in any case.
std::optional<std::string> SessionEnv::session_signal(const Environment& env) {
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"}) {
        auto it = env.find(name);
        if (it != env.end() && qf::text::ascii_lower(it->second).find("gamescope") != std::string::npos) {
            return it->first;
        }
    }
    for (const auto& [name, value] : env) {
        // Here the name decides, and a variable set to an empty value counts as unset.
        if (!value.empty() &&
            (name.starts_with("GAMESCOPE_WAYLAND_DISPLAY") || name.starts_with("STEAM_GAMESCOPE_"))) {
            return name;
        }
    }
    return std::nullopt;
}

SteamControl::SteamControl(std::unique_ptr<CommandRunner> runner, Environment env,
                           std::chrono::nanoseconds poll_interval)
    : runner_(std::move(runner)), env_(std::move(env)), poll_interval_(poll_interval) {}

SteamControl SteamControl::system() {
    return SteamControl(std::make_unique<SystemRunner>(), current_environment(), kPollInterval);
}

std::expected<SteamSurvey, ProcessError> SteamControl::survey() {
    // A gaming session settles the answer before any command is run.
    if (auto var = SessionEnv::session_signal(env_)) return GamingSession{*var};
    auto found = probe();
    if (!found) return std::unexpected(found.error());
    if (*found) return Running{**found};
    return NotRunning{};
}

std::expected<std::optional<RunningSteam>, ProcessError> SteamControl::probe() {
    const std::vector<std::string> pgrep_args{"-a", "-x", "steam"};
    auto listing = runner_->run("pgrep", pgrep_args);
    // pgrep exits with a failure status when nothing matches, so only an error from running it
    // counts here and `success` is not consulted.
    if (!listing) return run_error("pgrep", pgrep_args, listing.error());

    std::vector<SteamProcess> procs;
    for (std::string_view raw : detail::lines(listing->stdout_text)) {
        const std::string_view line = qf::text::trim(raw);
        const auto ws = std::find_if(line.begin(), line.end(), is_space);
        // A line such as "4242 /usr/bin/steam -silent" splits at the first blank into pid 4242 and
        // the command. A line with no blank has no command and is skipped.
        if (ws == line.end()) continue;
        const auto split = static_cast<std::size_t>(ws - line.begin());
        auto pid = parse_pid(line.substr(0, split));
        if (!pid) continue;
        const std::string command(qf::text::trim(line.substr(split)));
        const auto first_end = std::find_if(command.begin(), command.end(), is_space);
        const std::string_view first(command.data(), static_cast<std::size_t>(first_end - command.begin()));
        const bool flatpak = command.find(kFlatpakId) != std::string::npos ||
                             (first.size() > 4 && first.starts_with("/app/"));
        procs.push_back(SteamProcess{*pid, command, flatpak ? Flavour::Flatpak : Flavour::Native});
    }

    if (!procs.empty()) {
        // Native wins when both kinds run: native pid 10 and Flatpak pid 20 give Native with just
        // pid 10. The pids thus belong to the reported flavour, which matters because stop may
        // signal them.
        const bool any_native = std::any_of(procs.begin(), procs.end(),
                                            [](const auto& p) { return p.flavour == Flavour::Native; });
        RunningSteam rs{{}, any_native ? Flavour::Native : Flavour::Flatpak};
        for (const auto& p : procs) {
            if (!any_native || p.flavour == Flavour::Native) rs.pids.push_back(p.pid);
        }
        return rs;
    }

    // Reached only when pgrep's listing held no usable process. An error from running flatpak is
    // passed over, as the tool need not be installed.
    auto ps = runner_->run("flatpak", {"ps", "--columns=application"});
    if (ps) {
        const std::string& out = ps->stdout_text;
        std::size_t i = 0;
        while (i < out.size()) {
            while (i < out.size() && is_space(out[i])) ++i;
            std::size_t j = i;
            while (j < out.size() && !is_space(out[j])) ++j;
            // Compared as a whole word, so a longer application id that contains this one does not
            // match. No pid is known on this path, which leaves stop without its signal fallback.
            if (j > i && std::string_view(out).substr(i, j - i) == kFlatpakId) {
                return RunningSteam{{}, Flavour::Flatpak};
            }
            i = j;
        }
    }
    // A value that holds no Steam, which callers tell apart from a failed probe.
    return std::optional<RunningSteam>{};
}

std::expected<StopResult, ProcessError> SteamControl::stop(const RunningSteam& steam,
                                                           std::chrono::nanoseconds timeout) {
    // Taken before the request, so the time the shutdown command takes counts towards the timeout.
    const auto start = runner_->now();
    const bool flatpak = steam.flavour == Flavour::Flatpak;
    const std::string program = flatpak ? "flatpak" : "steam";
    const std::vector<std::string> args =
        flatpak ? std::vector<std::string>{"run", kFlatpakId, "-shutdown"}
                : std::vector<std::string>{"-shutdown"};
    auto asked = runner_->run(program, args);
    // Says that the request command succeeded, not that Steam has gone. The loop below finds that
    // out.
    const bool delivered = asked && asked->success;
    bool used_signal = false;
    if (!delivered) {
        if (steam.pids.empty()) {
            return std::unexpected(ProcessError{ProcessError::Shutdown{fmt::format(
                "`{}` did not work and no {} Steam PID is known to signal", describe(program, args),
                flatpak ? "Flatpak" : "native")}});
        }
        std::vector<std::string> kill_args{"-TERM"};
        for (auto pid : steam.pids) kill_args.push_back(std::to_string(pid));
        // Signals the pids the caller passed in, from its earlier look. The exit status of kill is
        // not examined, since the loop decides by what still runs.
        auto killed = runner_->run("kill", kill_args);
        if (!killed) return run_error("kill", kill_args, killed.error());
        used_signal = true;
    }
    // Time is read before the probe, so there is one probe even with a zero timeout and one after
    // the time has run out. With a timeout of 1200 ms, an interval of 500 ms and instant commands,
    // the probes fall at 0, 500, 1000 and 1200 ms.
    for (;;) {
        const auto waited = runner_->now() - start;
        auto found = probe();
        if (!found) return std::unexpected(found.error());
        if (!*found) return Exited{RestartTicket{steam.flavour}, waited, used_signal};
        // Running out of time is an ordinary result and not an error.
        if (waited >= timeout) return StillRunning{waited, steam.pids};
        // `waited` is below the timeout here, so the sleep is positive and never longer than the
        // time left.
        runner_->sleep(std::min<std::chrono::nanoseconds>(poll_interval_, timeout - waited));
    }
}

std::expected<void, ProcessError> SteamControl::spawn(const std::string& program,
                                                      const std::vector<std::string>& args) {
    if (auto r = runner_->spawn_detached(program, args); !r) return run_error(program, args, r.error());
    return {};
}

// A native client is preferred. If one is found but cannot be spawned, that error is returned and
// Flatpak is not tried. An empty optional means that neither was found.
std::expected<std::optional<Flavour>, ProcessError> SteamControl::start_client() {
    // `command -v` is built into the shell, so it has to go through sh.
    if (auto sh = runner_->run("sh", {"-c", "command -v steam"}); sh && sh->success) {
        if (auto r = spawn("steam", {}); !r) return std::unexpected(r.error());
        return Flavour::Native;
    }
    if (auto info = runner_->run("flatpak", {"info", kFlatpakId}); info && info->success) {
        if (auto r = spawn("flatpak", {"run", kFlatpakId}); !r) return std::unexpected(r.error());
        return Flavour::Flatpak;
    }
    return std::optional<Flavour>{};
}

std::expected<void, ProcessError> SteamControl::restart(Flavour flavour) {
    if (flavour == Flavour::Native) return spawn("steam", {});
    return spawn("flatpak", {"run", kFlatpakId});
}

bool is_running() {
    auto control = SteamControl::system();
    auto s = control.survey();
    // A survey that failed counts as not running, while a gaming session counts as running.
    return s && !std::holds_alternative<NotRunning>(*s);
}

SteamComesBack::SteamComesBack(SteamControl control, std::optional<RestartTicket> ticket)
    : control_(std::move(control)), ticket_(ticket) {}

// A moved-from optional still holds a value, so a plain member move would leave both objects with
// a ticket and restart Steam twice. The exchange empties the source.
SteamComesBack::SteamComesBack(SteamComesBack&& other) noexcept
    : control_(std::move(other.control_)), ticket_(std::exchange(other.ticket_, std::nullopt)) {}

// Disarms the destructor: whoever takes the ticket is responsible for the restart.
std::optional<RestartTicket> SteamComesBack::take() { return std::exchange(ticket_, std::nullopt); }

SteamComesBack::~SteamComesBack() {
    auto ticket = take();
    // Also covers a moved-from object, whose control_ has been given away and must not be used.
    if (!ticket) return;
    if (auto r = control_.restart(ticket->flavour); r) {
        qf::log::info(kLogTarget, "[steam] restarted after the install stopped");
    } else {
        // A destructor has no way to return the error, so it goes to the log.
        qf::log::warn(kLogTarget, "[steam] could not restart after the install stopped: {}",
                      r.error().to_string());
    }
}

}  // namespace qf::core::steam::process
