/*
 * Runs external programs through posix_spawn and gathers their output and exit status. The
 * executable path, arguments and environment are built in full first, so a bad program name fails
 * before a process exists. Child::spawn connects the requested pipes and hands our ends to a
 * Child, which owns them and the process until it is waited for or destroyed. The two run
 * functions spawn, drain, then wait; waiting first could hang on a child blocked by a full pipe.
 * Detached programs bypass Child and start from a short-lived forked process.
 */
#include "qf/common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

extern char** environ;

namespace qf::process {
namespace {

// A number not listed, such as a real-time signal, gives an empty view, and ExitStatus::to_string
// then prints the number alone.
std::string_view signal_name(int sig) {
    switch (sig) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGKILL: return "SIGKILL";
        case SIGUSR1: return "SIGUSR1";
        case SIGSEGV: return "SIGSEGV";
        case SIGUSR2: return "SIGUSR2";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGSTKFLT: return "SIGSTKFLT";
        case SIGCHLD: return "SIGCHLD";
        case SIGCONT: return "SIGCONT";
        case SIGSTOP: return "SIGSTOP";
        case SIGTSTP: return "SIGTSTP";
        case SIGTTIN: return "SIGTTIN";
        case SIGTTOU: return "SIGTTOU";
        case SIGURG: return "SIGURG";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGWINCH: return "SIGWINCH";
        case SIGIO: return "SIGIO";
        case SIGPWR: return "SIGPWR";
        case SIGSYS: return "SIGSYS";
        default: return "";
    }
}

// At most one of code and signal gets set: exit(3) gives code 3, death by SIGKILL gives signal 9.
// If neither macro matches, both stay empty and to_string prints "unknown status".
ExitStatus decode_status(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
        s.core_dumped = WCOREDUMP(st);
    }
    return s;
}

// Storing -1 makes a repeated call harmless. Child depends on this, because close_stdin, wait and
// release can each be asked to close the same field.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Everything posix_spawn needs, built before anything is started.
struct Prepared {
    std::string path;
    // argv and envp point into the strings held by the two stores, so the stores must not change
    // once the pointers are taken. Moving a Prepared keeps the pointers good, since a moved vector
    // keeps its elements in place; a copy would point into the original.
    std::vector<std::string> arg_store;
    std::vector<std::string> env_store;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Looks a bare name up in the directories of path_var, with a built-in default when that is null.
// A name containing a slash is returned unchecked, so a missing file there shows up only as an
// error from posix_spawn.
IoResult<std::string> resolve(const std::string& program, const char* path_var) {
    if (program.empty())
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0, "empty program name"});
    if (program.find('/') != std::string::npos) return program;
    const std::string_view search = path_var ? path_var : "/bin:/usr/bin";
    // The search goes on past a file that can't be executed, but remembers it: if nothing better
    // turns up, the caller gets EACCES rather than ENOENT.
    int err = ENOENT;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last entry is still visited. For "/bin:" the second
    // round starts at 5, equal to the size, and yields an empty directory, which means the current
    // one.
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string_view::npos) end = search.size();
        const std::string_view dir = search.substr(start, end - start);
        const std::string cand = dir.empty() ? program : fmt::format("{}/{}", dir, program);
        struct stat st {};
        // Directories can pass the X_OK test too, so the regular file check has to come first.
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(cand.c_str(), X_OK) == 0) return cand;
            err = EACCES;
        }
        start = end + 1;
    }
    return std::unexpected(IoError::from_errno(err));
}

// Layers the environment: ours unless clear_env is set, then the command's own entries on top. The
// map keeps one value per name, so a later assignment replaces an earlier one.
IoResult<Prepared> prepare(const Command& cmd) {
    std::map<std::string, std::string> env;
    if (!cmd.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            const std::string_view kv(*e);
            const auto eq = kv.find('=');
            if (eq == std::string_view::npos) continue;
            env.insert_or_assign(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
        }
    }
    // An entry without a value removes the variable, which differs from setting it to an empty
    // string.
    for (const auto& [name, value] : cmd.env) {
        if (value) env.insert_or_assign(name, *value);
        else env.erase(name);
    }
    // This comes after both sources are merged, so the variable is dropped whether it was
    // inherited or set by the command.
    env.erase(std::string(kSecretEnvVar));

    Prepared p;
    // The lookup uses the PATH the child will get. Our own PATH is consulted only when the child
    // has none, and if that is missing too, resolve receives null and uses its default.
    const auto path_it = env.find("PATH");
    auto path = resolve(cmd.program,
                        path_it != env.end() ? path_it->second.c_str() : std::getenv("PATH"));
    if (!path) return std::unexpected(path.error());
    p.path = std::move(*path);

    // argv[0] is the name as the caller gave it, not the resolved path.
    p.arg_store.push_back(cmd.program);
    p.arg_store.insert(p.arg_store.end(), cmd.args.begin(), cmd.args.end());
    for (const auto& [name, value] : env) p.env_store.push_back(name + "=" + value);
    // Pointers are collected only after both stores are filled, since a growing vector would move
    // its strings. Both pointer arrays must end in a null entry.
    for (auto& a : p.arg_store) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (auto& e : p.env_store) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    return p;
}

