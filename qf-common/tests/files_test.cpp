#include "qf/common/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
