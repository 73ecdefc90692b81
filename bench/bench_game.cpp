// Our install against the hand pipelines on game-like packages (see
// game_package.hpp), in one run with interleaved rounds:
//
//   install   qf-installer --pack <head> --installdir <dest>, then sync -f
//   serial    sha256sum -c over the chunks, zstd -dc | tar -x per chunk, sync -f
//   parallel  xargs -P <cores>: sha256sum -c and zstd -dc | tar -x per chunk, sync -f
//   floor     xargs -P <cores>: zstd -dc of every chunk to /dev/null
//   write     xargs -P <cores>: dd oflag=direct of the unpacked size, sync -f
//             (the disk's write floor; the physical limit is the larger floor)
//
// with medians, the ratios of the install to each, and each side's peak RSS
// (ru_maxrss from wait4: the largest single process of that side). Then the
// plan (--dry-run --output-toml -) at two file counts, a kill-and-resume
// round per size (SIGKILL once half the bytes are on disk, or each share of
// --kill-at, then the re-run) and, for sizes up to 2 GiB, a streaming round
// from the testkit loopback file server against curl | zstd -dc | tar -x,
// serial and parallel. With --update PERCENT, for sizes up to 2 GiB, a
// streamed --update from the package to a second release changing that
// share of its bytes, against fresh streamed installs of what the update
// writes (the changed units alone) and of the whole second release.
//
//   bench_game [--gib 1,4] [--shape tar,batch,large] [--rounds 3] [--plan 100000,200000]
//              [--dir D] [--level 3] [--jobs N] [--no-plan] [--no-install]
//              [--no-resume] [--no-stream] [--only-stream] [--keep] [--installer PATH]...
//              [--kill-at 25,50,90] [--update 40] [--only-update]
//   bench_game --generate <dir> <gib> [batch|large]   only build a package
//
// Three shapes per size (game_package.hpp): "tar", every file in tar
// chunks; "batch", the large files as batch files of 64 MiB raw pieces and
// as single raw chunks; "large", a few such large files alone. The hand
// pipelines write raw pieces with dd at their offsets.
//
// Packages are built under --dir (default: a temporary folder, removed at
// the end unless --keep) and reused when --dir already holds them. With
// --keep the last round's work folder stays too (<dir>/work: the streaming
// install's home, with its log). --only-stream runs the streaming rounds
// alone (and the update's, with --update), --only-update the update's.
//
// --installer names the installer measured instead of this build's; given
// more than once, every round runs each of them in turn (the order turning
// from round to round), each with lines of its own ("install N") and the
// ratios of the later ones to the first, round by round.
//
// Beside each side's wall time: its CPU time (user + system of the command
// and its children, from wait4), the time from its start to the first
// unpacked byte in the destination (a regular file with a byte in it,
// the installer's .quenfax folder left out), and the share of the run with
// every thread waiting on the disk: of the samples taken every 10 ms of the
// states of the command's threads (/proc/PID/task/TID/stat of its process
// group), those with no thread running (R) and one at least in D; and the
// bytes it left for the disk to write (the file data it wrote less what it
// dropped while still unwritten: write_bytes less cancelled_write_bytes of
// /proc/PID/io, its reaped children's included).

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "game_package.hpp"
#include "qf/common/paths.hpp"
#include "qf/testkit/file_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// The installers measured: bin/qf-installer of this build, or those given
// with --installer, each round running each of them in turn.
std::vector<fs::path>& installers() {
    static std::vector<fs::path> v = [] {
        std::error_code ec;
        return std::vector<fs::path>{fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" /
                                     "qf-installer"};
    }();
    return v;
}

// The name of installer `k`'s lines: "install" alone, "install N" among several.
std::string side_name(std::size_t k) {
    return installers().size() == 1 ? std::string("install") : fmt::format("install {}", k + 1);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long rss_kib = 0;
    double cpu = 0;                 // user + system seconds of the command and its reaped children
    double first_byte = -1;         // seconds to the first unpacked byte in the watched folder; -1: none seen
    std::size_t samples = 0;        // samples of the command's threads taken while it ran
    std::size_t stalled = 0;        // of them, those with no thread running and one at least in D
    double written = 0;             // bytes the command and its reaped children left to be written to the disk
};

// The state letters of every thread of the processes in process group
// `pgid` (from /proc/PID/task/TID/stat), but the launcher `skip`'s own.
std::string thread_states(pid_t pgid, pid_t skip) {
    std::string states;
    DIR* proc = ::opendir("/proc");
    if (!proc) return states;
    auto state_of = [](const std::string& stat_path, pid_t* group) -> char {
        char buf[512];
        const int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) return 0;
        buf[n] = 0;
        const char* close_paren = std::strrchr(buf, ')');  // the name may hold anything
        if (!close_paren || close_paren[1] != ' ') return 0;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(close_paren + 2, "%c %d %d", &state, &ppid, &pgrp) != 3) return 0;
        if (group) *group = pgrp;
        return state;
    };
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t pid = std::atoi(e->d_name);
        if (pid == skip) continue;
        pid_t group = 0;
        const std::string base = std::string("/proc/") + e->d_name;
        if (!state_of(base + "/stat", &group) || group != pgid) continue;
        DIR* tasks = ::opendir((base + "/task").c_str());
        if (!tasks) continue;
        while (const dirent* t = ::readdir(tasks)) {
            if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
            if (const char c = state_of(base + "/task/" + t->d_name + "/stat", nullptr)) states += c;
        }
        ::closedir(tasks);
    }
    ::closedir(proc);
    return states;
}

// Whether `dir` holds a regular file with a byte in it, outside the
// installer's own ".quenfax" folder.
bool holds_a_byte(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it.depth() == 0 && it->path().filename() == ".quenfax") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && it->file_size(ec) > 0 && !ec) return true;
    }
    return false;
}

