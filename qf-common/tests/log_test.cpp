/*
 * Checks the log filter, the in-memory capture of records, and the real outputs set up by init.
 * Filter and outputs belong to the whole process, which shapes the tests: the fixture restores the
 * default filter after each one, and init runs in a forked child whose output streams go to files.
 * Those files are then read back and matched against the expected line format.
 */
#include "qf/common/log.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "qf/common/paths.hpp"

namespace qf::log {
namespace {

class LogTest : public ::testing::Test {
protected:
    // A filter left behind by one test would change what the next one sees.
    void TearDown() override { ASSERT_TRUE(set_filter(kDefaultFilter)); }
};

TEST_F(LogTest, FilterDirectives) {
    struct Case {
        std::string_view spec, target;
        Level level;
        bool enabled;
    };
    // A spec is a comma-separated list of target=level. The most specific matching target wins
    // whatever the order: with qf_core=debug,qf_core::install=warn, Info is off for
    // qf_core::install but Debug is on for qf_core::installer, which is a different segment. A
    // bare level applies to targets without a directive of their own.
    const Case cases[] = {
        {kDefaultFilter, "qf_core::install", Level::Info, true},
        {kDefaultFilter, "qf_core::install", Level::Debug, false},
        {kDefaultFilter, "qf_installer", Level::Error, true},
        {kDefaultFilter, "qf_source::fetched", Level::Warn, true},
        {kDefaultFilter, "qf_corex", Level::Error, false},      // not a whole segment
        {kDefaultFilter, "qf_library::db", Level::Error, false}, // no directive: off
        {"qf_core=debug,qf_core::install=warn", "qf_core::install", Level::Info, false},
        {"qf_core=debug,qf_core::install=warn", "qf_core::install::step", Level::Warn, true},
        {"qf_core=debug,qf_core::install=warn", "qf_core::installer", Level::Debug, true},
        {"qf_core::install=warn,qf_core=debug", "qf_core::steam", Level::Debug, true},
        {"warn", "anything::at_all", Level::Warn, true},
        {"warn", "anything::at_all", Level::Info, false},
        {"info,noisy=off", "noisy::part", Level::Error, false},
        {"info,noisy=off", "quiet", Level::Info, true},
        {"qf_source", "qf_source::fetched", Level::Trace, true},  // bare target: everything
        {"qf_core=", "qf_core", Level::Trace, true},
        {" qf_core = DEBUG , ", "qf_core", Level::Debug, true},
        {"a=info,a=error", "a", Level::Warn, false},             // the later one wins
        {"", "qf_core", Level::Error, false},
        {"trace", "x", Level::Off, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} / {} / {}", c.spec, c.target, level_name(c.level)));
        ASSERT_TRUE(set_filter(c.spec));
        EXPECT_EQ(enabled(c.target, c.level), c.enabled);
    }
}

TEST_F(LogTest, BadSpecKeepsOldFilter) {
    ASSERT_TRUE(set_filter("qf_core=debug"));
    // An unknown level, an empty target, a second equals sign, and a good directive followed by a
    // bad one.
    for (std::string_view bad : {"qf_core=loud", "=info", "a=b=c", "x=info,y=verbose"}) {
        EXPECT_FALSE(set_filter(bad)) << bad;
        EXPECT_TRUE(enabled("qf_core", Level::Debug)) << bad;
        // With the last spec this shows that nothing is applied in part: x=info is valid by itself
        // but must not take effect.
        EXPECT_FALSE(enabled("x", Level::Info)) << bad;
    }
}

TEST_F(LogTest, CaptureSeesWhatPassesTheFilter) {
    ASSERT_TRUE(set_filter("qf_core=info,qf_core::steam=debug"));
    // A sink collects from construction to destruction, and two live sinks both receive a record.
    CaptureSink sink;
    info("qf_core::install", "copied {} files to {}", 3, "/games/x");
    debug("qf_core::install", "hidden");
    debug("qf_core::steam", "shown {:03}", 7);
    error("qf_other", "hidden too");
    {
        CaptureSink inner;
        warn("qf_core", "both see this");
        EXPECT_EQ(inner.records().size(), 1u);
    }
    warn("qf_core", "only the outer sees this");

    const auto records = sink.records();
    // Two records before the inner sink, one during its life and one after it; the two "hidden"
    // messages are filtered out.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].target, "qf_core::install");
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(records[0].message, "copied 3 files to /games/x");
    EXPECT_EQ(records[1].message, "shown 007");
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "3 files"));
    EXPECT_FALSE(sink.contains("qf_core::install", Level::Warn, "3 files"));
    // contains compares the whole target, so the parent qf_core does not match a record from
    // qf_core::install.
    EXPECT_FALSE(sink.contains("qf_core", Level::Info, "3 files"));
    EXPECT_FALSE(sink.contains("qf_core::install", Level::Debug, "hidden"));
}

