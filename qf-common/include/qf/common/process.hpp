#pragma once

// Child processes: started with posix_spawn, arguments as a vector (never
// through a shell), an environment overlay, output piped and read whole or
// line by line. QF_FETCH_PASS never reaches a child.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::process {

// Never passed to a child, whatever the environment or overlay says.
inline constexpr std::string_view kSecretEnvVar = "QF_FETCH_PASS";

struct Command {
    std::string program;  // searched in PATH when it holds no '/'
    std::vector<std::string> args;
    // Applied in order over the inherited (or cleared) environment:
    // a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<std::filesystem::path> cwd;
    bool clear_env = false;
};

struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool core_dumped = false;

    bool success() const { return code == 0; }
    // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)"
    std::string to_string() const;
};

struct Output {
    ExitStatus status;
    std::string out;  // everything the child wrote to stdout
    std::string err;  // and to stderr
};

enum class Stream { Stdout, Stderr };

// Runs to the end with stdin on /dev/null, capturing stdout and stderr.
IoResult<Output> run(const Command& cmd);

// Like run, but hands over each line (without "\n" or "\r\n") as it arrives;
// a last line without a line end is handed over too.
IoResult<ExitStatus> run_lines(const Command& cmd,
                               const std::function<void(Stream, std::string_view)>& on_line);

// Starts the program in its own session with stdio on /dev/null and returns
// without waiting; the child is not left as our zombie.
IoResult<void> spawn_detached(const Command& cmd);

// A running child. Not piped: stdin is /dev/null, stdout and stderr are
// inherited. A child never waited for is killed (SIGKILL) and reaped on
// destruction.
class Child {
public:
    static IoResult<Child> spawn(const Command& cmd, bool pipe_stdout, bool pipe_stdin,
                                 bool pipe_stderr = false);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    int pid() const { return pid_; }
    int stdout_fd() const { return stdout_fd_; }  // -1 when not piped
    int stderr_fd() const { return stderr_fd_; }
    int stdin_fd() const { return stdin_fd_; }
    void close_stdin();
    void close_stdout();

    // Closes stdin first, then waits. A second call returns the same status.
    IoResult<ExitStatus> wait();
    void kill(int sig);

private:
    Child() = default;
    void release();

    int pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::optional<ExitStatus> status_;
};

// Reads a child's piped stdout and stderr to their ends (both at once, so
// neither pipe can fill and stall the child), handing over each chunk as it
// comes. An error from `on_chunk` ends the reading and is returned.
IoResult<void> drain(Child& child, const std::function<IoResult<void>(Stream, std::string_view)>& on_chunk);

}  // namespace qf::process