// Samples a started command every 10 ms until stopped: its threads' states
// and, until it is found, the first unpacked byte in `watch`.
class Sampler {
public:
    Sampler(pid_t launcher, fs::path watch, Clock::time_point t0) : watch_(std::move(watch)) {
        thread_ = std::thread([this, launcher, t0] {
            bool found = watch_.empty();
            while (!stop_.load()) {
                const std::string s = thread_states(launcher, launcher);
                if (!s.empty()) {
                    ++samples_;
                    if (s.find('R') == std::string::npos && s.find('D') != std::string::npos) ++stalled_;
                }
                if (!found && holds_a_byte(watch_)) {
                    found = true;
                    first_byte_ = std::chrono::duration<double>(Clock::now() - t0).count();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Sampler() { stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    void into(Run& r) {
        stop();
        r.samples = samples_;
        r.stalled = stalled_;
        r.first_byte = first_byte_;
    }

private:
    fs::path watch_;
    std::atomic<bool> stop_{false};
    std::size_t samples_ = 0, stalled_ = 0;
    double first_byte_ = -1;
    std::thread thread_;
};

// A child forked from this process starts with this process's memory high
// mark in its ru_maxrss, which exec keeps. So every measured command runs
// under a small launcher (this program with --measure-child, exec'd
// first): the launcher forks and execs the command, and its child starts
// from the launcher's small image; the launcher reports that child's
// ru_maxrss (which covers the command's own reaped children) on a pipe.
struct Started {
    pid_t pid = -1;  // the launcher; also the process group of the command
    int report = -1;
};

// The bytes this process and its reaped children dirtied in files
// ("write_bytes" of /proc/self/io) less those dropped before they were
// written out ("cancelled_write_bytes": pages truncated, punched or deleted
// while still dirty): what they left for the disk to write, data only.
double written_to_disk() {
    std::ifstream in("/proc/self/io");
    double wrote = 0, cancelled = 0;
    std::string key;
    for (double v; in >> key >> v;) {
        if (key == "write_bytes:") wrote = v;
        if (key == "cancelled_write_bytes:") cancelled = v;
    }
    return std::max(0.0, wrote - cancelled);
}

int measure_child(int report_fd, char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // Once reaped, the child's counts (with its own reaped children's) are
    // this launcher's; it writes no file of its own.
    const std::string line = fmt::format("{} {:.3f} {:.0f}\n", ru.ru_maxrss, secs(ru.ru_utime) + secs(ru.ru_stime),
                                         written_to_disk());
    if (::write(report_fd, line.data(), line.size()) < 0) return 125;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Starts `args` with the environment overlaid by `env`, stdout and stderr
// into `log` (appended), in a process group of its own.
Started start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
              const fs::path& log) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        const std::string key(kv.substr(0, kv.find('=')));
        if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "QF_LOG") continue;
        if (std::any_of(env.begin(), env.end(), [&](const auto& p) { return p.first == key; })) continue;
        envs.emplace_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("bench_game: pipe");
        std::exit(1);
    }
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    std::vector<std::string> full = {self, "--measure-child", std::to_string(fds[1])};
    full.insert(full.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::fcntl(fds[1], F_SETFD, 0);  // the launcher writes its report here
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        std::vector<char*> argv, envp;
        for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return Started{pid, fds[0]};
}

Run finish(const Started& st, Clock::time_point t0, Sampler* sampler = nullptr) {
    int status = 0;
    ::waitpid(st.pid, &status, 0);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (sampler) sampler->into(r);
    char buf[64] = {};
    const ssize_t n = ::read(st.report, buf, sizeof buf - 1);
    ::close(st.report);
    if (n > 0) std::sscanf(buf, "%ld %lf %lf", &r.rss_kib, &r.cpu, &r.written);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Runs `args` to its end, sampled; `watch` is the folder whose first
// unpacked byte is timed (none: not timed).
Run run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
        const fs::path& log, const fs::path& watch = {}) {
    const auto t0 = Clock::now();
    const Started st = start(args, env, log);
    Sampler sampler(st.pid, watch, t0);
    return finish(st, t0, &sampler);
}

// `b` run after `a` as one: times, CPU and samples added, the larger RSS.
void then(Run& a, const Run& b) {
    a.seconds += b.seconds;
    a.cpu += b.cpu;
    a.samples += b.samples;
    a.stalled += b.stalled;
    a.written += b.written;
    a.rss_kib = std::max(a.rss_kib, b.rss_kib);
    a.ok = a.ok && b.ok;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string tail(const fs::path& log) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    return t.size() > 2000 ? t.substr(t.size() - 2000) : t;
}

[[noreturn]] void die(const std::string& what, const fs::path& log = {}) {
    std::fprintf(stderr, "bench_game: %s\n", what.c_str());
    if (!log.empty()) std::fprintf(stderr, "%s\n", tail(log).c_str());
    std::exit(1);
}

void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) die("cannot write " + p.string());
}

std::uint64_t bytes_under(const fs::path& dir) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) n += it->file_size(ec);
    return n;
}

// A built package with the hand pipelines' scripts beside it.
struct Prepared {
    fs::path root, head, chunks;
    std::uint64_t files = 0, bytes = 0, packed = 0;
    std::size_t chunk_count = 0;
};

std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The hand pipeline's work on one chunk: `unit.sh <dest> <chunk file> tar`,
// `... raw <path>` or `... piece <path> <MiB offset>`; with CHECK=1 the
// chunk's digest first. `source` decodes the chunk named "$1" to stdout.
std::string unit_script(const std::string& source, const std::string& check) {
    return fmt::format("set -e\ndest=$1 name=$2 kind=$3 path=$4 off=$5\n"
                       "src() {{ {}; }}\n"
                       "if [ \"$CHECK\" = 1 ]; then {}; fi\n"
                       "case $kind in\n"
                       "  tar) src \"$name\" | tar -x -C \"$dest\" ;;\n"
                       "  raw) mkdir -p \"$(dirname \"$dest/$path\")\"; src \"$name\" > \"$dest/$path\" ;;\n"
                       "  piece) mkdir -p \"$(dirname \"$dest/$path\")\"; src \"$name\" | dd of=\"$dest/$path\" bs=1M "
                       "seek=\"$off\" iflag=fullblock conv=notrunc status=none ;;\n"
                       "esac\n",
                       source, check.empty() ? ":" : check);
}