TEST_F(LogTest, ConcurrentWritersLoseNothing) {
    ASSERT_TRUE(set_filter("t=trace"));
    CaptureSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Targets t::w0 to t::w3 pass through the t=trace directive by prefix. Four threads
            // with 250 records each give the 1000 expected below.
            for (int i = 0; i < 250; ++i) info(fmt::format("t::w{}", t), "{}", i);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(sink.records().size(), 1000u);
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(sink.contains(fmt::format("t::w{}", t), Level::Info, "249"));
}

// init() changes the process-wide outputs, so it runs in a forked child whose
// stdout and stderr are redirected to files.
int in_child(const std::filesystem::path& out, const std::filesystem::path& err,
             const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, which runs no exit handlers and flushes no stdio buffers.
    // Text inherited from the parent's buffers is therefore not written twice at exit, and a
    // record shows up in the files only if the logger pushed it out itself. Status 100 means the
    // redirection failed.
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
            ::_exit(100);
        ::_exit(body());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child killed by a signal gives -1, so it cannot pass for a body that returned 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(LogTest, InitWritesFileAndStderr) {
    TempDir dir;
    const auto log_file = dir.path() / "installer.log";
    // Existing content shows that init appends to the log file and does not truncate it.
    std::ofstream(log_file) << "earlier line\n";
    // The environment variable is set inside the child, so the parent's environment stays as it
    // was.
    const int rc = in_child(dir.path() / "out", dir.path() / "err", [&] {
        ::setenv(kEnvVar, "qf_test=debug", 1);
        if (!init(log_file)) return 1;
        debug("qf_test::part", "hello {}", 42);
        trace("qf_test::part", "too detailed");
        // The default filter would let this through; the spec from the environment replaces it and
        // has no directive for qf_core.
        info("qf_core::install", "not enabled by QF_LOG");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z DEBUG qf_test::part: hello 42\n)");
    const std::string file = slurp(log_file);
    ASSERT_TRUE(file.starts_with("earlier line\n")) << file;
    // 13 is the length of "earlier line" plus its newline. regex_match must cover the entire rest,
    // so a second record would fail the test.
    EXPECT_TRUE(std::regex_match(file.substr(13), line)) << file;
    EXPECT_TRUE(std::regex_match(slurp(dir.path() / "err"), line));
    // Once the log file is open, the copy goes to stderr and stdout stays empty.
    EXPECT_EQ(slurp(dir.path() / "out"), "");
}

// A record is one line wherever it goes: the texts its message carries
// cannot start lines of their own nor send escape sequences.
TEST_F(LogTest, RecordsShowTheirMessagesControlsEscaped) {
    TempDir dir;
    const auto log_file = dir.path() / "installer.log";
    const int rc = in_child(dir.path() / "out", dir.path() / "err", [&] {
        ::setenv(kEnvVar, "qf_test=info", 1);
        if (!init(log_file)) return 1;
        info("qf_test", "name {}", "x\n@qf stage=done level=ok :: appids=666\r\x1b[2J");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z INFO qf_test: name x\\n@qf stage=done level=ok :: appids=666\\r\\u\{1b\}\[2J\n)");
    EXPECT_TRUE(std::regex_match(slurp(log_file), line)) << slurp(log_file);
    EXPECT_TRUE(std::regex_match(slurp(dir.path() / "err"), line)) << slurp(dir.path() / "err");
}

TEST_F(LogTest, InitFallsBackToStdoutAndDefaultFilter) {
    TempDir dir;
    const int rc = in_child(dir.path() / "out", dir.path() / "err", [&] {
        ::setenv(kEnvVar, "qf_core=shouting", 1);
        // Here success is the failure case: the folder does not exist, so init has to return
        // false, yet logging must still work afterwards. The level "shouting" is unknown, so the
        // default filter applies.
        if (init(dir.path() / "no-such-dir" / "x.log")) return 1;
        info("qf_core::install", "kept by the default");
        debug("qf_core::install", "dropped by the default");
        warn("qf_test", "dropped: no directive");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string out = slurp(dir.path() / "out");
    // Matching the full output proves that the debug and qf_test records were dropped.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\S+Z INFO qf_core::install: kept by the default\n)")))
        << out;
    EXPECT_EQ(slurp(dir.path() / "err"), "");
    // init must not create the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-dir"));
}

}  // namespace
}  // namespace qf::log
