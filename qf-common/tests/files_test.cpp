#include "qf/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) { return qf::read_file_bytes(dir_.path() / name).value_or("?"); }

    qf::TempDir dir_{"qf-files"};
};

// A file written over, then given its final size: what it ends up holding.
TEST_F(Files, SettleSizeCutsLeftoversAndZeroesTheUnwrittenTail) {
    struct Case {
        const char* what;
        std::string old_bytes;
        std::string written;     // over the start of the file
        std::uint64_t size;      // the final size
        std::string expect;
    };
    const Case cases[] = {
        {"old file longer: its tail is cut", "0123456789", "abc", 3, "abc"},
        {"old file shorter: nothing to cut", "01", "abcd", 4, "abcd"},
        {"same length", "0123", "abcd", 4, "abcd"},
        {"unwritten tail of a new file reads as zeros", "", "ab", 5, std::string("ab\0\0\0", 5)},
        {"unwritten tail over an old file: the old bytes are gone", "0123456789", "ab", 5,
         std::string("ab\0\0\0", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("f", c.old_bytes);
        const int dir = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        std::uint64_t old_size = 0;
        const int fd = qf::open_for_reuse(dir, "f", O_WRONLY, old_size);
        ::close(dir);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(old_size, c.old_bytes.size());
        ASSERT_TRUE(qf::write_all(fd, c.written));
        EXPECT_TRUE(qf::settle_size(fd, c.written.size(), old_size, c.size));
        ::close(fd);
        EXPECT_EQ(read("f"), c.expect);
    }
}

// A compare reads the file back a buffer at a time: a difference past the
// first buffer, a block running past the file's end, one that starts where
// a buffer ends, each as a whole compare would find it; and the buffer is
// the thread's one, however many files it compared.
TEST_F(Files, FileHoldsComparesBeyondItsBufferThroughOneBufferAThread) {
    const std::size_t n = 3 * qf::kReadBackBytes + 17;
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    put("f", bytes);
    auto changed = [&](std::size_t at) {
        std::string b = bytes;
        b[at] = static_cast<char>(b[at] ^ 1);
        return b;
    };
    struct Case {
        const char* what;
        std::string block;
        std::uint64_t at;
        bool holds;
    };
    const Case cases[] = {
        {"the whole file", bytes, 0, true},
        {"from the end of a buffer on", bytes.substr(qf::kReadBackBytes), qf::kReadBackBytes, true},
        {"across buffers from an odd offset", bytes.substr(5, 2 * qf::kReadBackBytes), 5, true},
        {"its last byte differs", changed(n - 1), 0, false},
        {"the first byte of the second buffer differs", changed(qf::kReadBackBytes), 0, false},
        {"the file's first byte differs", changed(0), 0, false},
        {"past the file's end", bytes.substr(n - 10) + "x", n - 10, false},
        {"at another offset", bytes.substr(0, 100), 1, false},
        {"nothing", "", 0, true},
    };
    const int fd = ::open((dir_.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char* const buffer = qf::read_back_buffer().data();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qf::file_holds(fd, c.block, c.at), c.holds);
        EXPECT_EQ(qf::read_back_buffer().data(), buffer);
        EXPECT_EQ(qf::read_back_buffer().size(), qf::kReadBackBytes);
    }
    ::close(fd);
    const char* other = nullptr;
    std::thread([&] { other = qf::read_back_buffer().data(); }).join();
    EXPECT_NE(other, buffer);
}

TEST_F(Files, OpenForReuseRefusesLinksAndSharedFiles) {
    put("plain", "x");
    fs::create_symlink(dir_.path() / "plain", dir_.path() / "link");
    put("shared", "y");
    fs::create_hard_link(dir_.path() / "shared", dir_.path() / "other-name");
    fs::create_directory(dir_.path() / "folder");
    const int dir = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::uint64_t size = 99;
    for (const char* name : {"link", "shared", "folder", "absent"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qf::open_for_reuse(dir, name, O_WRONLY, size), -1);
    }
    EXPECT_EQ(size, 99u);
    const int fd = qf::open_for_reuse(dir, "plain", O_WRONLY, size);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(size, 1u);
    if (fd >= 0) ::close(fd);
    ::close(dir);
}

// A read with a limit: a file up to it is read whole, one byte more is
// refused naming the file and both sizes, and what is not a regular file is
// refused without waiting for a writer.
TEST_F(Files, ReadWithALimitRefusesLargerFilesAndNonFiles) {
    put("at", std::string(100, 'a'));
    put("over", std::string(101, 'o'));
    put("bad", "ok\xff");
    EXPECT_EQ(qf::read_file_bytes(dir_.path() / "at", 100).value_or("?"), std::string(100, 'a'));
    EXPECT_EQ(qf::read_text_file(dir_.path() / "at", 100).value_or("?"), std::string(100, 'a'));
    for (const bool text : {false, true}) {
        auto over = text ? qf::read_text_file(dir_.path() / "over", 100) : qf::read_file_bytes(dir_.path() / "over", 100);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().kind, qf::IoErrorKind::InvalidData);
        EXPECT_EQ(over.error().message, fmt::format("\"{}\" size 101 exceeds limit 100", (dir_.path() / "over").string()));
    }
    EXPECT_EQ(qf::read_text_file(dir_.path() / "bad", 100).error().message, "stream did not contain valid UTF-8");
    // A file far past the limit is refused by its size: nothing of it is read.
    { std::ofstream(dir_.path() / "sparse"); }
    fs::resize_file(dir_.path() / "sparse", 1ull << 40);
    EXPECT_EQ(qf::read_file_bytes(dir_.path() / "sparse", qf::kMaxDescriptionSize).error().message,
              fmt::format("\"{}\" size 1099511627776 exceeds limit 67108864", (dir_.path() / "sparse").string()));

    ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
    auto fifo = qf::read_file_bytes(dir_.path() / "fifo", 100);
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().message, fmt::format("{} is not a regular file", (dir_.path() / "fifo").string()));
    EXPECT_FALSE(qf::read_file_bytes(dir_.path() / "missing", 100).has_value());
    EXPECT_EQ(qf::size_over_limit("modular metadata", 5, 4).message, "modular metadata size 5 exceeds limit 4");
}