// The lines of a hand pipeline's script that make the destination "$1"
// and the folders listed in the package's "folders" file below it.
std::string make_folders(const fs::path& root) {
    return fmt::format("mkdir -p \"$1\"\n(cd \"$1\" && xargs -d '\\n' mkdir -p -- < {})\n",
                       sh_quote((root / "folders").string()));
}

Prepared prepare(const fs::path& root, const bench::GameShape& shape, int jobs) {
    Prepared p;
    p.root = root;
    p.head = root / "bench.run";
    p.chunks = root / "bench" / "base" / "chunks";
    const fs::path ready = root / "ready";
    if (!fs::exists(ready)) {
        fs::remove_all(root);
        fs::create_directories(root);
        const auto t0 = Clock::now();
        auto built = bench::build_game(shape, root);
        if (!built) die("cannot build the package: " + built.error().to_string());
        const auto& mod = built->package.modules.at(bench::kModule);
        fs::create_directories(root / "sums");
        for (const auto& [id, c] : mod.chunks)
            write(root / "sums" / (id + ".zst.sha256"), fmt::format("{}  {}\n", c.sha256, c.file.string()));
        std::string joblines;
        for (const auto& j : built->jobs) joblines += j + "\n";
        write(root / "jobs", joblines);
        write(ready, fmt::format("{} {}\n", built->files, built->bytes));
        std::fprintf(stderr, "built %s in %.1f s\n", root.c_str(),
                     std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::ifstream in(ready);
    in >> p.files >> p.bytes;
    for (const auto& e : fs::directory_iterator(p.chunks)) {
        ++p.chunk_count;
        p.packed += e.file_size();
    }
    if (!fs::exists(root / "jobs")) {
        // A package built before the jobs list: every chunk is a tar.
        std::string jobs;
        for (const auto& e : fs::directory_iterator(p.chunks)) jobs += e.path().filename().string() + " tar\n";
        write(root / "jobs", jobs);
    }
    // The folder of every file, which the parallel hand pipelines make
    // before they start, as one would by hand: tar processes running at
    // once then never race to make the same folder.
    {
        std::set<std::string> folders = {std::string(bench::kModule) + "/.meta", std::string(bench::kModule) + "/bin"};
        for (const auto& f : shape.batch ? bench::batch_files(shape) : bench::game_files(shape))
            folders.insert(fs::path(f.path).parent_path().string());
        std::string lines;
        for (const auto& f : folders) lines += f + "\n";
        write(root / "folders", lines);
    }
    const std::string sums = sh_quote((root / "sums").string()), chunks = sh_quote(p.chunks.string());
    const std::string joblist = sh_quote((root / "jobs").string()), unit = sh_quote((root / "unit.sh").string());
    write(root / "unit.sh", unit_script(fmt::format("zstd -dcq {}/\"$1\"", chunks),
                                        fmt::format("sha256sum -c --quiet {}/\"$name\".sha256", sums)));
    write(root / "serial.sh", fmt::format("set -e\nmkdir -p \"$1\"\nsha256sum -c --quiet {}/*.sha256\n"
                                          "xargs -L 1 sh {} \"$1\" < {}\n"
                                          "sync -f \"$1\"\n",
                                          sums, unit, joblist));
    write(root / "parallel.sh", fmt::format("set -e\n{}CHECK=1 xargs -P {} -L 1 sh {} \"$1\" < {}\n"
                                            "sync -f \"$1\"\n",
                                            make_folders(root), jobs, unit, joblist));
    // The write floor: the package's unpacked bytes written by `jobs`
    // parallel O_DIRECT streams (no page cache), then sync -f.
    {
        const std::uint64_t mib = (p.bytes + (1u << 20) - 1) >> 20;
        const std::uint64_t each = (mib + static_cast<std::uint64_t>(jobs) - 1) / static_cast<std::uint64_t>(jobs);
        write(root / "write.sh",
              fmt::format("set -e\nmkdir -p \"$1\"\nseq {} | xargs -P {} -I{{}} dd if=/dev/zero of=\"$1\"/w{{}} "
                          "bs=1M count={} oflag=direct status=none\nsync -f \"$1\"\n",
                          jobs, jobs, each));
    }
    write(root / "floor.sh", fmt::format("set -e\ncd {}\nls | xargs -P {} -I{{}} sh -c 'zstd -dcq \"$1\" > /dev/null' _ {{}}\n",
                                         chunks, jobs));
    return p;
}

// A home of its own for each run of the installer.
struct Home {
    fs::path dir;
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"HOME", (dir / "home").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"TMPDIR", (dir / "tmp").string()},
                {"QF_SKIP_STEAM_CHECK", "1"}};
    }
    void reset() const {
        fs::remove_all(dir);
        for (auto d : {"home", "data", "cache", "config", "tmp"}) fs::create_directories(dir / d);
    }
};

struct Stats {
    std::vector<double> seconds, cpu, stall, first_byte, written;
    long rss_kib = 0;
    void add(const Run& r) {
        seconds.push_back(r.seconds);
        cpu.push_back(r.cpu);
        written.push_back(r.written);
        if (r.samples > 0) stall.push_back(static_cast<double>(r.stalled) / static_cast<double>(r.samples));
        if (r.first_byte >= 0) first_byte.push_back(r.first_byte);
        rss_kib = std::max(rss_kib, r.rss_kib);
    }
    double med() const { return median(seconds); }
};

