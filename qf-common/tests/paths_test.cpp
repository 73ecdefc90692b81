/*
 * Checks the path helpers against a real file system and a controlled environment: cleaning of
 * relative names, detection of symbolic links below a root, lookup of the user's standard folders,
 * and the life of a temporary directory. Tests that touch the disk build their tree inside a
 * TempDir. Variables such as HOME are set through an EnvGuard before the lookups, which must
 * follow the value in force at the time of the call, not an earlier one.
 */
#include "qf/common/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "env_guard.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace qf {
namespace {

TEST(Paths, SafeRelative) {
    // A nullopt marks an input that must be refused. "a//b/./c/" drops its empty and "." parts and
    // becomes "a/b/c", whereas "a/../b" is refused rather than folded to "b". An input with no
    // part left, such as "././/.", is refused too.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"a//b/./c/", "a/b/c"},
        {"./a", "a"},
        {".//a/.//b", "a/b"},
        {"a/.b/c.", "a/.b/c."},
        {"..a/b..", "..a/b.."},
        {"a\\..\\b", "a\\..\\b"},  // backslash is an ordinary file name byte
        {"", std::nullopt},
        {".", std::nullopt},
        {"././/.", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"..", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"a/b\0c"s, std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        const auto got = safe_relative(in);
        const auto name = safe_relative_name(in);
        // Both forms must agree on acceptance, and the asserts stop the test before an empty
        // optional is dereferenced below.
        ASSERT_EQ(got.has_value(), want.has_value());
        ASSERT_EQ(name.has_value(), want.has_value());
        if (want) {
            EXPECT_EQ(got->string(), *want);
            EXPECT_EQ(*name, *want);
        }
    }
}

TEST(Paths, CheckNoLinks) {
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    fs::create_directories(root / "d");
    fs::create_directories(tmp.path() / "outside");
    std::ofstream(root / "d" / "file") << "x";
    fs::create_directory_symlink(tmp.path() / "outside", root / "link");
    fs::create_symlink(tmp.path() / "outside" / "f", root / "d" / "flink");
    // The target does not exist, so a check that followed links would find nothing here; the link
    // itself has to be noticed.
    fs::create_symlink(root / "nowhere", root / "dangling");

    struct Case {
        std::string rel;
        std::optional<std::string> bad;  // the link named in the error
    };
    const Case cases[] = {
        {"d", std::nullopt},
        {"d/file", std::nullopt},
        {"d/new/deeper/x", std::nullopt},
        {"missing/x", std::nullopt},
        {"d/file/below", std::nullopt},  // below a plain file: nothing there
        {"link", "link"},
        {"link/x/y", "link"},
        {"d/flink", "d/flink"},
        {"dangling", "dangling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        const auto r = check_no_links(root, c.rel);
        ASSERT_EQ(r.has_value(), !c.bad);
        if (c.bad) {
            EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
            EXPECT_NE(r.error().message.find((root / *c.bad).string()), std::string::npos)
                << r.error().message;
        }
    }
    // The root itself may be reached through a link; only what lies below counts.
    fs::create_directory_symlink(root, tmp.path() / "root-link");
    EXPECT_TRUE(check_no_links(tmp.path() / "root-link", "d/file"));
    // Joining an absolute path to root with operator/ would discard root, so such an argument must
    // be refused.
    EXPECT_FALSE(check_no_links(root, "/etc"));
}

TEST(Paths, StandardFolders) {
    testing::EnvGuard env;
    env.set("HOME", "/home/tester");
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CACHE_HOME");
    env.unset("TMPDIR");
    EXPECT_EQ(home_dir(), "/home/tester");
    EXPECT_EQ(data_dir(), "/home/tester/.local/share");
    EXPECT_EQ(cache_dir(), "/home/tester/.cache");
    EXPECT_EQ(temp_dir(), "/tmp");

    env.set("XDG_DATA_HOME", "/xdg/data");
    // A relative value counts as unset, so the cache folder falls back to the one under HOME.
    env.set("XDG_CACHE_HOME", "relative/is/ignored");
    env.set("TMPDIR", "/var/tmp");
    EXPECT_EQ(data_dir(), "/xdg/data");
    EXPECT_EQ(cache_dir(), "/home/tester/.cache");
    EXPECT_EQ(temp_dir(), "/var/tmp");

    // Without HOME the answer comes from the user's entry in the password database.
    env.unset("HOME");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(home_dir(), pw->pw_dir);
}

TEST(Paths, TempDirIsUniqueAndRemovedWithContents) {
    TempDir base;
    testing::EnvGuard env;
    // Set after base exists and before a and b are made, so that those two land inside base and
    // the emptiness check at the end covers them.
    env.set("TMPDIR", base.path().string());
    fs::path kept;
    {
        TempDir a("qf-test"), b("qf-test");
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(a.path().parent_path(), base.path());
        EXPECT_TRUE(a.path().filename().string().starts_with("qf-test-"));
        // For an ordinary user, entries below a directory of mode 0 or 0500 cannot be removed
        // until its permissions are opened again, so the cleanup has to do that on its way down.
        fs::create_directories(a.path() / "x" / "locked");
        std::ofstream(a.path() / "x" / "locked" / "f") << "data";
        ::chmod((a.path() / "x" / "locked").c_str(), 0);
        ::chmod((a.path() / "x").c_str(), 0500);
        fs::create_directory_symlink(base.path(), a.path() / "to-base");  // not followed

        TempDir moved = std::move(b);
        kept = moved.path();
        // The moved-from object holds no path, so the directory belongs to moved alone and lasts
        // until the end of this scope.
        EXPECT_TRUE(b.path().empty());
        EXPECT_TRUE(fs::is_directory(kept));
    }
    EXPECT_TRUE(fs::exists(base.path()));
    EXPECT_TRUE(fs::is_empty(base.path()));
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace qf
