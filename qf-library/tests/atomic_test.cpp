/*
 * Checks that write_atomic puts new content in place by renaming a temporary sibling over the
 * target, so that the target holds either the old content or the new. The tests compare the
 * target's bytes and the names left in its folder after successful writes, failed ones and writes
 * over links. The crash tests fork a child with a small file size limit, which stops it during the
 * write, and the parent then inspects what is left on disk.
 */
#include "qf/library/atomic.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"
#include "qf/library/error.hpp"

namespace fs = std::filesystem;
using qf::library::atomic::temporary_path;
using qf::library::atomic::write_atomic;

namespace {

// A file that cannot be opened reads as an empty string, so a match with non-empty content also
// proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes in place and follows links, unlike the function under test.
void put(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own fixture and folder, so exact listings of dir() are not disturbed by other
// tests.
class AtomicWrite : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-atomic"};
    fs::path dir() const { return tmp.path(); }
};

// The temporary sits beside the target because a rename cannot cross file systems. A path without
// a usable last name, such as one ending in ".." or the root, falls back to "state", and a bare
// name gets "." as its folder.
TEST_F(AtomicWrite, TemporaryIsAHiddenSiblingNamedByProcess) {
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(temporary_path("/g/.quenfax/install.toml"), fs::path("/g/.quenfax/.install.toml.tmp." + pid));
    EXPECT_EQ(temporary_path("install.toml"), fs::path("./.install.toml.tmp." + pid));
    EXPECT_EQ(temporary_path("/a/b/.."), fs::path("/a/b/.state.tmp." + pid));
    EXPECT_EQ(temporary_path("/"), fs::path("./.state.tmp." + pid));
    // A name that is not UTF-8 is made text lossily.
    EXPECT_EQ(temporary_path("/d/a\xff"), fs::path("/d/.a\xEF\xBF\xBD.tmp." + pid));
}

TEST_F(AtomicWrite, CreatesAndReplacesWithExactBytes) {
    const fs::path target = dir() / "install.toml";
    ASSERT_TRUE(write_atomic(target, "first"));
    EXPECT_EQ(slurp(target), "first");
    // The explicit length keeps the NUL in the middle; without it the string would end after "a".
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(write_atomic(target, binary));
    EXPECT_EQ(slurp(target), binary);
    // Empty content must still leave a file, of size zero.
    ASSERT_TRUE(write_atomic(target, ""));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"install.toml"});
}

TEST_F(AtomicWrite, NewFileTakesDefaultModeNotTheOldOne) {
    const fs::path target = dir() / "f";
    put(target, "old");
    // A read-only target is no obstacle, since a rename needs write permission on the folder and
    // not on the file it replaces.
    fs::permissions(target, fs::perms::owner_read);
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t old_mask = ::umask(022);
    auto r = write_atomic(target, "new");
    ::umask(old_mask);
    ASSERT_TRUE(r) << r.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The default creation mode 0666 less the mask 022 gives 0644; the old file's 0400 is not
    // carried over.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(slurp(target), "new");
}

TEST_F(AtomicWrite, BareNameGoesIntoWorkingFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir());
    auto r = write_atomic("plain.txt", "x");
    // Restored before the assertions, so that a failure does not leave later tests in a folder
    // that is about to go away.
    fs::current_path(before);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir() / "plain.txt"), "x");
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"plain.txt"});
}

// A rename replaces the link itself and does not follow it to the file behind it.
TEST_F(AtomicWrite, LinkAtTargetIsReplacedAndItsFileKept) {
    const fs::path outside = dir() / "outside";
    put(outside, "keep");
    const fs::path target = dir() / "target";
    fs::create_symlink(outside, target);
    ASSERT_TRUE(write_atomic(target, "new"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(outside), "keep");
}

TEST_F(AtomicWrite, LeftoverTemporaryIsReplacedNeverWrittenThrough) {
    const fs::path target = dir() / "state.toml";
    // A stale file of our own process id.
    put(temporary_path(target), "stale stale stale stale");
    ASSERT_TRUE(write_atomic(target, "one"));
    EXPECT_EQ(slurp(target), "one");
    // symlink_status looks at the name itself, so even a dangling link left there would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_path(target))));

    // A link planted under the temporary name must not carry the write
    // elsewhere: the file it points to keeps its content.
    const fs::path victim = dir() / "victim";
    put(victim, "victim");
    fs::create_symlink(victim, temporary_path(target));
    ASSERT_TRUE(write_atomic(target, "two"));
    EXPECT_EQ(slurp(target), "two");
    EXPECT_EQ(slurp(victim), "victim");
    // Had the planted link been used and renamed, the target would now be a link.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_path(target))));
}

// A file cannot be renamed over a folder, so the failure comes after the temporary was written,
// and the listing shows that it was removed.
TEST_F(AtomicWrite, RenameOntoFolderFailsAndLeavesNoTemporary) {
    const fs::path target = dir() / "folder";
    fs::create_directory(target);
    put(target / "inside", "x");
    auto r = write_atomic(target, "content");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().os_errno, 0);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(slurp(target / "inside"), "x");
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"folder"});
}