// An install by `installer` with its sync: one figure, the larger RSS of the two.
Run install_once(const fs::path& installer, const Prepared& p, const Home& home, const fs::path& dest,
                 const fs::path& log) {
    home.reset();
    Run a = run({installer.string(), "--pack", p.head.string(), "--installdir", dest.string()}, home.env(), log, dest);
    if (!a.ok) return a;
    then(a, run({"sync", "-f", dest.string()}, {}, log));
    return a;
}

// A streamed install (an update with `update`) by `installer` from the
// package served below `folder`, with its sync; the home as it stands.
Run stream_once(const fs::path& installer, const std::string& url, const std::string& folder, const Home& home,
                const fs::path& dest, const fs::path& log, bool update = false) {
    std::vector<std::string> args = {installer.string(), "--fetch-url", url,         "--fetch-path", folder,
                                     "--fetch-head",     "bench.run",   "--fetch-token", "bench-token", "--installdir",
                                     dest.string()};
    if (update) args.push_back("--update");
    // An update's folder holds bytes from the start: its first byte is not timed.
    Run a = run(args, home.env(), log, update ? fs::path() : dest);
    if (!a.ok) return a;
    then(a, run({"sync", "-f", dest.string()}, {}, log));
    return a;
}

// The ratios of one side's rounds to another's, pair by pair (the same
// round of each): their median and range.
std::string paired(const Stats& a, const Stats& b) {
    std::vector<double> q;
    for (std::size_t r = 0; r < std::min(a.seconds.size(), b.seconds.size()); ++r) q.push_back(a.seconds[r] / b.seconds[r]);
    if (q.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(q.begin(), q.end());
    return fmt::format("{:.2f} ({:.2f}-{:.2f} over {} rounds)", median(q), *lo, *hi, q.size());
}

// Installer k's lines against the first installer's, when there are several.
void print_against_first(const std::vector<Stats>& s, const char* what) {
    for (std::size_t k = 1; k < s.size(); ++k)
        std::printf("  %s: %s / install 1: wall %s, cpu %.2f, peak RSS %.2f\n", what, side_name(k).c_str(),
                    paired(s[k], s[0]).c_str(), median(s[k].cpu) / median(s[0].cpu),
                    static_cast<double>(s[k].rss_kib) / static_cast<double>(std::max(1L, s[0].rss_kib)));
}

void print_side(const char* name, const Stats& s, double ours) {
    if (s.seconds.empty()) return;
    std::string runs;
    for (double x : s.seconds) runs += fmt::format("{}{:.2f}", runs.empty() ? "" : " ", x);
    const std::string ratio = ours > 0 && name != std::string("install")
                                  ? fmt::format("  ours/it {:.2f}", ours / s.med())
                                  : std::string();
    const std::string first = s.first_byte.empty() ? std::string("   -   ") : fmt::format("{:5.2f} s", median(s.first_byte));
    std::printf("  %-34s %7.2f s  (%s)  cpu %6.2f s  first byte %s  all waiting on disk %4.1f %%  written %6.0f MB  "
                "peak RSS %6.1f MiB%s\n",
                name, s.med(), runs.c_str(), median(s.cpu), first.c_str(), median(s.stall) * 100, median(s.written) / 1e6,
                s.rss_kib / 1024.0, ratio.c_str());
}

// The share of the package's bytes the folder's resume ledger holds
// (`bytes` over `total` of .quenfax/partial.toml); 0 without a ledger.
double ledger_share(const fs::path& dest) {
    std::ifstream in(dest / ".quenfax" / "partial.toml");
    double bytes = 0, total = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("bytes = ", 0) == 0) bytes = std::strtod(line.c_str() + 8, nullptr);
        if (line.rfind("total = ", 0) == 0) total = std::strtod(line.c_str() + 8, nullptr);
    }
    return total > 0 ? bytes / total : 0;
}

// The number of units the folder's resume ledger holds (lines of its
// `done` array, or its one element); 0 without a ledger.
std::size_t ledger_entries(const fs::path& dest) {
    std::ifstream in(dest / ".quenfax" / "partial.toml");
    std::size_t n = 0;
    bool in_done = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("done = [", 0) == 0) {
            if (line == "done = [") in_done = true;
            else if (line != "done = []") n = 1;
        } else if (in_done) {
            if (line == "]") in_done = false;
            else ++n;
        }
    }
    return n;
}

// How many lines of `log` hold one of `texts`.
std::size_t count_in(const fs::path& log, std::initializer_list<std::string_view> texts) {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return line.find(t) != std::string::npos; }))
            ++n;
    return n;
}

// The file system `path` lies on, as /proc/self/mounts names it: its
// device, type and mount options (the longest mount point above it).
std::string mount_of(const fs::path& path) {
    std::error_code ec;
    const std::string at = fs::weakly_canonical(path, ec).string();
    std::ifstream in("/proc/self/mounts");
    std::string best, found = "unknown";
    for (std::string dev, point, type, options, rest; in >> dev >> point >> type >> options && std::getline(in, rest);) {
        const bool above = point == "/" || at == point || at.rfind(point + "/", 0) == 0;
        if (above && point.size() >= best.size()) {
            best = point;
            found = fmt::format("{} on {} {} {}", dev, point, type, options);
        }
    }
    return found;
}

