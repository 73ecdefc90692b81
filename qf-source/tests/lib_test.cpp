#include "qf/source/lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qf/common/paths.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::source;
using qf::testkit::TarEntry;

namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Decodes `packed` through stream_zstd and returns what the sink saw.
struct Streamed {
    qf::IoResult<void> result;
    std::string data;
    std::string digest;
    std::size_t largest_block = 0;
};

Streamed stream(const std::string& packed) {
    Streamed s;
    auto state = std::make_shared<Sha256>();
    MemoryReader in(packed);
    s.result = stream_zstd(state, in, [&](std::string_view b) -> qf::IoResult<void> {
        s.data.append(b);
        s.largest_block = std::max(s.largest_block, b.size());
        return {};
    });
    s.digest = state->finish_hex();
    return s;
}

}  // namespace

TEST(StreamZstd, DecodesEveryFrameAcrossTheBlockSizeAndHashesTheStoredBytes) {
    // 9 MiB of data in frames of 3 MiB + change: block boundaries and frame
    // boundaries fall in different places.
    std::string plain = random_bytes(9 * 1024 * 1024 + 17, 1);
    std::string packed = qf::testkit::zstd_compress(plain, 1, 3 * 1024 * 1024 + 5);
    auto s = stream(packed);
    ASSERT_TRUE(s.result) << s.result.error().to_string();
    EXPECT_EQ(s.data.size(), plain.size());
    EXPECT_TRUE(s.data == plain);
    EXPECT_LE(s.largest_block, kBlockSize);
    EXPECT_EQ(s.digest, qf::testkit::sha256_hex(packed));
}

TEST(StreamZstd, EmptyInputAndEmptyFrameGiveNothing) {
    EXPECT_TRUE(stream("").result);
    auto s = stream(qf::testkit::zstd_compress(""));
    EXPECT_TRUE(s.result);
    EXPECT_TRUE(s.data.empty());
    EXPECT_EQ(decode_zstd_all(""), std::string());
}

TEST(StreamZstd, TruncatedFrameFails) {
    std::string packed = qf::testkit::zstd_compress(random_bytes(200000, 2), 3, 100000);
    for (std::size_t cut : {std::size_t{1}, std::size_t{10}, packed.size() / 2 + 7}) {
        auto s = stream(packed.substr(0, packed.size() - cut));
        ASSERT_FALSE(s.result) << "cut " << cut;
    }
    auto whole = decode_zstd_all(packed.substr(0, packed.size() - 3));
    EXPECT_FALSE(whole);
}