// posix_spawn's attributes and file actions, released on scope exit.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    explicit SpawnSetup(bool new_session) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t none, dfl;
        sigemptyset(&none);
        sigemptyset(&dfl);
        sigaddset(&dfl, SIGPIPE);  // we ignore it; the child starts with the default
        // A spawned process inherits the signal mask, so without this any signal blocked in our
        // thread would stay blocked in the child.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &dfl);
        // The mask and default set stored above take effect only when their flags are set.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (new_session) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr, flags);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void set_cwd(const std::optional<std::filesystem::path>& cwd) {
        // The directory change runs in the child, so ours stays as it is.
        if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    }
};

// Closes whichever ends it still holds. An end that is handed on must be replaced by -1 first, as
// Child::spawn does by swapping.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

IoResult<void> open_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps both ends out of every program we start; the copies made by dup2 on the
    // standard streams don't carry the flag. Otherwise a child would hold the write end of its own
    // stdin and never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error());
    p.read = fds[0];
    p.write = fds[1];
    return {};
}

}  // namespace

// The code takes precedence. Typical results are "exit status: 3" and "signal: 11 (SIGSEGV) (core
// dumped)".
std::string ExitStatus::to_string() const {
    if (code) return fmt::format("exit status: {}", *code);
    if (signal) {
        const std::string_view name = signal_name(*signal);
        return fmt::format("signal: {}{}{}", *signal,
                           name.empty() ? std::string() : fmt::format(" ({})", name),
                           core_dumped ? " (core dumped)" : "");
    }
    return "unknown status";
}

// Streams that aren't piped are treated differently: stdin reads from /dev/null, while stdout and
// stderr are inherited from us.
IoResult<Child> Child::spawn(const Command& cmd, bool pipe_stdout, bool pipe_stdin,
                             bool pipe_stderr) {
    auto prepared = prepare(cmd);
    if (!prepared) return std::unexpected(prepared.error());

    Pipe in, out, err;
    for (auto [wanted, pipe] : {std::pair{pipe_stdin, &in}, {pipe_stdout, &out}, {pipe_stderr, &err}}) {
        if (!wanted) continue;
        if (auto r = open_pipe(*pipe); !r) return std::unexpected(r.error());
    }

    SpawnSetup setup(false);
    if (pipe_stdin) posix_spawn_file_actions_adddup2(&setup.actions, in.read, STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (pipe_stdout) posix_spawn_file_actions_adddup2(&setup.actions, out.write, STDOUT_FILENO);
    if (pipe_stderr) posix_spawn_file_actions_adddup2(&setup.actions, err.write, STDERR_FILENO);
    setup.set_cwd(cmd.cwd);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prepared->path.c_str(), &setup.actions, &setup.attr,
                                 prepared->argv.data(), prepared->envp.data());
    // posix_spawn returns the error number itself, so errno isn't consulted here.
    if (rc != 0) return std::unexpected(IoError::from_errno(rc));

    Child child;
    child.pid_ = pid;
    // The swaps leave -1 in the pipes, whose destructors then close only the child's ends. Our
    // copies of the write ends must go, or drain would never reach end of file.
    std::swap(child.stdin_fd_, in.write);
    std::swap(child.stdout_fd_, out.read);
    std::swap(child.stderr_fd_, err.read);
    return child;
}

// The source is left with pid -1 and no descriptors, so its destructor neither closes nor kills
// anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      status_(std::move(other.status_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // A child still held here and not yet waited for is killed and reaped before the new one
        // is taken over.
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        status_ = std::move(other.status_);
    }
    return *this;
}

Child::~Child() { release(); }

// Dropping a Child that was never waited for kills the process with SIGKILL and reaps it, so it
// can't linger as a zombie. Once status_ is set the pid has been reaped and may belong to another
// process, so it is left alone.
void Child::release() {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    status_.reset();
}

void Child::close_stdin() { close_fd(stdin_fd_); }
void Child::close_stdout() { close_fd(stdout_fd_); }

// A process can be reaped only once, so the status is stored and later calls return it. Piped
// output should be drained beforehand, or the child may block on a full pipe and never exit.
IoResult<ExitStatus> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(IoError{IoErrorKind::InvalidInput, 0, "no child to wait for"});
    // A child that reads its input to the end can't finish while we hold the write end open.
    close_stdin();
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
    status_ = decode_status(st);
    return *status_;
}