void bench_install(const Prepared& p, const fs::path& work, int rounds, int jobs, const std::vector<double>& kills) {
    const fs::path dest = work / "dest", log = work / "log.txt";
    const Home home{work / "home"};
    const std::size_t n = installers().size();
    std::vector<Stats> ours(n);
    Stats serial, parallel, floor, writes;
    struct Side {
        std::string name;
        Stats* stats;
        std::function<Run()> go;
    };
    std::vector<Side> sides;
    for (std::size_t k = 0; k < n; ++k)
        sides.push_back({side_name(k), &ours[k], [&, k] { return install_once(installers()[k], p, home, dest, log); }});
    sides.push_back(
        {"serial", &serial, [&] { return run({"sh", (p.root / "serial.sh").string(), dest.string()}, {}, log, dest); }});
    sides.push_back({"parallel", &parallel,
                     [&] { return run({"sh", (p.root / "parallel.sh").string(), dest.string()}, {}, log, dest); }});
    sides.push_back({"floor", &floor, [&] { return run({"sh", (p.root / "floor.sh").string()}, {}, log); }});
    sides.push_back({"write", &writes, [&] { return run({"sh", (p.root / "write.sh").string(), dest.string()}, {}, log); }});
    // Warm the page cache with the chunks once, so every side reads them
    // alike, and write out what building the package left unwritten, which
    // the first side's flush would otherwise pay for.
    run({"sh", (p.root / "floor.sh").string()}, {}, log);
    run({"sync"}, {}, log);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& s = sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            fs::remove_all(dest);
            fs::remove(log);
            Run got = s.go();
            if (!got.ok) die(fmt::format("{} failed", s.name), log);
            if (s.name != "floor" && s.name != "write" && bytes_under(dest) < p.bytes)
                die(fmt::format("{} left less than the package's {} bytes", s.name, p.bytes), log);
            s.stats->add(got);
            std::fprintf(stderr, "  round %d %-9s %.2f s  written %.0f MB\n", r + 1, s.name.c_str(), got.seconds,
                         got.written / 1e6);
        }
    }
    std::printf("\npackage %.2f GiB unpacked, %llu files, %zu chunks, %.2f GiB packed, %d cores\n",
                static_cast<double>(p.bytes) / (1ull << 30), static_cast<unsigned long long>(p.files), p.chunk_count,
                static_cast<double>(p.packed) / (1ull << 30), jobs);
    const double o = ours[0].med();
    for (std::size_t k = 0; k < n; ++k) print_side((side_name(k) + " (qf-installer, sync -f)").c_str(), ours[k], 0);
    print_side("serial hand pipeline", serial, o);
    print_side("parallel hand pipeline (-P cores)", parallel, o);
    print_side("parallel decode floor (-P cores)", floor, o);
    print_side("write floor (O_DIRECT, -P cores)", writes, o);
    const double limit = std::max(floor.med(), writes.med());
    for (std::size_t k = 0; k < n; ++k) {
        const double m = ours[k].med();
        std::printf("  ratios of %s: / parallel hand %.2f (goal <= 0.9), / decode floor %.2f (goal <= 3), / physical "
                    "limit max(decode %.2f s, write %.2f s) %.2f (goal <= 1.2); cpu / parallel hand %.2f\n",
                    side_name(k).c_str(), m / parallel.med(), m / floor.med(), floor.med(), writes.med(), m / limit,
                    median(ours[k].cpu) / median(parallel.cpu));
    }
    print_against_first(ours, "fresh install");

    if (kills.empty()) return;
    // Killed once the given share of the package's bytes is on disk, then
    // run again: one kill per round, kill point and installer, the ratio of
    // each re-run to that installer's fresh median.
    std::printf("  disk of the install folder: %s\n", mount_of(work).c_str());
    std::vector<std::vector<std::vector<double>>> ratios(kills.size(), std::vector<std::vector<double>>(n));
    std::vector<std::vector<std::vector<double>>> goals = ratios, shares = ratios;
    std::vector<std::vector<long>> peaks(kills.size(), std::vector<long>(n, 0));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t q = 0; q < kills.size(); ++q)
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t k = (j + static_cast<std::size_t>(r)) % n;
                const std::string inst = installers()[k].string();
                fs::remove_all(dest);
                fs::remove(log);
                home.reset();
                const auto t0 = Clock::now();
                const Started st = start({inst, "--pack", p.head.string(), "--installdir", dest.string()}, home.env(), log);
                // Killed once that share of the bytes is on disk (staged or placed),
                // whatever the ledger holds by then.
                const auto at = static_cast<std::uint64_t>(kills[q] * static_cast<double>(p.bytes));
                while (bytes_under(dest) < at && ::waitpid(st.pid, nullptr, WNOHANG) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const double killed_at = std::chrono::duration<double>(Clock::now() - t0).count();
                ::kill(-st.pid, SIGKILL);
                finish(st, t0);
                const std::uint64_t present = bytes_under(dest);
                const double share = static_cast<double>(present) / static_cast<double>(p.bytes);
                // What the re-run may skip is what the ledger holds, not what is on disk.
                const double held = ledger_share(dest);
                const std::size_t entries = ledger_entries(dest);
                // What the killed run left unwritten goes out first, as the kernel
                // writes it within half a minute anyway: the fresh rounds start with
                // nothing left to write, and so does the re-run.
                const Run settle = run({"sync", "-f", dest.string()}, {}, log);
                fs::remove(log);
                Run again = run({inst, "--pack", p.head.string(), "--installdir", dest.string()}, home.env(), log);
                if (!again.ok) die("the resumed install failed", log);
                if (bytes_under(dest) < p.bytes) die("the resumed install left less than the package's bytes", log);
                // The re-run says, for every unit it skips, that it is already there.
                const std::size_t skipped = count_in(log, {"already unpacked", "already there", "already assembled",
                                                             "уже распакован", "уже на месте", "уже собран"});
                if (entries != 0 && skipped < entries)
                    die(fmt::format("the re-run skipped {} unit(s), the ledger held {}", skipped, entries), log);
                Run s = run({"sync", "-f", dest.string()}, {}, log);
                again.seconds += s.seconds;
                const double fresh = ours[k].med();
                ratios[q][k].push_back(again.seconds / fresh);
                goals[q][k].push_back((1 - held) + 0.10);
                shares[q][k].push_back(share);
                peaks[q][k] = std::max(peaks[q][k], again.rss_kib);
                std::printf("  %s, resume after SIGKILL at %.2f s (aimed at %.0f %%): %.0f %% of the bytes on disk, "
                            "%.0f %% held by the ledger; its unwritten rest written out in %.2f s (not timed); re-run "
                            "%.2f s, cpu %.2f s, peak RSS %.1f MiB;\n"
                            "    %zu ledger entries, all skipped by the re-run; re-run/fresh %.2f, goal <= %.2f "
                            "(fresh x (1 - ledger share) + 10 %%)\n",
                            side_name(k).c_str(), killed_at, kills[q] * 100, share * 100, held * 100, settle.seconds,
                            again.seconds, again.cpu, again.rss_kib / 1024.0, entries, again.seconds / fresh,
                            (1 - held) + 0.10);
            }
    for (std::size_t q = 0; q < kills.size(); ++q)
        for (std::size_t k = 0; k < n; ++k) {
            const auto& v = ratios[q][k];
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            const auto [slo, shi] = std::minmax_element(shares[q][k].begin(), shares[q][k].end());
            std::printf("  %s: re-run / fresh after a kill at %.0f %%: median %.2f (%.2f-%.2f) of %zu rounds (fresh "
                        "%.2f s; %.0f-%.0f %% on disk at the kills), goal <= %.2f; re-runs' peak RSS %.1f MiB\n",
                        side_name(k).c_str(), kills[q] * 100, median(v), *lo, *hi, v.size(), ours[k].med(), *slo * 100,
                        *shi * 100, median(goals[q][k]), peaks[q][k] / 1024.0);
        }
}