TEST(StreamZstd, GarbageFailsAndSinkErrorStops) {
    EXPECT_FALSE(stream("this is not zstd data at all").result);
    std::string packed = qf::testkit::zstd_compress(random_bytes(10 * 1024 * 1024, 3), 1, 1024 * 1024);
    auto state = std::make_shared<Sha256>();
    MemoryReader in(packed);
    int calls = 0;
    auto r = stream_zstd(state, in, [&](std::string_view) -> qf::IoResult<void> {
        ++calls;
        return std::unexpected(qf::IoError::other("stop"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "stop");
    EXPECT_EQ(calls, 1);
}

TEST(DecodeZstdAll, DecodesAllFrames) {
    std::string plain = random_bytes(3 * 1024 * 1024, 4) + std::string(1 << 20, 'a');
    auto out = decode_zstd_all(qf::testkit::zstd_compress(plain, 3, 700000));
    ASSERT_TRUE(out);
    EXPECT_TRUE(*out == plain);
}

// A declared size is a limit: a stream that decodes to more is damaged data,
// found by counting, and no byte past the limit reaches the sink. A frame
// of run-length blocks stores a few bytes per 128 KiB it decodes to.
TEST(StreamZstd, DecodedSizeIsHeldToTheLimit) {
    const std::string plain = random_bytes(3 * 1024 * 1024 + 5, 7);
    const std::string packed = qf::testkit::zstd_compress(plain, 1, 1024 * 1024);
    const std::string bomb = qf::testkit::zstd_runs("head", 'z', std::uint64_t{1} << 28);
    ASSERT_LT(bomb.size(), 10000u);
    struct Case {
        const char* what;
        const std::string* stored;
        std::uint64_t most;
        bool passes;
    } cases[] = {
        {"exactly the declared size", &packed, plain.size(), true},
        {"one byte over", &packed, plain.size() - 1, false},
        {"nothing declared", &packed, 0, false},
        {"256 MiB from 8 KB declared as 100 bytes", &bomb, 100, false},
        {"the same within its true size", &bomb, (std::uint64_t{1} << 28) + 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = std::make_shared<Sha256>();
        MemoryReader in(*c.stored);
        std::uint64_t seen = 0;
        auto r = stream_zstd(
            state, in,
            [&](std::string_view b) -> qf::IoResult<void> {
                seen += b.size();
                return {};
            },
            c.most);
        EXPECT_LE(seen, c.most);
        ASSERT_EQ(r.has_value(), c.passes) << (r ? "" : r.error().to_string());
        if (!c.passes) {
            EXPECT_TRUE(r.error().corrupt_data);
            EXPECT_EQ(r.error().message, fmt::format("zstd: the data decodes to more than the {} bytes the archive "
                                                     "map records",
                                                     c.most));
        }
        if (c.stored == &packed) {
            auto whole = decode_zstd_all(packed, c.most);
            ASSERT_EQ(whole.has_value(), c.passes);
            if (!whole) {
                EXPECT_TRUE(whole.error().corrupt_data);
            }
        }
    }
}

TEST(CheckDigest, Cases) {
    ArchiveMap map;
    map.version = 3;
    const std::string digest(64, 'a');
    map.chunks["c"].sha256 = digest;
    map.chunks["upper"].sha256 = std::string(64, 'A');
    struct Case {
        const char* what;
        bool verify;
        std::string id;
        std::string actual;
        bool passes;
    } cases[] = {
        {"match", true, "c", digest, true},
        {"mismatch", true, "c", std::string(64, 'b'), false},
        {"verification off", false, "c", "anything", true},
        {"unknown chunk", true, "other", "x", true},
        {"upper-case record", true, "upper", digest, true},
        {"prefix is not equal", true, "c", digest.substr(0, 63), false},
        {"longer is not equal", true, "c", digest + "a", false},
    };
    for (const auto& c : cases) {
        auto r = check_digest(map, c.verify, c.id, c.actual);
        EXPECT_EQ(r.has_value(), c.passes) << c.what;
    }
    auto r = check_digest(map, true, "c", "beef");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message,
              "chunk c is corrupt: the package records sha256 " + digest + ", the stored bytes hash to beef");
    EXPECT_TRUE(check_digest(ArchiveMap{}, true, "c", "x"));
}

class Unpack : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-unpack"};
    fs::path dest() const { return tmp.path() / "game"; }

    qf::IoResult<void> unpack(const std::vector<TarEntry>& entries, const EntryFilter& filter = {}) {
        auto bytes = qf::testkit::tar_bytes(entries);
        EXPECT_TRUE(bytes);
        MemoryReader in(*bytes);
        return unpack_tar(in, dest(), filter);
    }
};

TEST_F(Unpack, WritesFilesDirsLinksModesAndTimes) {
    auto r = unpack({TarEntry::dir("./bin"), TarEntry::file("./bin/game.sh", "#!/bin/sh\n", 04755),
                     TarEntry::file("data/a.txt", "hello"), TarEntry::symlink("data/link", "a.txt"),
                     TarEntry::hardlink("data/hard", "data/a.txt")});
    ASSERT_TRUE(r) << r.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat((dest() / "bin/game.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // set-user-id dropped
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(*qf::testkit::read_file(dest() / "data/hard"), "hello");
    EXPECT_EQ(fs::read_symlink(dest() / "data/link"), "a.txt");
}

// What the unpack lists as written: every file and folder it made, under
// the name it made it; for a link, only the folder holding it (a link is
// never opened to be synced, and a hard link's data is its file's); past
// the limit nothing, and the list says it is incomplete.
TEST_F(Unpack, ListsWhatItWroteAndTheFoldersOfItsLinks) {
    auto bytes = qf::testkit::tar_bytes({TarEntry::dir("./bin"), TarEntry::file("./bin//game.sh", "#!/bin/sh\n"),
                                         TarEntry::file("data/a.txt", "hello"), TarEntry::symlink("data/sub/link", "x"),
                                         TarEntry::hardlink("hard", "data/a.txt"), TarEntry::symlink("top", "bin"),
                                         TarEntry::file("skipped.txt", "not asked for")});
    ASSERT_TRUE(bytes);
    auto filter = [](const std::string& name) { return name != "skipped.txt"; };
    struct Case {
        std::size_t limit;
        std::vector<std::string> paths;
        bool over;
    };
    const std::vector<Case> cases = {
        {SIZE_MAX, {"bin", "bin/game.sh", "data/a.txt", "data/sub", "", ""}, false},
        {6, {"bin", "bin/game.sh", "data/a.txt", "data/sub", "", ""}, false},
        {5, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        fs::remove_all(dest());
        MemoryReader in(*bytes);
        WrittenPaths wrote;
        wrote.limit = c.limit;
        auto r = unpack_tar(in, dest(), filter, {}, nullptr, UINT64_MAX, &wrote);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(wrote.paths, c.paths);
        EXPECT_EQ(wrote.over, c.over);
        EXPECT_EQ(fs::read_symlink(dest() / "top"), "bin");  // written all the same
    }
}

TEST_F(Unpack, OverwritesExistingFilesAndHonoursTheFilter) {
    ASSERT_TRUE(qf::testkit::write_file(dest() / "a", "old"));
    auto r = unpack({TarEntry::file("a", "new"), TarEntry::file("skip", "x")},
                    [](std::string_view n) { return n != "skip"; });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*qf::testkit::read_file(dest() / "a"), "new");
    EXPECT_FALSE(fs::exists(dest() / "skip"));
}

// The filter is asked about the name an entry is written under, however the
// tar spells it; a name that is no safe path it sees as stored, and one it
// passes over is not refused.
TEST_F(Unpack, TheFilterSeesTheNormalisedName) {
    std::vector<std::string> seen;
    auto r = unpack({TarEntry::file("./a//b.txt", "b"), TarEntry::file("a/./c.txt", "c"),
                     TarEntry::file("./d/\xff.bin", "d"), TarEntry::file("../out", "x")},
                    [&](std::string_view n) {
                        seen.emplace_back(n);
                        return n == "a/b.txt" || n == "d/\xEF\xBF\xBD.bin";
                    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(seen, (std::vector<std::string>{"a/b.txt", "a/c.txt", "d/\xEF\xBF\xBD.bin", "../out"}));
    EXPECT_EQ(*qf::testkit::read_file(dest() / "a/b.txt"), "b");
    EXPECT_FALSE(fs::exists(dest() / "a/c.txt"));
    EXPECT_EQ(*qf::testkit::read_file(dest() / "d/\xff.bin"), "d");  // written under its own bytes
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST_F(Unpack, HostileEntriesAreRefusedAndNothingLandsOutside) {
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
    } cases[] = {
        {"dot-dot", {TarEntry::file("../outside/evil", "x")}},
        {"nested dot-dot", {TarEntry::file("a/../../outside/evil", "x")}},
        {"absolute", {TarEntry::file((outside / "evil").string(), "x")}},
        {"hard link out", {TarEntry::hardlink("h", "../outside/target")}},
        {"absolute hard link", {TarEntry::hardlink("h", (outside / "target").string())}},
        {"through a symlink dir",
         {TarEntry::symlink("up", outside.string()), TarEntry::file("up/evil", "x")}},
        {"hard link through a symlink",
         {TarEntry::symlink("up2", outside.string()), TarEntry::hardlink("h2", "up2/target")}},
    };
    ASSERT_TRUE(qf::testkit::write_file(outside / "target", "secret"));
    for (const auto& c : cases) {
        auto r = unpack(c.entries);
        EXPECT_FALSE(r) << c.what;
        EXPECT_FALSE(fs::exists(outside / "evil")) << c.what;
        EXPECT_EQ(*qf::testkit::read_file(outside / "target"), "secret") << c.what;
    }
    // A file entry over a planted symlink replaces the link, never writes
    // through it.
    auto r = unpack({TarEntry::symlink("s", (outside / "target").string()), TarEntry::file("s", "mine")});
    EXPECT_EQ(*qf::testkit::read_file(outside / "target"), "secret");
    if (r) {
        EXPECT_EQ(*qf::testkit::read_file(dest() / "s"), "mine");
    }
}

TEST_F(Unpack, MalformedTarFails) {
    const std::string junk(700, 'x');  // the reader only views the bytes: they outlive it
    MemoryReader in(junk);
    EXPECT_FALSE(unpack_tar(in, dest()));
}

// What an earlier run or someone else left in the folder: links are never
// followed, neither as folders on the way nor at an entry's own name.
TEST_F(Unpack, PlantedLinksOnDiskAreNeverFollowed) {
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside / "sub");
    ASSERT_TRUE(qf::testkit::write_file(outside / "target", "secret"));
    fs::create_directories(dest() / "real");
    fs::create_directory_symlink(outside, dest() / "real/up");
    fs::create_directory_symlink(outside, dest() / "top");
    fs::create_symlink(outside / "target", dest() / "real/file");
    fs::create_hard_link(outside / "target", dest() / "real/hard");
    fs::create_directory_symlink(outside / "sub", dest() / "real/dirlink");

    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
    } refused[] = {
        {"folder link deep", {TarEntry::file("real/up/evil", "x")}},
        {"folder link at the top", {TarEntry::file("top/evil", "x")}},
        {"hard link whose target passes a link", {TarEntry::hardlink("real/h", "top/target")}},
        {"folder entry below a link", {TarEntry::dir("top/d")}},
        {"symlink entry below a link", {TarEntry::symlink("real/up/l", "x")}},
    };
    for (const auto& c : refused) {
        auto r = unpack(c.entries);
        EXPECT_FALSE(r) << c.what;
        if (!r) {
            EXPECT_NE(r.error().message.find("symlink"), std::string::npos) << c.what << ": " << r.error().message;
        }
        EXPECT_FALSE(fs::exists(outside / "evil")) << c.what;
        EXPECT_FALSE(fs::exists(outside / "d")) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "l"))) << c.what;
    }

    // At an entry's own name a link or a hard link is replaced, not written through.
    auto r = unpack({TarEntry::file("real/file", "mine"), TarEntry::file("real/hard", "mine too"),
                     TarEntry::dir("real/dirlink", 0750)});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*qf::testkit::read_file(outside / "target"), "secret");
    EXPECT_EQ(*qf::testkit::read_file(dest() / "real/file"), "mine");
    EXPECT_EQ(*qf::testkit::read_file(dest() / "real/hard"), "mine too");
    EXPECT_FALSE(fs::is_symlink(dest() / "real/file"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest() / "real/dirlink")));
    EXPECT_TRUE(fs::is_empty(outside / "sub"));
}