void Child::kill(int sig) {
    // After reaping, the kernel may give the pid to an unrelated process, hence the status check.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// Polls both streams together so that neither pipe fills up while we wait on the other. It ends
// when both reach end of file, not when the child exits: a grandchild that inherited a write end
// keeps it going. An error from on_chunk stops it at once.
IoResult<void> drain(Child& child, const std::function<IoResult<void>(Stream, std::string_view)>& on_chunk) {
    std::array<int, 2> fds{child.stdout_fd(), child.stderr_fd()};
    std::array<char, 65536> buf;
    while (fds[0] >= 0 || fds[1] >= 0) {
        std::array<pollfd, 2> pfds{};
        nfds_t n = 0;
        // Maps a poll slot back to its stream. Once stdout has ended, stderr sits in slot 0 and
        // which[0] is 1.
        std::array<int, 2> which{};
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            pfds[n] = pollfd{fds[i], POLLIN, 0};
            which[n++] = i;
        }
        if (::poll(pfds.data(), n, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        for (nfds_t k = 0; k < n; ++k) {
            // Any event leads to a read, including a hang-up without data, where read returns 0
            // and marks the stream as finished.
            if (pfds[k].revents == 0) continue;
            const int i = which[k];
            const ssize_t got = ::read(fds[i], buf.data(), buf.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return std::unexpected(IoError::last_os_error());
            }
            if (got == 0) {
                fds[i] = -1;  // the Child still owns and closes the descriptor
                continue;
            }
            auto taken = on_chunk(i == 0 ? Stream::Stdout : Stream::Stderr,
                                  std::string_view(buf.data(), static_cast<std::size_t>(got)));
            if (!taken) return taken;
        }
    }
    return {};
}

IoResult<Output> run(const Command& cmd) {
    auto child = Child::spawn(cmd, true, false, true);
    if (!child) return std::unexpected(child.error());
    Output output;
    auto drained = drain(*child, [&](Stream s, std::string_view chunk) -> IoResult<void> {
        (s == Stream::Stdout ? output.out : output.err).append(chunk);
        return {};
    });
    // Returning early destroys the Child, which kills the process if it is still running.
    if (!drained) return std::unexpected(drained.error());
    auto status = child->wait();
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return output;
}

// Chunks break anywhere, so each stream keeps its unfinished line until the rest arrives. The
// chunks "a\nb" and "c\r\n" give the lines "a" and "bc". The view passed to on_line points into
// that buffer and is good only during the call.
IoResult<ExitStatus> run_lines(const Command& cmd,
                               const std::function<void(Stream, std::string_view)>& on_line) {
    auto child = Child::spawn(cmd, true, false, true);
    if (!child) return std::unexpected(child.error());
    std::array<std::string, 2> pending;
    auto emit = [&](Stream s, std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        on_line(s, line);
    };
    auto drained = drain(*child, [&](Stream s, std::string_view chunk) -> IoResult<void> {
        std::string& buf = pending[s == Stream::Stdout ? 0 : 1];
        buf.append(chunk);
        std::size_t start = 0;
        for (std::size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1)
            emit(s, std::string_view(buf).substr(start, nl - start));
        // Drops the lines already passed on in one go, after the loop, since erasing earlier would
        // shift the text still being scanned.
        buf.erase(0, start);
        return {};
    });
    if (!drained) return std::unexpected(drained.error());
    // A last line without a newline is delivered here, stdout before stderr, whichever arrived
    // first.
    if (!pending[0].empty()) emit(Stream::Stdout, pending[0]);
    if (!pending[1].empty()) emit(Stream::Stderr, pending[1]);
    return child->wait();
}

IoResult<void> spawn_detached(const Command& cmd) {
    auto prepared = prepare(cmd);
    if (!prepared) return std::unexpected(prepared.error());
    // The new session separates the program from our controlling terminal, and /dev/null on all
    // three streams leaves it no link to our own.
    SpawnSetup setup(true);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    setup.set_cwd(cmd.cwd);

    // A short-lived middle process starts the program and exits at once, so
    // the program is adopted by init and never becomes our zombie. The middle
    // process reports posix_spawn's error number as its exit code.
    const pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(IoError::last_os_error());
    if (middle == 0) {
        pid_t pid = -1;
        // The middle process leaves through _exit, which skips the exit handlers and stdio buffers
        // copied from us by fork.
        const int rc = ::posix_spawn(&pid, prepared->path.c_str(), &setup.actions, &setup.attr,
                                     prepared->argv.data(), prepared->envp.data());
        ::_exit(rc & 0xFF);
    }
    int st = 0;
    // The middle process doesn't wait for the program, so this returns as soon as the launch has
    // succeeded or failed.
    while (::waitpid(middle, &st, 0) < 0) {
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
    if (!WIFEXITED(st)) return std::unexpected(IoError::other("launcher process died"));
    // Undoes the encoding above: exit code 2 becomes ENOENT again.
    if (const int rc = WEXITSTATUS(st); rc != 0) return std::unexpected(IoError::from_errno(rc));
    return {};
}

}  // namespace qf::process
