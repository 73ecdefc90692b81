#pragma once

// Whether a Steam client runs (native or Flatpak), asking it to exit, and
// starting it again. Every outside command goes through CommandRunner.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qf/common/clock.hpp"
#include "qf/common/io_error.hpp"

namespace qf::core::steam::process {

struct CommandOutput {
    std::string stdout_text;  // decoded as UTF-8, invalid sequences replaced
    bool success = false;     // exited normally with status 0
};

class CommandRunner {
public:
    virtual ~CommandRunner();
    // Runs to the end; an error when the program cannot be started.
    virtual qf::IoResult<CommandOutput> run(const std::string& program,
                                            const std::vector<std::string>& args) = 0;
    // Starts the program and lets it run on by itself.
    virtual qf::IoResult<void> spawn_detached(const std::string& program,
                                              const std::vector<std::string>& args) = 0;
    virtual void sleep(std::chrono::nanoseconds d) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// Real processes and the real monotonic clock (or the given clock).
class SystemRunner final : public CommandRunner {
public:
    SystemRunner();
    explicit SystemRunner(std::shared_ptr<qf::Clock> clock);
    qf::IoResult<CommandOutput> run(const std::string& program,
                                    const std::vector<std::string>& args) override;
    qf::IoResult<void> spawn_detached(const std::string& program,
                                      const std::vector<std::string>& args) override;
    void sleep(std::chrono::nanoseconds d) override;
    std::chrono::steady_clock::time_point now() override;

private:
    std::shared_ptr<qf::Clock> clock_;
};

enum class Flavour { Native, Flatpak };
std::string_view flavour_name(Flavour f);  // "Native", "Flatpak"

struct SteamProcess {
    std::uint32_t pid = 0;
    std::string command;
    Flavour flavour = Flavour::Native;
};

struct RunningSteam {
    std::vector<std::uint32_t> pids;
    Flavour flavour = Flavour::Native;
    bool operator==(const RunningSteam&) const = default;
};

struct NotRunning {
    bool operator==(const NotRunning&) const = default;
};
struct Running {
    RunningSteam steam;
    bool operator==(const Running&) const = default;
};
struct GamingSession {
    std::string variable;
    bool operator==(const GamingSession&) const = default;
};
using SteamSurvey = std::variant<NotRunning, Running, GamingSession>;

struct RestartTicket {
    Flavour flavour = Flavour::Native;
    bool operator==(const RestartTicket&) const = default;
};

struct Exited {
    RestartTicket ticket;
    std::chrono::nanoseconds waited{};
    bool used_signal = false;
};
struct StillRunning {
    std::chrono::nanoseconds waited{};
    std::vector<std::uint32_t> pids;
};
using StopResult = std::variant<Exited, StillRunning>;

class ProcessError {
public:
    struct Run {
        std::string command;
        qf::IoError error;
    };
    struct Shutdown {
        std::string reason;
    };
    std::variant<Run, Shutdown> cause;

    // "could not run `pgrep -a -x steam`: ...", "could not ask Steam to exit: ..."
    std::string to_string() const;
};

// Program and arguments joined by single spaces.
std::string describe(std::string_view program, const std::vector<std::string>& args);

using Environment = std::map<std::string, std::string>;

// The process environment now, sorted by name.
Environment current_environment();

struct SessionEnv {
    // The variable that shows a gaming session (gamescope), if any.
    static std::optional<std::string> session_signal(const Environment& env);
};

inline constexpr std::chrono::milliseconds kPollInterval{250};

class SteamControl {
public:
    SteamControl(std::unique_ptr<CommandRunner> runner, Environment env,
                 std::chrono::nanoseconds poll_interval);
    // Real runner, current environment, 250 ms.
    static SteamControl system();

    std::expected<SteamSurvey, ProcessError> survey();
    std::expected<std::optional<RunningSteam>, ProcessError> probe();
    std::expected<StopResult, ProcessError> stop(const RunningSteam& steam,
                                                 std::chrono::nanoseconds timeout);
    std::expected<std::optional<Flavour>, ProcessError> start_client();
    std::expected<void, ProcessError> restart(Flavour flavour);

    CommandRunner& runner() { return *runner_; }

private:
    std::expected<void, ProcessError> spawn(const std::string& program,
                                            const std::vector<std::string>& args);

    std::unique_ptr<CommandRunner> runner_;
    Environment env_;
    std::chrono::nanoseconds poll_interval_;
};

// True when a client runs (even with no known id) or a gaming session is on.
bool is_running();

// Restarts Steam on destruction while it still holds a ticket.
class SteamComesBack {
public:
    SteamComesBack(SteamControl control, std::optional<RestartTicket> ticket);
    ~SteamComesBack();
    SteamComesBack(SteamComesBack&& other) noexcept;
    SteamComesBack& operator=(SteamComesBack&&) = delete;
    SteamComesBack(const SteamComesBack&) = delete;
    SteamComesBack& operator=(const SteamComesBack&) = delete;

    std::optional<RestartTicket> take();
    const std::optional<RestartTicket>& ticket() const { return ticket_; }
    SteamControl& control() { return control_; }

private:
    SteamControl control_;
    std::optional<RestartTicket> ticket_;
};

}  // namespace qf::core::steam::process