TEST_F(Unpack, AFileFromAnEarlierRunIsWrittenOverToItsNewSizeAndMode) {
    struct Case {
        const char* what;
        std::string old_content;
        std::string new_content;
        unsigned old_mode;
        unsigned new_mode;
    } cases[] = {
        {"shorter", std::string(100000, 'o'), "new", 0600, 0644},
        {"longer", "old", std::string(200000, 'n'), 0755, 0640},
        {"emptied", "old", "", 0644, 0600},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(qf::testkit::write_file(dest() / "f", c.old_content));
        fs::permissions(dest() / "f", static_cast<fs::perms>(c.old_mode));
        auto r = unpack({TarEntry::file("f", c.new_content, c.new_mode)});
        ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
        EXPECT_EQ(*qf::testkit::read_file(dest() / "f"), c.new_content) << c.what;
        struct stat st {};
        ASSERT_EQ(::lstat((dest() / "f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.new_mode) << c.what;
        EXPECT_EQ(st.st_mtime, 1700000000) << c.what;
    }
}

TEST_F(Unpack, WhatStandsInTheWayIsReplacedOrRefused) {
    fs::create_directories(dest() / "emptydir");
    fs::create_directories(dest() / "full/x");
    ASSERT_TRUE(qf::testkit::write_file(dest() / "afile", "old"));
    ASSERT_TRUE(qf::testkit::write_file(dest() / "asdir", "old"));
    auto r = unpack({TarEntry::file("emptydir", "now a file"), TarEntry::dir("asdir"),
                     TarEntry::file("asdir/in", "inside"), TarEntry::symlink("afile", "emptydir")});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*qf::testkit::read_file(dest() / "emptydir"), "now a file");
    EXPECT_EQ(*qf::testkit::read_file(dest() / "asdir/in"), "inside");
    EXPECT_EQ(fs::read_symlink(dest() / "afile"), "emptydir");

    // A folder with content is not removed for a file, and a file is not a folder.
    EXPECT_FALSE(unpack({TarEntry::file("full", "x")}));
    EXPECT_TRUE(fs::exists(dest() / "full/x"));
    EXPECT_FALSE(unpack({TarEntry::file("emptydir/below", "x")}));
    EXPECT_EQ(*qf::testkit::read_file(dest() / "emptydir"), "now a file");
}

// A member whose declared size would end past the size recorded for the
// whole stream is refused at its header, before its file is made.
TEST_F(Unpack, AMemberLargerThanTheWholeStreamIsRefusedAtItsHeader) {
    auto bytes = qf::testkit::tar_bytes({TarEntry::file("small.txt", "small"),
                                         TarEntry::file("big.bin", std::string(64 * 1024, 'b'))});
    ASSERT_TRUE(bytes);
    {
        MemoryReader in(*bytes);
        auto r = unpack_tar(in, dest(), {}, {}, nullptr, bytes->size());
        ASSERT_TRUE(r) << r.error().to_string();
    }
    fs::remove_all(dest());
    MemoryReader in(*bytes);
    auto r = unpack_tar(in, dest(), {}, {}, nullptr, 4096);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().corrupt_data);
    EXPECT_EQ(r.error().message, "tar entry \"big.bin\" declares 65536 bytes, more than the 4096 bytes the archive map "
                                 "records for the whole chunk");
    EXPECT_EQ(*qf::testkit::read_file(dest() / "small.txt"), "small");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "big.bin")));
}