// Puts the package's head and module files on `server` below `folder`
// (the module's files under its id); returns the bytes stored.
std::size_t serve(qf::testkit::FileServer& server, const Prepared& p, const std::string& folder) {
    std::size_t stored = 0;
    for (const auto& e : fs::recursive_directory_iterator(p.root)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), p.root).generic_string();
        if (rel == "bench.run" || rel.starts_with("bench/")) {
            if (rel.starts_with("bench/base/")) rel = std::string(bench::kModule) + "/" + rel.substr(11);
            std::ifstream in(e.path(), std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            stored += data.size();
            server.put_file(folder + rel, std::move(data));
        }
    }
    return stored;
}

void bench_stream(const Prepared& p, const fs::path& work, int rounds, int jobs) {
    qf::testkit::FileServer server;
    server.accept_token("bench-token");
    const std::size_t stored = serve(server, p, "/public/Bench/");
    const fs::path dest = work / "dest", log = work / "log.txt";
    const Home home{work / "home"};
    const std::string url = server.base_url();
    const std::string get = fmt::format(
        "curl -sf -H 'Authorization: Bearer bench-token' '{}/api/v2/user/files?path=/public/Bench/{}/chunks/'\"$1\"", url,
        bench::kModule);
    const std::string joblist = sh_quote((p.root / "jobs").string()), unit = sh_quote((work / "unit-stream.sh").string());
    write(work / "unit-stream.sh", unit_script(get + " | zstd -dcq", ""));
    write(work / "stream-serial.sh",
          fmt::format("set -e\nmkdir -p \"$1\"\nxargs -L 1 sh {} \"$1\" < {}\nsync -f \"$1\"\n", unit, joblist));
    write(work / "stream-parallel.sh", fmt::format("set -e\n{}xargs -P {} -L 1 sh {} \"$1\" < {}\n"
                                                   "sync -f \"$1\"\n",
                                                   make_folders(p.root), jobs, unit, joblist));
    const std::size_t n = installers().size();
    std::vector<Stats> ours(n);
    Stats serial, parallel;
    struct Side {
        std::string name;
        Stats* stats;
        std::function<Run()> go;
    };
    std::vector<Side> sides;
    for (std::size_t k = 0; k < n; ++k)
        sides.push_back({side_name(k), &ours[k], [&, k] {
                             home.reset();
                             return stream_once(installers()[k], url, "/public/Bench/", home, dest, log);
                         }});
    sides.push_back({"serial", &serial,
                     [&] { return run({"sh", (work / "stream-serial.sh").string(), dest.string()}, {}, log, dest); }});
    sides.push_back({"parallel", &parallel,
                     [&] { return run({"sh", (work / "stream-parallel.sh").string(), dest.string()}, {}, log, dest); }});
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& s = sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            fs::remove_all(dest);
            fs::remove(log);
            Run got = s.go();
            if (!got.ok) die(fmt::format("streaming {} failed", s.name), log);
            if (bytes_under(dest) < p.bytes) die(fmt::format("streaming {} left too few bytes", s.name), log);
            s.stats->add(got);
            std::fprintf(stderr, "  stream round %d %-9s %.2f s  written %.0f MB\n", r + 1, s.name.c_str(), got.seconds,
                         got.written / 1e6);
        }
    std::printf("  streaming from the loopback file server (%.2f GiB stored):\n",
                static_cast<double>(stored) / (1ull << 30));
    const double o = ours[0].med();
    for (std::size_t k = 0; k < n; ++k) print_side(("  " + side_name(k) + " (--fetch-url, sync -f)").c_str(), ours[k], 0);
    print_side("  curl | zstd -dc | tar -x, serial", serial, o);
    print_side("  the same, -P cores", parallel, o);
    for (std::size_t k = 0; k < n; ++k) {
        const double m = ours[k].med();
        std::printf("  ratios of %s: streaming / parallel curl | zstd | tar %.2f (goal <= 1.0), / serial %.2f; cpu / "
                    "parallel %.2f\n",
                    side_name(k).c_str(), m / parallel.med(), m / serial.med(), median(ours[k].cpu) / median(parallel.cpu));
    }
    print_against_first(ours, "streamed install");
}

