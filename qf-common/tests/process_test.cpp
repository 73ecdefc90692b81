/*
 * Exercises child processes with real programs such as sh, cat, env and sleep. A Command describes
 * program, arguments, environment overlay and working directory; run collects both streams,
 * run_lines hands lines to a callback, Child::spawn exposes the pipes, and spawn_detached starts a
 * process that is not waited for. A failure to start comes back as an error, while a child that
 * ran and ended badly is a successful result whose status tells the story. The last test expects
 * no child of the test process to remain, so handles from earlier tests must have been waited for
 * or dropped.
 */
#include "qf/common/process.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "qf/common/paths.hpp"

using namespace std::chrono_literals;

namespace qf::process {
namespace {

// The trailing "sh" becomes $0 of the script, so the entries of extra arrive as $1, $2 and so on.
Command sh(std::string script, std::vector<std::string> extra = {}) {
    Command c{"sh", {"-c", std::move(script), "sh"}};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    return c;
}

void write_file(const std::filesystem::path& p, const std::string& body, mode_t mode) {
    std::ofstream(p) << body;
    ::chmod(p.c_str(), mode);
}

std::vector<std::string> env_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    // The newline at the very end yields no extra entry: "A=1\nB=2\n" gives two lines, so a whole
    // listing can be compared with an exact list.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool has(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

bool has_prefix(const std::vector<std::string>& v, std::string_view s) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& l) { return l.starts_with(s); });
}