// Going through a link the package itself made is the package's data: damaged
// data, as an entry leading outside is. A link that stood on the disk before
// (left by an earlier run, or planted) is what stands in the way: named, and
// no damage to the package. Neither is gone through.
TEST_F(Unpack, ExtractingThroughALinkIsDamagedDataWhenThePackageMadeIt) {
    fs::create_directories(dest());
    fs::create_directory_symlink(tmp.path(), dest() / "up");
    auto r = unpack({TarEntry::file("up/evil", "x")});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().corrupt_data) << r.error().message;
    EXPECT_NE(r.error().message.find("Cannot extract through symlink " + (dest() / "up").string()), std::string::npos)
        << r.error().message;
    EXPECT_NE(r.error().message.find("remove it and run again"), std::string::npos) << r.error().message;
    EXPECT_FALSE(fs::exists(tmp.path() / "evil"));

    fs::remove_all(dest());
    fs::create_directories(dest());
    r = unpack({TarEntry::symlink("made", tmp.path().string()), TarEntry::file("made/evil", "x")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().corrupt_data) << r.error().message;
    EXPECT_NE(r.error().message.find("Cannot extract through symlink"), std::string::npos) << r.error().message;
    EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
}

// A chunk file must be a regular file: a FIFO is refused without waiting
// for a writer, a device (through a link) without reading it; and no more
// than the declared stored size is read of a regular one.
// A kept file gets its mode only while it is the file compared with a
// single name: one given a second name since (a hard link outside the
// game folder) is refused, naming it, and neither name's mode changes.
TEST(SettleKept, AFileGivenASecondNameSinceItWasComparedIsNotGivenItsMode) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "with a second name" : "with its one name");
        qf::TempDir tmp{"qf-settle"};
        const fs::path root = tmp.path() / "game";
        ASSERT_TRUE(qf::testkit::write_file(root / "data/f.bin", "bytes"));
        fs::permissions(root / "data/f.bin", fs::perms(0640));
        struct stat st {};
        ASSERT_EQ(::lstat((root / "data/f.bin").c_str(), &st), 0);
        const KeptFile kept = kept_as("data/f.bin", st, 0600);
        if (linked) fs::create_hard_link(root / "data/f.bin", tmp.path() / "users.bin");

        const auto r = settle_kept(root, {kept});
        struct stat now {};
        ASSERT_EQ(::lstat((root / "data/f.bin").c_str(), &now), 0);
        if (linked) {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message.find((root / "data/f.bin").string()), std::string::npos) << r.error().message;
            EXPECT_EQ(now.st_mode & 07777, 0640u) << "the mode reached the other name";
        } else {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_EQ(now.st_mode & 07777, 0600u);
        }
    }
}

