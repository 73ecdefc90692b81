/*
 * Checks the disk-space preflight: how byte counts are padded and printed, how a refusal's text is
 * read back into numbers, which folder gets measured and how much a folder holds. The arithmetic
 * and text functions run from tables, and their figures must agree, because a message written by
 * one is parsed by another. The other tests build small trees in a temporary folder, since the
 * results depend on what exists on disk.
 */
#include "qf/core/preflight.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qf/testkit/env_guard.hpp"

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;
namespace pf = qf::core::preflight;

namespace {

using qf::testkit::EnvGuard;

// The parent folder must already exist, as the stream does not create it. The stream closes on
// return, so the full size is on disk before a caller measures it.
void write_file(const fs::path& p, std::size_t size) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(size, 'x');
}

}  // namespace

TEST(PreflightFormat, Table) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1000000000, "953.7 MB"},
        {1073741824, "1.0 GB"},
        {5ULL << 40, "5.0 TB"},
        {max, "16777216.0 TB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(pf::format_bytes(n), text) << n;
}

TEST(PreflightMargin, Rule) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The result is rounded to the nearest byte, not up: 1 * 1.1 = 1.1 stays 1, 5 * 1.1 = 5.5
    // becomes 6, and 2^30 * 1.1 = 1181116006.4 loses its fraction.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0}, {1, 1}, {5, 6}, {10, 11}, {15, 17}, {1ULL << 30, 1181116006},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(pf::with_margin(n, 1.1), want) << n;
    EXPECT_EQ(pf::with_margin(max, 1.1), max);  // saturates instead of wrapping
    // A negative, NaN or infinite factor leaves the size as it was.
    EXPECT_EQ(pf::with_margin(100, -1.0), 100u);
    EXPECT_EQ(pf::with_margin(100, std::numeric_limits<double>::quiet_NaN()), 100u);
    EXPECT_EQ(pf::with_margin(100, std::numeric_limits<double>::infinity()), 100u);
    EXPECT_EQ(pf::with_margin(2, 1.25), 3u);  // 2.5 rounds away from zero
}

TEST(PreflightResult, ShortfallMessage) {
    // The message depends on the two figures alone: it comes out even with the flag set to true
    // and more space available than needed.
    pf::DiskSpaceResult r{"/x", pf::with_margin(1ULL << 30, 1.1), 2ULL << 30, true};
    EXPECT_EQ(r.shortfall_message(), "need 1.1 GB, have 2.0 GB");
    pf::PreflightError e{"/nope", "EACCES: Permission denied", 13};
    EXPECT_EQ(e.to_string(), "statvfs(/nope) failed (errno=13): EACCES: Permission denied");
}

// A refusal's figures read back from its text, wherever it stands in it.
TEST(PreflightResult, ShortfallFiguresAreReadBack) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> figures;  // need, have
    };
    // Units are multiples of 1024, so 3.2 MB is 3355443.2 and comes back as 3355443. A "need" with
    // no number after it is passed over, and a text lacking a figure gives nullopt.
    const std::vector<Case> cases = {
        {"need 1.1 GB, have 2.0 GB", std::pair{1181116006ull, 2147483648ull}},
        {"not enough disk space to unpack: need 296.0 KB, have 1023 B at /x", std::pair{303104ull, 1023ull}},
        {"a need for words: need 3.2 MB, have 0 B", std::pair{3355443ull, 0ull}},
        {"need 3.2 MB", std::nullopt},
        {"need much, have little", std::nullopt},
        {"disk-space preflight failed: statvfs(/x) failed (errno=13): EACCES", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = pf::read_shortfall(c.text);
        ASSERT_EQ(got.has_value(), c.figures.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->need, c.figures->first) << c.text;
        EXPECT_EQ(got->have, c.figures->second) << c.text;
        // What format_bytes wrote comes back to the same text.
        EXPECT_TRUE(c.text.find(pf::DiskSpaceResult{{}, got->need, got->have, false}.shortfall_message()) !=
                    std::string::npos)
            << c.text;
    }
}