// A streamed update from the first release (installed from disk before
// each round, not timed) to the second, against a fresh streamed install
// of what the update writes (the changed units alone) and one of the whole
// second release: in every round each installer's three in turn.
void bench_update(const Prepared& first, const Prepared& second, const Prepared& changed, const fs::path& work,
                  int rounds) {
    qf::testkit::FileServer server;
    server.accept_token("bench-token");
    const std::size_t stored_second = serve(server, second, "/public/Bench2/");
    const std::size_t stored_changed = serve(server, changed, "/public/BenchChanged/");
    const fs::path dest = work / "dest", log = work / "log.txt";
    const Home home{work / "home"};
    const std::string url = server.base_url();
    const std::size_t n = installers().size();
    std::vector<Stats> update(n), fresh_changed(n), fresh_whole(n);
    struct Side {
        std::string name;
        Stats* stats;
        std::function<Run()> go;
        std::uint64_t bytes;
    };
    std::vector<Side> sides;
    for (std::size_t k = 0; k < n; ++k) {
        const fs::path inst = installers()[k];
        sides.push_back({"update " + side_name(k), &update[k],
                         [&, inst] {
                             home.reset();
                             Run base = run({inst.string(), "--pack", first.head.string(), "--installdir", dest.string()},
                                            home.env(), log);
                             if (!base.ok) return base;
                             run({"sync", "-f", dest.string()}, {}, log);
                             fs::remove(log);
                             return stream_once(inst, url, "/public/Bench2/", home, dest, log, true);
                         },
                         second.bytes});
        sides.push_back({"changed " + side_name(k), &fresh_changed[k],
                         [&, inst] {
                             home.reset();
                             return stream_once(inst, url, "/public/BenchChanged/", home, dest, log);
                         },
                         changed.bytes});
        sides.push_back({"whole " + side_name(k), &fresh_whole[k],
                         [&, inst] {
                             home.reset();
                             return stream_once(inst, url, "/public/Bench2/", home, dest, log);
                         },
                         second.bytes});
    }
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& s = sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            fs::remove_all(dest);
            fs::remove(log);
            Run got = s.go();
            if (!got.ok) die(fmt::format("{} failed", s.name), log);
            if (bytes_under(dest) < s.bytes) die(fmt::format("{} left too few bytes", s.name), log);
            std::ifstream recipe(dest / ".meta" / "game.toml");
            const std::string text((std::istreambuf_iterator<char>(recipe)), std::istreambuf_iterator<char>());
            if (text.find("version = \"2.0\"") == std::string::npos)
                die(fmt::format("{} left no second release's recipe in {}", s.name, (dest / ".meta/game.toml").string()),
                    log);
            s.stats->add(got);
            std::fprintf(stderr, "  update round %d %-17s %.2f s  written %.0f MB\n", r + 1, s.name.c_str(), got.seconds,
                         got.written / 1e6);
        }
    std::printf("  streamed update to a second release changing %.0f %% of the bytes (%llu files, %zu chunks, %.2f GiB "
                "packed, of %.2f GiB stored for the whole release):\n",
                100.0 * static_cast<double>(changed.bytes) / static_cast<double>(second.bytes),
                static_cast<unsigned long long>(changed.files), changed.chunk_count,
                static_cast<double>(stored_changed) / (1ull << 30), static_cast<double>(stored_second) / (1ull << 30));
    for (std::size_t k = 0; k < n; ++k) {
        print_side(("  " + side_name(k) + ": --update, sync -f").c_str(), update[k], 0);
        print_side(("  " + side_name(k) + ": fresh, the changed units alone").c_str(), fresh_changed[k], 0);
        print_side(("  " + side_name(k) + ": fresh, the whole release").c_str(), fresh_whole[k], 0);
        std::printf("  ratios of %s: update / fresh of what it writes %s (goal <= 1.0), update / fresh of the whole "
                    "release %s\n",
                    side_name(k).c_str(), paired(update[k], fresh_changed[k]).c_str(),
                    paired(update[k], fresh_whole[k]).c_str());
    }
    print_against_first(update, "streamed update");
}

void bench_plan(const fs::path& dir, const std::vector<std::uint64_t>& counts, int rounds, int level) {
    struct Plan {
        std::uint64_t files;
        Prepared pkg;
        Stats stats;
    };
    std::vector<Plan> plans;
    for (auto n : counts) {
        bench::GameShape shape;
        shape.plan_files = n;
        shape.level = level;
        plans.push_back({n, prepare(dir / fmt::format("plan-{}", n), shape, 1), {}});
    }
    const fs::path log = dir / "plan-log.txt";
    const Home home{dir / "plan-home"};
    for (int r = 0; r < rounds; ++r)
        for (auto& pl : plans) {
            home.reset();
            fs::remove(log);
            Run got = run({installers().front().string(), "--pack", pl.pkg.head.string(), "--dry-run", "--output-toml", "-",
                           "--installdir", (dir / "plan-dest").string()},
                          home.env(), log);
            if (!got.ok) die("the dry run failed", log);
            pl.stats.add(got);
        }
    std::printf("\nplan (--dry-run --output-toml -) by the first installer, %d rounds:\n", rounds);
    for (const auto& pl : plans)
        std::printf("  %7llu files, %3zu chunks: %6.3f s  peak RSS %6.1f MiB\n",
                    static_cast<unsigned long long>(pl.files), pl.pkg.chunk_count, pl.stats.med(),
                    pl.stats.rss_kib / 1024.0);
    for (std::size_t i = 1; i < plans.size(); ++i)
        std::printf("  time ratio %llu/%llu: %.2f (goal <= 2.1); memory %.0f bytes per added file\n",
                    static_cast<unsigned long long>(plans[i].files),
                    static_cast<unsigned long long>(plans[i - 1].files), plans[i].stats.med() / plans[i - 1].stats.med(),
                    static_cast<double>(plans[i].stats.rss_kib - plans[i - 1].stats.rss_kib) * 1024.0 /
                        static_cast<double>(plans[i].files - plans[i - 1].files));
}