TEST(FileReaderOpenRegular, RefusesWhatIsNotARegularFileAndReadsNoFurtherThanAsked) {
    qf::TempDir tmp{"qf-regular"};
    const fs::path fifo = tmp.path() / "fifo", zero = tmp.path() / "zero", folder = tmp.path() / "folder",
                   file = tmp.path() / "file";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    fs::create_directories(folder);
    ASSERT_TRUE(qf::testkit::write_file(file, "0123456789"));
    for (const fs::path& p : {fifo, zero}) {
        auto r = FileReader::open_regular(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind, qf::IoErrorKind::InvalidData);
        EXPECT_EQ(r.error().message, p.string() + " is not a regular file");
    }
    auto dir = FileReader::open_regular(folder);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().os_errno, EISDIR);
    auto r = FileReader::open_regular(file, 4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all(), std::string("0123"));
    char buf[8];
    EXPECT_EQ(r->read(buf, sizeof buf), std::size_t{0});
    auto whole = FileReader::open_regular(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->read_all(), std::string("0123456789"));
}

// Where the file's first byte of data at or after `from` is (its size when
// none is), and where its first hole is.
struct Holes {
    off_t data;
    off_t hole;
};
Holes holes_of(const fs::path& p, off_t from = 0) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {-1, -1};
    const off_t data = ::lseek(fd, from, SEEK_DATA);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    return {data, hole};
}