TEST(PreflightCheck, MeasuresClosestExistingAncestor) {
    qf::TempDir tmp;
    // Only Library gets created, so the search has to climb from sub past New Game before it finds
    // a folder to measure.
    const fs::path game = tmp.path() / "Library" / "New Game" / "sub";
    fs::create_directories(tmp.path() / "Library");

    auto r = pf::check_disk_space(game, 0);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->path, tmp.path() / "Library");
    EXPECT_EQ(r->required, 0u);
    EXPECT_TRUE(r->ok);

    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp.path().c_str(), &st), 0);
    EXPECT_GT(r->available, 0u);

    // Far more than any disk holds: not ok, but no error either.
    auto big = pf::check_disk_space_with_margin(game, 1ULL << 62, 1.0);
    ASSERT_TRUE(big.has_value());
    EXPECT_FALSE(big->ok);
    EXPECT_EQ(big->required, 1ULL << 62);
}

TEST(PreflightCheck, NulInPathIsEinval) {
    qf::TempDir tmp;
    // The operating system sees only the part before the NUL, which exists;
    // the measurement itself refuses the path.
    const fs::path odd(tmp.path().native() + std::string("\0tail", 5));
    // The explicit length 5 above keeps the NUL and the tail; built from the bare literal, that
    // string would end at the NUL and be empty.
    auto r = pf::check_disk_space(odd, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error_number, EINVAL);
    EXPECT_EQ(r.error().message, "EINVAL: Invalid argument");
}

TEST(PreflightAncestor, FallsBackToHomeThenProfileThenRoot) {
    qf::TempDir tmp;
    const fs::path old_cwd = fs::current_path();
    // The temporary folder is still empty, so no part of the relative path "nothing/here" exists.
    // The old directory is put back below because the whole process shares it.
    fs::current_path(tmp.path());
    {
        EnvGuard home("HOME", "/home/someone");
        EnvGuard profile("USERPROFILE", "/profile");
        EXPECT_EQ(pf::closest_existing_ancestor("nothing/here"), fs::path("/home/someone"));
        // A relative path that exists comes back unchanged, neither made absolute nor replaced by
        // HOME.
        EXPECT_EQ(pf::closest_existing_ancestor("."), fs::path("."));
    }
    {
        EnvGuard home("HOME", std::nullopt);
        EnvGuard profile("USERPROFILE", "/profile");
        EXPECT_EQ(pf::closest_existing_ancestor("nothing/here"), fs::path("/profile"));
    }
    {
        EnvGuard home("HOME", std::nullopt);
        EnvGuard profile("USERPROFILE", std::nullopt);
        EXPECT_EQ(pf::closest_existing_ancestor("nothing/here"), fs::path("/"));
    }
    fs::current_path(old_cwd);

    // A dangling link does not exist; its folder does.
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");
    EXPECT_EQ(pf::closest_existing_ancestor(tmp.path() / "dangling"), tmp.path());
}

TEST(PreflightBytesIn, CountsRegularFilesNotLinks) {
    qf::TempDir tmp;
    EXPECT_EQ(pf::bytes_in(tmp.path() / "missing"), 0u);

    const fs::path game = tmp.path() / "game";
    fs::create_directories(game / "a" / "b");
    write_file(game / "one", 100);
    write_file(game / "a" / "two", 20);
    write_file(game / "a" / "b" / "three", 3);

    write_file(tmp.path() / "big", 5000);
    fs::create_directories(tmp.path() / "outside");
    write_file(tmp.path() / "outside" / "f", 7000);
    fs::create_symlink(tmp.path() / "big", game / "link-to-big");
    fs::create_directory_symlink(tmp.path() / "outside", game / "link-to-dir");

    // 100 + 20 + 3 = 123. Following the file link would add 5000 and the folder link another 7000.
    EXPECT_EQ(pf::bytes_in(game), 123u);
    EXPECT_EQ(pf::bytes_in(game / "one"), 0u);  // a file is not a folder

    // A link given as the start is followed.
    fs::create_directory_symlink(game, tmp.path() / "game-link");
    EXPECT_EQ(pf::bytes_in(tmp.path() / "game-link"), 123u);
}
