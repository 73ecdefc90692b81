/*
 * Builds package head files byte by byte in a temporary directory and checks what
 * ModularRunFile::open and carries_payload make of them. block() puts a magic and a length before
 * the metadata text, footer() makes the closing record, and head() joins both so that the footer's
 * offset finds the block. A good head must give back its metadata and path, while a table of
 * damaged ones pins the kind and wording of each refusal. Further tests cover system errors,
 * descriptors left open, and large sparse files.
 */
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"
#include "qf/selfextract/container.hpp"
#include "qf/selfextract/modular.hpp"

namespace {

namespace fs = std::filesystem;
using qf::IoErrorKind;
using qf::selfextract::container::carries_payload;
using qf::selfextract::modular::ModularRunFile;

constexpr const char* kMeta =
    "schema_version = 1\n[run]\ngame_id = 'demo'\ngame_name = 'Demo'\n[modules]\nexpected = ['base']\n";

// Compared whole, so a change of wording in the reader fails the test. The three escaped bytes are
// the UTF-8 form of a long dash.
const std::string kSingleArchiveText =
    "Unsupported package format. This installer requires alpha.13+ modular packages (footer "
    "flag=2). The .run you supplied is alpha.12 single-.qfpack (flag=1) \xE2\x80\x94 re-pack it with "
    "the current qf-cli (which defaults to modular).";

std::string u64le(std::uint64_t v) {
    std::string s(8, '\0');
    // Least significant byte first, whatever the host's byte order: 31 gives 1F followed by seven
    // zero bytes.
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A footer is 17 bytes: offset in 0 to 7, magic in 8 to 15, flag in 16. The defaults suit a valid
// head, so a case overrides just what it damages.
std::string footer(std::uint64_t offset, std::uint8_t flag = 2, std::string_view magic = "QFRUNEND") {
    return u64le(offset) + std::string(magic) + std::string(1, static_cast<char>(flag));
}

// The explicit length of 8 keeps the zero bytes, as a plain C string would end after QFRUN. Keep
// it above kFailCases, whose rows are built from it: these objects are initialised in file order.
const std::string kBlockMagic("QFRUN\x00\x01\x00", 8);

// The text starts 16 bytes into the block, after magic and length. Passing a length makes the
// block claim a size its text does not have.
std::string block(std::string_view text, std::optional<std::uint64_t> length = {}) {
    return kBlockMagic + u64le(length.value_or(text.size())) + std::string(text);
}

// A head file: some leading bytes standing for the program, the block, some
// trailing bytes, then the footer pointing at the block.
std::string head(std::string_view text, std::uint8_t flag = 2) {
    // These 23 bytes give the block a non-zero offset: the footer stores 23 and the text begins at
    // 39, so a reader that ignored the offset would fail.
    const std::string lead = "#!/bin/sh\necho program\n";
    return lead + block(text) + "tail" + footer(lead.size(), flag);
}

class HeadFile : public ::testing::Test {
protected:
    fs::path write(const std::string& bytes, const char* name = "pkg.run") {
        fs::path p = dir_.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test opens the path.
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
        return p;
    }

    qf::TempDir dir_{"qf-head"};
};

TEST_F(HeadFile, OpensAWellFormedHead) {
    const fs::path p = write(head(kMeta));
    EXPECT_TRUE(carries_payload(p));
    auto f = ModularRunFile::open(p);
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(f->path, p);
    EXPECT_EQ(f->meta.run.game_id, "demo");
    EXPECT_EQ(f->meta.modules.expected, std::vector<std::string>{"base"});
}

TEST_F(HeadFile, KeepsThePathExactlyAsPassed) {
    // The system walks through sub before it goes up again, so without a real directory here the
    // odd path below would not open.
    fs::create_directory(dir_.path() / "sub");
    write(head(kMeta));
    const fs::path odd = dir_.path() / "sub" / ".." / "." / "pkg.run";
    auto f = ModularRunFile::open(odd);
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(f->path.native(), odd.native());
}

struct FailCase {
    const char* name;
    std::string bytes;
    IoErrorKind kind;
    std::string message;  // exact, or a prefix when `prefix` is set
    bool prefix = false;
    bool payload = true;  // what carries_payload says about the same file
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class HeadFailures : public HeadFile, public ::testing::WithParamInterface<FailCase> {};

TEST_P(HeadFailures, KindAndMessage) {
    const FailCase& c = GetParam();
    const fs::path p = write(c.bytes);
    // Once the file holds 17 bytes with the right footer magic, the table expects true here, even
    // where open refuses the flag, the offset or the metadata.
    EXPECT_EQ(carries_payload(p), c.payload);
    auto f = ModularRunFile::open(p);
    ASSERT_FALSE(f) << "opened";
    EXPECT_EQ(f.error().kind, c.kind) << f.error().to_string();
    if (c.prefix)
        EXPECT_TRUE(f.error().message.starts_with(c.message)) << f.error().message;
    else
        EXPECT_EQ(f.error().message, c.message);
}

std::string pad(std::size_t n) { return std::string(n, 'x'); }

// In wrong_footer_magic the last nine bytes are magic and flag, so replacing 8 bytes from size - 9
// leaves the flag intact. In offset_near_wrap, offset plus 16 would wrap to 8 in 64 bits and seem
// in range, yet must be refused. metadata_over_limit holds no text, so its declared size has to be
// refused before the text is read. file_ends_inside_metadata claims 16 + 100 bytes in a file of
// 36.
const FailCase kFailCases[] = {
    {"empty_file", "", IoErrorKind::InvalidData, "file too small to contain alpha.13 footer", false, false},
    {"sixteen_bytes", pad(16), IoErrorKind::InvalidData, "file too small to contain alpha.13 footer", false,
     false},
    {"wrong_footer_magic", head(kMeta).replace(head(kMeta).size() - 9, 8, "QFRUNENX"),
     IoErrorKind::InvalidData, "not a QuenFax package (no recognised footer magic)", false, false},
    {"footer_magic_in_wrong_case", pad(30) + footer(0, 2, "qfrunend"), IoErrorKind::InvalidData,
     "not a QuenFax package (no recognised footer magic)", false, false},
    {"flag_single_archive", head(kMeta, 1), IoErrorKind::InvalidData, kSingleArchiveText},
    {"flag_0", head(kMeta, 0), IoErrorKind::InvalidData, "unsupported package format flag 0"},
    {"flag_3", head(kMeta, 3), IoErrorKind::InvalidData, "unsupported package format flag 3"},
    {"flag_255", head(kMeta, 255), IoErrorKind::InvalidData, "unsupported package format flag 255"},
    // 30 + 17 = 47 bytes: offset 31 gives offset + 16 = 47, the file's length,
    // which passes the offset check and fails at the block magic.
    {"offset_plus_16_is_length", pad(30) + footer(31), IoErrorKind::InvalidData,
     "MAGIC mismatch at metadata offset"},
    {"offset_one_more", pad(30) + footer(32), IoErrorKind::InvalidData, "magic offset past end of file"},
    {"offset_near_wrap", pad(30) + footer(0xFFFFFFFFFFFFFFF8ull), IoErrorKind::InvalidData,
     "magic offset past end of file"},
    {"offset_largest", pad(30) + footer(0xFFFFFFFFFFFFFFFFull), IoErrorKind::InvalidData,
     "magic offset past end of file"},
    {"block_magic_wrong", "QFRUN\x00\x02\x00" + u64le(0) + footer(0), IoErrorKind::InvalidData,
     "MAGIC mismatch at metadata offset"},
    {"metadata_over_limit", block("", 268435457) + footer(0), IoErrorKind::InvalidData,
     "modular metadata size 268435457 exceeds limit 268435456"},
    {"metadata_largest_length", block("", 0xFFFFFFFFFFFFFFFFull) + footer(0), IoErrorKind::InvalidData,
     "modular metadata size 18446744073709551615 exceeds limit 268435456"},
    // The length runs past the end of the file (the block need not end before
    // the footer, but the file must hold all of it).
    {"file_ends_inside_metadata", block("abc", 100) + footer(0), IoErrorKind::UnexpectedEof,
     "failed to fill whole buffer"},
    {"empty_metadata", head(""), IoErrorKind::InvalidData,
     "bad modular metadata: failed to parse modular metadata TOML: missing field `schema_version`", true},
    {"metadata_not_utf8", head("schema_version = 1 # \xFF\n"), IoErrorKind::InvalidData,
     "bad modular metadata: metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 21"},
    {"metadata_missing_key", head("schema_version = 1\n[modules]\nexpected = []\n"), IoErrorKind::InvalidData,
     "bad modular metadata: failed to parse modular metadata TOML: missing field `run`", true},
};

// The row name becomes part of the test name, so it must be unique and use just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modular, HeadFailures, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadFile, MissingFileIsTheSystemsNotFound) {
    const fs::path p = dir_.path() / "absent.run";
    EXPECT_FALSE(carries_payload(p));
    auto f = ModularRunFile::open(p);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(f.error().os_errno, ENOENT);
}

TEST_F(HeadFile, ADirectoryIsTheSystemsError) {
    EXPECT_FALSE(carries_payload(dir_.path()));
    auto f = ModularRunFile::open(dir_.path());
    ASSERT_FALSE(f);
    // Linux lets a directory be opened for reading and then fails the read, so the test asks for
    // some system error, not a particular one.
    EXPECT_NE(f.error().os_errno, 0) << f.error().to_string();
}

TEST_F(HeadFile, ClosesTheFileOnEveryOutcome) {
    auto open_fds = [] {
        // The iterator's own descriptor is listed too, but equally in both counts, so it cancels
        // out.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const fs::path good = write(head(kMeta), "good.run");
    const fs::path bad_flag = write(head(kMeta, 1), "flag.run");
    const fs::path eof = write(block("abc", 100) + footer(0), "eof.run");
    const fs::path bad_meta = write(head("x"), "meta.run");
    const auto before = open_fds();
    // Each file ends the opening at another stage: success, flag, short metadata, TOML. One
    // descriptor leaked per round would raise the count by 20.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(ModularRunFile::open(good));
        EXPECT_FALSE(ModularRunFile::open(bad_flag));
        EXPECT_FALSE(ModularRunFile::open(eof));
        EXPECT_FALSE(ModularRunFile::open(bad_meta));
        EXPECT_TRUE(carries_payload(good));
    }
    EXPECT_EQ(open_fds(), before);
}

// Sparse files: the holes cost no disk and read back as zero bytes.
class SparseHead : public HeadFile {
protected:
    // Makes a file of `length` bytes with `pieces` written at their offsets.
    fs::path sparse(std::uint64_t length, std::vector<std::pair<std::uint64_t, std::string>> pieces) {
        const fs::path p = dir_.path() / "sparse.run";
        const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
        for (const auto& [at, bytes] : pieces)
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        return p;
    }
};

TEST_F(SparseHead, TenGibHeadOpensInMilliseconds) {
    constexpr std::uint64_t kLength = 10ull << 30;
    // 5 GiB does not fit in 32 bits; cut to 32 it would become 1 GiB, a hole of zero bytes, and
    // fail at the block magic.
    constexpr std::uint64_t kOffset = 5ull << 30;
    const fs::path p = sparse(kLength, {{kOffset, block(kMeta)}, {kLength - 17, footer(kOffset)}});
    ASSERT_EQ(fs::file_size(p), kLength);

    const auto start = std::chrono::steady_clock::now();
    auto f = ModularRunFile::open(p);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(f->meta.run.game_name, "Demo");
    EXPECT_TRUE(carries_payload(p));
    // Reading the file whole would take seconds; the footer, the block head
    // and the metadata are a few hundred bytes.
    EXPECT_LT(took, std::chrono::milliseconds(250));
}

TEST_F(SparseHead, MetadataLengthAtTheLimitIsReadOneMoreIsRefused) {
    constexpr std::uint64_t kLimit = 268435456;
    // The text is a document followed by zero bytes up to the limit: it is
    // read in full and only then refused by the TOML reader.
    const fs::path p = sparse(16 + kLimit + 17, {{0, block(kMeta, kLimit)}, {16 + kLimit, footer(0)}});
    auto f = ModularRunFile::open(p);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, IoErrorKind::InvalidData);
    EXPECT_TRUE(f.error().message.starts_with(
        "bad modular metadata: failed to parse modular metadata TOML: "))
        << f.error().message;

    // Same file size and footer, with the claimed length one byte larger. The file still holds
    // that byte, the first of the footer, so the limit causes the refusal and not the end of the
    // file.
    const fs::path q = sparse(16 + kLimit + 17, {{0, block(kMeta, kLimit + 1)}, {16 + kLimit, footer(0)}});
    auto g = ModularRunFile::open(q);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message, "modular metadata size 268435457 exceeds limit 268435456");
}

}  // namespace