// A file read once is punched out behind its reader, in whole pages, as it
// goes; once another shares it, nothing more is punched, and a file punched
// once can no longer be shared. What the reader reads is the file's bytes
// either way.
TEST(FileReaderPunchBehind, PunchesWhatItReadUntilTheFileIsShared) {
    struct Case {
        const char* name;
        std::size_t before_share;  // read before another asks to share; SIZE_MAX: nobody does
        bool shared;               // what that ask gets
        off_t punched;             // where the file's data begins once it was read whole
    };
    constexpr std::size_t kMiB = 1u << 20;
    const std::size_t size = 3 * kMiB + 5000;
    const Case cases[] = {
        {"alone", SIZE_MAX, false, static_cast<off_t>(size & ~std::size_t{4095})},
        {"shared_before_the_first_step", kMiB / 2, true, 0},
        {"shared_after_the_first_step", kMiB + kMiB / 2, false, static_cast<off_t>(size & ~std::size_t{4095})},
    };
    qf::TempDir tmp{"qf-punch"};
    std::string bytes(size, '\0');
    std::mt19937 rng(3);
    for (auto& c : bytes) c = static_cast<char>(rng());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp.path() / c.name;
        ASSERT_TRUE(qf::testkit::write_file(file, bytes));
        auto r = FileReader::open_regular(file);
        ASSERT_TRUE(r);
        auto once = std::make_shared<ReadOnce>();
        r->punch_behind(file, once);
        std::string got;
        std::vector<char> buf(100000);
        while (true) {
            if (got.size() >= c.before_share && c.before_share != SIZE_MAX && got.size() < c.before_share + buf.size()) {
                EXPECT_EQ(once->share(), c.shared);
            }
            auto n = r->read(buf.data(), buf.size());
            ASSERT_TRUE(n) << n.error().to_string();
            if (*n == 0) break;
            got.append(buf.data(), *n);
        }
        EXPECT_TRUE(got == bytes);
        EXPECT_EQ(once->punched(), c.punched != 0);
        EXPECT_EQ(once->share(), c.punched == 0);
        const Holes h = holes_of(file);
        EXPECT_EQ(h.data, c.punched);
        EXPECT_EQ(h.hole, c.punched == 0 ? static_cast<off_t>(size) : 0);
        EXPECT_EQ(fs::file_size(file), size);
    }
}