TEST(Process, RunCapturesBothStreamsAndStatus) {
    auto out = run(sh("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->out, "out");
    EXPECT_EQ(out->err, "err");
    EXPECT_EQ(out->status.code, 3);
    EXPECT_FALSE(out->status.success());
    EXPECT_EQ(out->status.to_string(), "exit status: 3");
}

TEST(Process, ArgumentsReachTheChildVerbatim) {
    // No shell takes part, so "$HOME" and "*" stay as written. printf repeats its format for each
    // argument, which is why the empty last one still shows as a lone "|".
    auto out = run(Command{"printf", {"%s|", "a b", "$HOME", "*", "'q'", ""}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "a b|$HOME|*|'q'||");
    EXPECT_TRUE(out->status.success());
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
    // These amounts exceed a usual Linux pipe buffer of 64 KiB, and stderr is filled both before
    // and after stdout. A parent that read one stream to its end before the other would wait for a
    // child that is itself blocked on writing.
    auto out = run(sh("head -c 300000 /dev/zero >&2; head -c 500000 /dev/zero; "
                      "head -c 300000 /dev/zero >&2"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out.size(), 500000u);
    EXPECT_EQ(out->err.size(), 600000u);
}

TEST(Process, StdinIsEmptyAndSigpipeIsDefault) {
    // The test runner ignores SIGPIPE; a child must start with it at default.
    auto out = run(Command{"grep", {"^SigIgn:", "/proc/self/status"}});
    ASSERT_TRUE(out);
    // The mask is hexadecimal and signal n sits at bit n - 1, so SIGPIPE, number 13 on Linux, is
    // bit 12 or 0x1000.
    const unsigned long ignored = std::stoul(out->out.substr(out->out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1UL << (SIGPIPE - 1)), 0u) << out->out;

    // cat ends when its input ends, so this returns with empty output because the child gets an
    // empty stdin, not the one of the test.
    auto cat = run(Command{"cat"});
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->out, "");
    EXPECT_TRUE(cat->status.success());
}

TEST(Process, SignalStatus) {
    auto out = run(sh("kill -9 $$"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status.signal, SIGKILL);
    // Exit code and signal exclude each other: a killed child has no code at all, not even 0.
    EXPECT_FALSE(out->status.code);
    EXPECT_FALSE(out->status.success());
    EXPECT_EQ(out->status.to_string(), "signal: 9 (SIGKILL)");

    // The fields are exit code, signal and core dump flag. Signal 64 has no name to show, so its
    // text stops after the number.
    const std::pair<ExitStatus, std::string> cases[] = {
        {{0, {}, false}, "exit status: 0"},
        {{{}, SIGTERM, false}, "signal: 15 (SIGTERM)"},
        {{{}, SIGSEGV, true}, "signal: 11 (SIGSEGV) (core dumped)"},
        {{{}, 64, false}, "signal: 64"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status.to_string(), text);
}

TEST(Process, MissingOrUnrunnablePrograms) {
    TempDir dir;
    write_file(dir.path() / "not-exec", "#!/bin/sh\n", 0644);
    struct Case {
        std::string program;
        IoErrorKind kind;
        int err;
    };
    // The first name has no slash and is searched in PATH; the other two are full paths and are
    // tried as they stand.
    const Case cases[] = {
        {"qf-surely-not-installed-anywhere", IoErrorKind::NotFound, ENOENT},
        {(dir.path() / "absent").string(), IoErrorKind::NotFound, ENOENT},
        {(dir.path() / "not-exec").string(), IoErrorKind::PermissionDenied, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto r = run(Command{c.program});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().os_errno, c.err);
        EXPECT_FALSE(Child::spawn(Command{c.program}, true, true));
        // A detached start must still report that the program could not be run, since there is no
        // later wait that could tell.
        EXPECT_FALSE(spawn_detached(Command{c.program}));
    }
    // A non-executable file in PATH is reported, not silently skipped.
    Command in_path{"not-exec"};
    // The search uses the PATH of the overlay, so this directory is the sole candidate and its
    // refusal must outlive the search instead of turning into NotFound.
    in_path.env = {{"PATH", dir.path().string()}};
    auto r = run(in_path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
}

TEST(Process, EnvironmentOverlayNeverPassesTheFetchPassword) {
    testing::EnvGuard env;
    env.set("QF_FETCH_PASS", "hunter2");
    env.set("QF_TEST_KEEP", "kept");
    env.set("QF_TEST_DROP", "dropped");

    Command cmd{"env"};
    // A nullopt removes an inherited variable, and for a repeated name the last entry wins, so
    // QF_TEST_KEEP ends as "second". QF_FETCH_PASS must be missing from the child whether it was
    // inherited or named here.
    cmd.env = {{"QF_TEST_NEW", "new value"},
               {"QF_TEST_DROP", std::nullopt},
               {"QF_TEST_KEEP", "first"},
               {"QF_TEST_KEEP", "second"},
               {"QF_FETCH_PASS", "explicit"}};
    auto out = run(cmd);
    ASSERT_TRUE(out);
    auto lines = env_lines(out->out);
    EXPECT_TRUE(has(lines, "QF_TEST_NEW=new value"));
    EXPECT_TRUE(has(lines, "QF_TEST_KEEP=second"));
    EXPECT_TRUE(has_prefix(lines, "PATH="));
    EXPECT_FALSE(has_prefix(lines, "QF_TEST_DROP="));
    EXPECT_FALSE(has_prefix(lines, "QF_FETCH_PASS="));
    EXPECT_EQ(out->out.find("hunter2"), std::string::npos);

    // With nothing inherited, the overlay alone remains. The expected list is in name order, KEEP
    // before NEW, although NEW was given first.
    cmd.clear_env = true;
    out = run(cmd);
    ASSERT_TRUE(out);  // "env" is still found through our own PATH
    lines = env_lines(out->out);
    EXPECT_EQ(lines, (std::vector<std::string>{"QF_TEST_KEEP=second", "QF_TEST_NEW=new value"}));
}

TEST(Process, PathFromOverlayAndWorkingDirectory) {
    TempDir dir;
    write_file(dir.path() / "qf-test-tool", "#!/bin/sh\necho tool \"$@\"\n", 0755);
    Command tool{"qf-test-tool", {"x"}};
    // The tool exists in the temporary directory alone, so it is found only if the search follows
    // the PATH given here.
    tool.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
    auto out = run(tool);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->out, "tool x\n");

    Command pwd{"pwd"};
    pwd.cwd = dir.path();
    out = run(pwd);
    ASSERT_TRUE(out);
    // pwd reports the physical directory, so links in the temporary path are resolved before
    // comparing.
    EXPECT_EQ(out->out, std::filesystem::canonical(dir.path()).string() + "\n");

    // The same program ran a moment ago, so NotFound here speaks of the directory.
    pwd.cwd = dir.path() / "missing";
    auto bad = run(pwd);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::NotFound);
}

TEST(Process, RunLinesSplitsEachStream) {
    std::vector<std::string> out, err;
    // A line ends at "\n" and loses a "\r" before it, so "b\r\n\n" gives "b" and an empty line.
    // The unfinished "y" and "last" are delivered when their stream ends. Lines are gathered per
    // stream because the order between the two streams is not fixed.
    auto status = run_lines(sh("printf 'a\\nb\\r\\n\\n'; echo one >&2; printf 'x\\ny' >&2; "
                               "sleep 0.05; printf 'last'; exit 4"),
                            [&](Stream s, std::string_view line) {
                                (s == Stream::Stdout ? out : err).emplace_back(line);
                            });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 4);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "", "last"}));
    EXPECT_EQ(err, (std::vector<std::string>{"one", "x", "y"}));

    out.clear();
    ASSERT_TRUE(run_lines(Command{"printf", {"1\\n2\\n"}},
                          [&](Stream, std::string_view l) { out.emplace_back(l); }));
    EXPECT_EQ(out, (std::vector<std::string>{"1", "2"}));  // no empty line after the last "\n"
}