TEST_F(AtomicWrite, FolderFlushFailureIsReportedAfterTheRename) {
    // Root ignores permission bits, so the flush would succeed and the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder";
    const fs::path folder = dir() / "wx-only";
    fs::create_directory(folder);
    const fs::path target = folder / "f";
    put(target, "old");
    // Writable and searchable but not readable: the folder cannot be opened
    // for its flush, while creating and renaming in it still work.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    auto r = write_atomic(target, "new");
    // Listing the folder below needs read permission again.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::PermissionDenied);
    // An error here does not mean that the old content survived: the rename had already happened.
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

TEST_F(AtomicWrite, MissingFolderIsNotCreated) {
    const fs::path target = dir() / "nope" / "file";
    auto r = write_atomic(target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::NotFound);
    EXPECT_EQ(r.error().os_errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir() / "nope"));
    EXPECT_EQ(qf::library::LibraryError(r.error()).to_string(),
              "I/O error: No such file or directory (os error 2)");
}

// Runs write_atomic in a child whose file size limit is far below the
// content, so the write step is where it stops. Returns the wait status.
int write_in_limited_child(const fs::path& target, bool survive_limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The default action of SIGXFSZ also dumps core, which this turns off.
        struct rlimit none {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        struct rlimit small {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // By default the signal kills the child during the write. Ignored, it lets the write call
        // return EFBIG instead, and write_atomic can go on to its error path.
        if (survive_limit) std::signal(SIGXFSZ, SIG_IGN);
        // 1 MiB against a limit of 4096 bytes, so the limit is sure to be hit.
        const std::string big(1 << 20, 'n');
        // The child leaves through _exit, so it does not run the parent's destructors or the
        // remaining tests.
        auto r = write_atomic(target, big);
        // Exit 0: the write failed cleanly with EFBIG; 1: anything else.
        ::_exit(!r && r.error().os_errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Matches by prefix because the name ends in the child's process id. For "install.toml" the prefix
// is ".install.toml.tmp.".
std::vector<fs::path> temporaries_of(const fs::path& target) {
    std::vector<fs::path> out;
    // GCC 12 at -O3 takes the inlined string concatenation for an
    // overlapping copy (a known false -Wrestrict report); nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string prefix = "." + target.filename().string() + ".tmp.";
#pragma GCC diagnostic pop
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
}

TEST_F(AtomicWrite, ProcessKilledBetweenWriteAndRenameLeavesOldFile) {
    const fs::path target = dir() / "install.toml";
    put(target, "old content");
    const int status = write_in_limited_child(target, /*survive_limit=*/false);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child was not killed mid-write";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(slurp(target), "old content");
    // The dead process leaves its partial temporary behind...
    const auto leftovers = temporaries_of(target);
    ASSERT_EQ(leftovers.size(), 1u);
    // The kernel accepts bytes up to the limit and raises the signal on the write beyond it.
    EXPECT_EQ(fs::file_size(leftovers[0]), 4096u);
    // ...and a later writer does its work regardless.
    ASSERT_TRUE(write_atomic(target, "new content"));
    // This process has another id than the dead child, so its temporary gets a different name and
    // the leftover is not in the way.
    EXPECT_EQ(slurp(target), "new content");
}

TEST_F(AtomicWrite, ProcessSigkilledMidWriteLeavesOldFile) {
    const fs::path target = dir() / "ledger.toml";
    put(target, "old");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The size limit stops the write step; its signal handler then
        // kills the process outright, before any rename can happen.
        struct rlimit small {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        struct sigaction sa {};
        // SIGKILL cannot be caught, so no cleanup code runs in the child. If write_atomic returned
        // after all, exit code 3 would fail the WIFSIGNALED check.
        sa.sa_handler = [](int) { ::raise(SIGKILL); };
        ::sigaction(SIGXFSZ, &sa, nullptr);
        (void)write_atomic(target, std::string(1 << 16, 'n'));
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(temporaries_of(target).size(), 1u);
}

// The counterpart to the killed child: here the process survives the failed write, so the
// temporary must be gone.
TEST_F(AtomicWrite, FailedWriteRemovesTemporaryAndKeepsOldFile) {
    const fs::path target = dir() / "install.toml";
    put(target, "old content");
    const int status = write_in_limited_child(target, /*survive_limit=*/true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "write did not fail with EFBIG";
    EXPECT_EQ(slurp(target), "old content");
    EXPECT_TRUE(temporaries_of(target).empty());
}

}  // namespace