std::vector<double> numbers(const std::string& s) {
    std::vector<double> v;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::stod(item));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--measure-child") return measure_child(std::atoi(argv[2]), argv + 3);
    std::vector<std::string> a(argv + 1, argv + argc);
    if ((a.size() == 3 || a.size() == 4) && a[0] == "--generate") {
        bench::GameShape shape;
        shape.gib = std::stod(a[2]);
        shape.batch = a.size() == 4 && (a[3] == "batch" || a[3] == "large");
        shape.large = a.size() == 4 && a[3] == "large";
        prepare(fs::absolute(a[1]), shape, static_cast<int>(std::thread::hardware_concurrency()));
        return 0;
    }
    std::vector<double> gibs = {1, 4};
    std::vector<std::uint64_t> plan_counts = {100000, 200000};
    int rounds = 3, level = 3;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool plan = true, install = true, resume = true, stream = true, keep = false, disk = true, given = false;
    std::vector<double> kills = {0.5};
    double changed = 0;
    std::vector<std::string> shapes = {"tar", "batch", "large"};
    std::optional<fs::path> dir;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto value = [&]() -> std::string {
            if (i + 1 >= a.size()) die(a[i] + " needs a value");
            return a[++i];
        };
        if (a[i] == "--gib") gibs = numbers(value());
        else if (a[i] == "--rounds") rounds = std::max(1, std::stoi(value()));
        else if (a[i] == "--plan") {
            plan_counts.clear();
            for (double d : numbers(value())) plan_counts.push_back(static_cast<std::uint64_t>(d));
        } else if (a[i] == "--shape") {
            shapes.clear();
            std::stringstream in(value());
            for (std::string name; std::getline(in, name, ',');) {
                if (name != "tar" && name != "batch" && name != "large")
                    die("unknown shape " + name + " (tar, batch or large)");
                shapes.push_back(name);
            }
        } else if (a[i] == "--dir") dir = value();
        else if (a[i] == "--level") level = std::stoi(value());
        else if (a[i] == "--jobs") jobs = std::max(1, std::stoi(value()));
        else if (a[i] == "--no-plan") plan = false;
        else if (a[i] == "--no-install") install = false;
        else if (a[i] == "--no-resume") resume = false;
        else if (a[i] == "--no-stream") stream = false;
        else if (a[i] == "--only-stream") disk = false;
        else if (a[i] == "--only-update") disk = stream = false;
        else if (a[i] == "--keep") keep = true;
        else if (a[i] == "--installer") {
            if (!given) installers().clear();
            given = true;
            installers().push_back(fs::absolute(value()));
        } else if (a[i] == "--kill-at") {
            kills.clear();
            for (double d : numbers(value())) {
                if (d <= 0 || d >= 100) die("--kill-at takes percents between 0 and 100");
                kills.push_back(d / 100);
            }
        } else if (a[i] == "--update") {
            changed = std::stod(value()) / 100;
            if (changed <= 0 || changed >= 1) die("--update takes a percent between 0 and 100");
        }
        else if (a[i] == "--help" || a[i] == "-h") {
            std::printf("bench_game [--gib 1,4] [--shape tar,batch,large] [--rounds 3] [--plan 100000,200000]\n"
                        "           [--dir D] [--level 3] [--jobs N] [--no-plan] [--no-install]\n"
                        "           [--no-resume] [--no-stream] [--only-stream] [--keep] [--installer PATH]...\n"
                        "           [--kill-at 50] [--update PERCENT] [--only-update]\n"
                        "bench_game --generate <dir> <gib> [batch|large]\n");
            return 0;
        }
        else die("unknown argument " + a[i]);
    }
    for (std::size_t k = 0; k < installers().size(); ++k) {
        if (!fs::exists(installers()[k])) die(installers()[k].string() + " is missing");
        if (installers().size() > 1) std::printf("%s: %s\n", side_name(k).c_str(), installers()[k].c_str());
    }
    if (!resume) kills.clear();
    std::optional<qf::TempDir> temp;
    if (!dir) {
        temp.emplace("bench-game");
        dir = temp->path();
    }
    fs::create_directories(*dir);
    if (install)
        for (double g : gibs)
            for (const auto& shape_name : shapes) {
                bench::GameShape shape;
                shape.gib = g;
                shape.level = level;
                shape.batch = shape_name != "tar";
                shape.large = shape_name == "large";
                std::printf("\n== %s shape, %g GiB\n", shape_name.c_str(), g);
                const Prepared p = prepare(*dir / fmt::format("{}{}", shape.large ? "l" : shape.batch ? "b" : "g", g), shape, jobs);
                const fs::path work = *dir / "work";
                fs::remove_all(work);
                fs::create_directories(work);
                if (disk) bench_install(p, work, rounds, jobs, kills);
                if (stream && g <= 2) bench_stream(p, work, rounds, jobs);
                if (changed > 0 && g <= 2) {
                    bench::GameShape next = shape;
                    next.changed = changed;
                    const std::string name = fmt::format("{}{}-u{}", shape.large ? "l" : shape.batch ? "b" : "g", g,
                                                         static_cast<int>(changed * 100 + 0.5));
                    const Prepared second = prepare(*dir / name, next, jobs);
                    next.changed_only = true;
                    const Prepared part = prepare(*dir / (name + "-changed"), next, jobs);
                    bench_update(p, second, part, work, rounds);
                }
                if (!keep) fs::remove_all(work);
            }
    if (plan && !plan_counts.empty()) bench_plan(*dir, plan_counts, rounds, level);
    if (keep && temp) {
        std::printf("packages kept in %s\n", dir->c_str());
        std::exit(0);  // leaves the temporary folder in place
    }
    return 0;
}