TEST_F(Unpack, FolderModesAndTimesAreSetAfterTheirContent) {
    // Read-only folders still take their files; their modes and times are
    // set once everything below them is written.
    TarEntry ro = TarEntry::dir("ro", 0555);
    ro.mtime = 1600000000;
    auto r = unpack({ro, TarEntry::dir("ro/deeper", 0500), TarEntry::file("ro/deeper/f", "x", 0400),
                     TarEntry::file("implicit/a/b/c", "y", 0640)});
    ASSERT_TRUE(r) << r.error().to_string();
    struct stat st {};
    ASSERT_EQ(::lstat((dest() / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    EXPECT_EQ(st.st_mtime, 1600000000);
    ASSERT_EQ(::lstat((dest() / "ro/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    ASSERT_EQ(::lstat((dest() / "ro/deeper/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_mtime, 1700000000);
    // Folders the archive does not list follow the file-creation mask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(::lstat((dest() / "implicit/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask);
    ASSERT_EQ(::lstat((dest() / "implicit/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    fs::permissions(dest() / "ro/deeper", fs::perms::owner_all);
    fs::permissions(dest() / "ro", fs::perms::owner_all);
}

TEST_F(Unpack, ManyFoldersRevisitedInAnyOrder) {
    // More folders than stay open at once, entered, left and entered again.
    std::vector<TarEntry> entries;
    for (int round = 0; round < 2; ++round)
        for (int d = 0; d < 70; ++d)
            entries.push_back(TarEntry::file(fmt::format("m/d{}/e{}/f{}", d % 35, d, round), fmt::format("{}:{}", d, round)));
    entries.push_back(TarEntry::hardlink("m/d0/e0/h", "m/d34/e69/f1"));
    auto r = unpack(entries);
    ASSERT_TRUE(r) << r.error().to_string();
    for (int round = 0; round < 2; ++round)
        for (int d = 0; d < 70; ++d)
            EXPECT_EQ(*qf::testkit::read_file(dest() / fmt::format("m/d{}/e{}/f{}", d % 35, d, round)),
                      fmt::format("{}:{}", d, round));
    EXPECT_EQ(*qf::testkit::read_file(dest() / "m/d0/e0/h"), "69:1");
}

class NameTails : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-tails"};
    ArchiveMap map;

    void SetUp() override { map.version = 3; }
    void file_in_chunk(const std::string& path, const std::string& chunk = "c") {
        map.files[path].chunks = {chunk};
        map.chunks[chunk].files.push_back(path);  // listed in both places
    }
    void touch(const std::string& rel) { ASSERT_TRUE(qf::testkit::write_file(tmp.path() / rel, "data")); }
};

TEST_F(NameTails, RestoresTheOneCutName) {
    std::string full = "dir/" + std::string(120, 'n') + ".txt";
    file_in_chunk(full);
    touch(full.substr(0, 100));
    restore_name_tails(map, "c", tmp.path());
    EXPECT_TRUE(fs::exists(tmp.path() / full));
    EXPECT_FALSE(fs::exists(tmp.path() / full.substr(0, 100)));
}

TEST_F(NameTails, LeavesAmbiguousShortAndExistingNamesAlone) {
    std::string base(100, 'x');
    file_in_chunk(base);                   // exactly 100 bytes: never touched
    file_in_chunk(base + "-one");          // two long names with one key
    file_in_chunk(base + "-two");
    touch(base);
    restore_name_tails(map, "c", tmp.path());
    EXPECT_TRUE(fs::exists(tmp.path() / base));
    EXPECT_FALSE(fs::exists(tmp.path() / (base + "-one")));

    ArchiveMap other;
    std::string full = std::string(101, 'y');
    other.files[full].chunks = {"c"};
    touch(full.substr(0, 100));
    touch(full);  // the full name exists already
    restore_name_tails(other, "c", tmp.path());
    EXPECT_TRUE(fs::exists(tmp.path() / full.substr(0, 100)));
}

TEST_F(NameTails, KeyNeverSplitsACharacter) {
    // 99 ASCII bytes, then a two-byte letter: the key is the first 99 bytes.
    std::string full = std::string(99, 'a') + "\xd0\xb6" + "tail";
    file_in_chunk(full);
    touch(full.substr(0, 99));
    restore_name_tails(map, "c", tmp.path());
    EXPECT_TRUE(fs::exists(tmp.path() / full));
}

// What the sweep moved aside that no pass takes (another pass's staged
// files, a folder of an older naming) is deleted on its thread while the
// unpack goes on; a tar pass's folder waits for the unpack's end, and until
// then a tar pass of the unpack writing a file it holds takes that file
// (the same inode, written over in place).
TEST(StaleSweep, DeletesWhatNoPassTakesBesideTheUnpackAndKeepsTheTarPassesFilesUntilItEnds) {
    qf::TempDir tmp{"qf-sweep"};
    const fs::path passes = tmp.path() / ".quenfax/unpack";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(tmp.path());
        for (int i = 0; i < 50; ++i) qf::testkit::write_text(passes / "pass-1-0" / fmt::format("f{}", i), "staged");
        qf::testkit::write_text(passes / "1-1/sub/x", "an older naming");
        qf::testkit::write_text(passes / "tar-1-2/data/a.txt", "stale a");
        qf::testkit::write_text(passes / "tar-1-2/data/b.txt", "stale b");
        struct stat stale {};
        ASSERT_EQ(::stat((passes / "tar-1-2/data/a.txt").c_str(), &stale), 0);
        StaleSweep sweep(tmp.path(), [] { return false; });
        // The sweep's own folder: the one entry left below the passes' folder.
        std::vector<fs::path> bins;
        for (const auto& e : fs::directory_iterator(passes)) bins.push_back(e.path());
        ASSERT_EQ(bins.size(), 1u);
        auto names = [&] {
            std::set<std::string> out;
            std::error_code ec;
            for (auto it = fs::directory_iterator(bins[0], ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                out.insert(it->path().filename().string());
            return out;
        };
        for (int i = 0; i < 500 && names().size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(names().size(), 1u) << "what no pass takes was not deleted beside the unpack";
        const fs::path kept = bins[0] / *names().begin();
        EXPECT_EQ(qf::testkit::read_text(kept / "data/b.txt"), "stale b");

        const std::string tar = qf::testkit::tar_bytes({TarEntry::file("data/a.txt", "new a")}).value();
        MemoryReader in(tar);
        ASSERT_TRUE(unpack_tar_checked(in, tmp.path(), {}, nullptr, UINT64_MAX, nullptr, {}).has_value());
        struct stat placed {};
        ASSERT_EQ(::stat((tmp.path() / "data/a.txt").c_str(), &placed), 0);
        EXPECT_EQ(placed.st_ino, stale.st_ino) << "the stale file was not taken";
        EXPECT_EQ(qf::testkit::read_text(tmp.path() / "data/a.txt"), "new a");
        EXPECT_EQ(qf::testkit::read_text(kept / "data/b.txt"), "stale b");
        sweep.join();
        EXPECT_FALSE(fs::exists(kept));
    }
}

// The sweep beside an unpack moves what earlier runs left aside at once and
// deletes it on its own thread; stopped, it leaves the rest, unlocked, for a
// later sweep. A live pass (its folder locked) is never touched.
TEST(StaleSweep, MovesAsideAtOnceStopsOnTheStopAndLeavesLivePasses) {
    qf::TempDir tmp{"qf-sweep"};
    const fs::path passes = tmp.path() / ".quenfax/unpack";
    auto plant = [&](const std::string& name, int files) {
        fs::create_directories(passes / name / "sub");
        for (int i = 0; i < files; ++i) qf::testkit::write_text(passes / name / "sub" / std::to_string(i), "x");
    };
    auto made = PassFolder::make(tmp.path());
    ASSERT_TRUE(made.has_value());
    std::optional<PassFolder> live(std::move(*made));
    qf::testkit::write_text(live->path() / "piece", "live\n");

    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "to the end");
        plant("1-0", 2000);
        plant("pass-1-1", 10);
        {
            std::atomic<bool> stopped{stop};
            StaleSweep sweep(tmp.path(), [&] { return stopped.load(); });
            // Moved aside before the sweep's thread deletes anything.
            EXPECT_FALSE(fs::exists(passes / "1-0"));
            EXPECT_FALSE(fs::exists(passes / "pass-1-1"));
            sweep.join();
        }
        std::size_t left = 0;
        for (const auto& e : fs::directory_iterator(passes))
            if (e.path() != live->path()) ++left;
        EXPECT_EQ(left, stop ? 1u : 0u) << "what a stopped sweep left waits for a later one, and only then";
        EXPECT_EQ(qf::testkit::read_text(live->path() / "piece"), "live\n");
        clear_stale_passes(tmp.path());
        for (const auto& e : fs::directory_iterator(passes)) EXPECT_EQ(e.path(), live->path());
    }
    const fs::path gone = live->path();
    live.reset();
    EXPECT_FALSE(fs::exists(gone));
}