TEST(Process, RunLinesDeliversLinesAsTheyArrive) {
    std::vector<std::chrono::steady_clock::time_point> seen;
    auto status = run_lines(sh("echo first; sleep 0.3; echo second"),
                            [&](Stream, std::string_view) {
                                seen.push_back(std::chrono::steady_clock::now());
                            });
    ASSERT_TRUE(status);
    ASSERT_EQ(seen.size(), 2u);
    // The child pauses 300 ms between the lines; 200 ms leaves room for a late first callback.
    // Output that was collected and split at the end would show almost no gap.
    EXPECT_GE(seen[1] - seen[0], 200ms);
}

TEST(Process, ChildStreamsThroughPipes) {
    // The two flags ask for a pipe on stdin and on stdout.
    auto child = Child::spawn(Command{"cat"}, true, true);
    ASSERT_TRUE(child);
    const std::string msg = "hello through cat\n";
    ASSERT_EQ(::write(child->stdin_fd(), msg.data(), msg.size()), ssize_t(msg.size()));
    // cat copies until its input ends. With this end left open, the read loop below would wait
    // forever for the end of stdout.
    child->close_stdin();
    EXPECT_EQ(child->stdin_fd(), -1);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0;) got.append(buf, n);
    EXPECT_EQ(got, msg);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    // A process can be reaped just once, so the second wait has to answer from the stored status.
    auto again = child->wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 0);
}

TEST(Process, ChildKillAndWait) {
    auto child = Child::spawn(Command{"sleep", {"30"}}, false, false);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->stdout_fd(), -1);
    // This merely sends the signal; the wait that follows collects the status.
    child->kill(SIGTERM);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_EQ(status->to_string(), "signal: 15 (SIGTERM)");
}

TEST(Process, DroppedChildIsKilledAndReaped) {
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    {
        auto child = Child::spawn(Command{"sleep", {"30"}}, true, true);
        ASSERT_TRUE(child);
        pid = child->pid();
        Child moved = std::move(*child);  // ownership moves with the object
        // The old handle gives up the pid, otherwise both destructors would act on the same child.
        // The -1 must not reach ::kill, where it addresses all processes the caller may signal.
        EXPECT_EQ(child->pid(), -1);
        EXPECT_EQ(moved.pid(), pid);
    }
    // The child would sleep for 30 seconds, so leaving the scope within 5 shows that it was killed
    // and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Signal 0 delivers nothing and merely tests whether the pid exists. An unreaped child would
    // still exist and make the call succeed.
    EXPECT_EQ(::kill(pid, 0), -1);  // gone entirely, not a zombie
    EXPECT_EQ(errno, ESRCH);
}

TEST(Process, DetachedRunsInItsOwnSessionWithoutAZombie) {
    TempDir dir;
    const auto report = dir.path() / "report";
    // The report is written under a temporary name and then renamed, so the loop below cannot read
    // it half written. Field 6 of /proc/self/stat is the session id of cut, which it inherits from
    // the shell.
    auto r = spawn_detached(sh("f=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                               "s=$(cut -d' ' -f6 /proc/self/stat); "
                               "echo $$ $f $s > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
                               {report.string()}));
    ASSERT_TRUE(r) << r.error().to_string();
    // A detached process cannot be waited for, so the file is polled, 500 times 10 ms or about
    // five seconds at most.
    for (int i = 0; i < 500 && !std::filesystem::exists(report); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(report);
    std::string pid, fd0, fd1, fd2, session;
    in >> pid >> fd0 >> fd1 >> fd2 >> session;
    EXPECT_EQ(session, pid);  // the shell leads its own session
    EXPECT_EQ(fd0, "/dev/null");
    EXPECT_EQ(fd1, "/dev/null");
    EXPECT_EQ(fd2, "/dev/null");
    int st = 0;
    // The -1 asks about all children of this process. A child still running would give 0, so
    // ECHILD shows that there is none, running or ended.
    EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);  // nothing of ours left to reap
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qf::process