// The read beneath a folder: a file reached from the folder is read as the
// capped read reads it; a link on the way or at the name itself (to a
// device, to a file or folder outside) is refused naming it, as is a FIFO.
TEST_F(Files, ReadBeneathAFolderRefusesLinksAndNonFiles) {
    const fs::path root = dir_.path() / "game";
    fs::create_directories(root / "sub");
    fs::create_directories(dir_.path() / "outside");
    put("outside/secret.txt", "outside bytes");
    put("game/sub/own.txt", "own bytes");
    fs::create_symlink("/dev/zero", root / "zero");
    fs::create_symlink(dir_.path() / "outside/secret.txt", root / "secret");
    fs::create_symlink(dir_.path() / "outside", root / "out");
    fs::create_symlink("sub", root / "inner");  // even one that stays inside
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(qf::read_file_bytes_beneath(root, "sub/own.txt", 100).value_or("?"), "own bytes");
    EXPECT_EQ(qf::read_text_file_beneath(root, "./sub//own.txt", 100).value_or("?"), "own bytes");
    struct Case {
        std::string rel;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"zero", "refusing to go through symbolic link " + (root / "zero").string()},
        {"secret", "refusing to go through symbolic link " + (root / "secret").string()},
        {"out/secret.txt", "refusing to go through symbolic link " + (root / "out").string()},
        {"inner/own.txt", "refusing to go through symbolic link " + (root / "inner").string()},
        {"fifo", (root / "fifo").string() + " is not a regular file"},
        {"sub/own.txt", fmt::format("\"{}\" size 9 exceeds limit 4", (root / "sub/own.txt").string())},
        {"../outside/secret.txt", "not a relative path: ../outside/secret.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        auto r = qf::read_file_bytes_beneath(root, c.rel, c.rel == "sub/own.txt" ? 4 : 100);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(qf::read_file_bytes_beneath(root, "missing", 100).error().kind, qf::IoErrorKind::NotFound);
    EXPECT_EQ(qf::read_file_bytes_beneath(root, "sub", 100).error().os_errno, EISDIR);

    // The same walk opens what was written to sync it: a folder too ("" and
    // "." the folder itself), never a link at any component.
    for (const std::string rel : {"", ".", "sub", "sub/own.txt", "./sub//own.txt"}) {
        SCOPED_TRACE(rel);
        auto fd = qf::open_beneath(root, rel);
        ASSERT_TRUE(fd) << fd.error().to_string();
        EXPECT_EQ(::fsync(*fd), 0);
        ::close(*fd);
    }
    for (const auto& c : cases) {
        if (!c.message.starts_with("refusing")) continue;
        SCOPED_TRACE(c.rel);
        auto fd = qf::open_beneath(root, c.rel);
        ASSERT_FALSE(fd.has_value());
        EXPECT_EQ(fd.error().message, c.message);
    }
    EXPECT_EQ(qf::open_beneath(root, "inner").error().message,
              "refusing to go through symbolic link " + (root / "inner").string());
    EXPECT_FALSE(qf::open_beneath(root, "../outside"));
}

}  // namespace
