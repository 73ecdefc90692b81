#include "qf/selfextract/header.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace {

using qf::selfextract::header::ArchiveMap;
using qf::selfextract::header::ChunkContainer;
using qf::selfextract::header::ChunkMeta;
using qf::selfextract::header::FileMappingEntry;
using qf::selfextract::header::FileMode;

struct ReadCase {
    const char* name;
    const char* text;
    const char* error;  // substring of the reader's message; nullptr: must read
    std::function<void(const ArchiveMap&)> check = {};
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ArchiveMapRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ArchiveMapRead, ValueOrError) {
    const ReadCase& c = GetParam();
    auto r = ArchiveMap::from_bytes(c.text);
    if (c.error == nullptr) {
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        if (c.check) c.check(*r);
    } else {
        ASSERT_FALSE(r.has_value()) << "expected an error containing: " << c.error;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().to_string();
    }
    // The decoded-text reader agrees on valid UTF-8.
    auto t = qf::selfextract::header::read_archive_map_toml(c.text);
    EXPECT_EQ(t.has_value(), r.has_value());
    if (t && r) {
        EXPECT_EQ(*t, *r);
    }
}

const ReadCase kReadCases[] = {
    {"version_and_empty_chunks", "version = 3\nchunks = {}\n", nullptr,
     [](const ArchiveMap& m) {
         EXPECT_EQ(m.version, 3u);
         EXPECT_TRUE(m.files.empty());
         EXPECT_TRUE(m.chunks.empty());
     }},
    {"no_chunks", "version = 3\n[files.a]\nchunks = ['c']\n", "missing field `chunks`"},
    {"neither_version_nor_chunks", "[files]\n", "missing field `version`"},
    {"version_zero", "version = 0\nchunks = {}\n", nullptr},
    {"version_largest", "version = 4294967295\nchunks = {}\n", nullptr},
    {"version_negative", "version = -1\nchunks = {}\n", "invalid value: integer `-1`, expected u32"},
    {"version_too_large", "version = 4294967296\nchunks = {}\n",
     "invalid value: integer `4294967296`, expected u32"},
    {"version_as_text", "version = '3'\nchunks = {}\n", "invalid type: string \"3\", expected u32"},
    {"file_only_chunks", "version = 1\nchunks = {}\n[files.\"bin/game\"]\nchunks = ['c1']\n", nullptr,
     [](const ArchiveMap& m) {
         const FileMappingEntry& f = m.files.at("bin/game");
         EXPECT_EQ(f.chunks, std::vector<std::string>{"c1"});
         EXPECT_EQ(f.mode, FileMode::Stream);
         EXPECT_FALSE(f.final_sha256);
         EXPECT_FALSE(f.unix_mode);
     }},
    {"file_without_chunks", "version = 1\nchunks = {}\n[files.a]\nmode = 'batch'\n",
     "missing field `chunks`"},
    {"unix_mode_octal", "version = 1\nchunks = {}\nfiles.a = { chunks = ['c'], unix_mode = 0o755 }\n",
     nullptr, [](const ArchiveMap& m) { EXPECT_EQ(m.files.at("a").unix_mode, 493u); }},
    {"unix_mode_too_large", "version = 1\nchunks = {}\nfiles.a = { chunks = ['c'], unix_mode = 0x100000000 }\n",
     "expected u32"},
    {"mode_batch_with_digest",
     "version = 1\nchunks = {}\nfiles.a = { chunks = ['c'], mode = 'batch', final_sha256 = 'AB' }\n", nullptr,
     [](const ArchiveMap& m) {
         EXPECT_EQ(m.files.at("a").mode, FileMode::Batch);
         EXPECT_EQ(m.files.at("a").final_sha256, "AB");
     }},
    {"mode_capitalised", "version = 1\nchunks = {}\nfiles.a = { chunks = ['c'], mode = 'Stream' }\n",
     "unknown variant `Stream`, expected `stream` or `batch`"},
    {"mode_streaming", "version = 1\nchunks = {}\nfiles.a = { chunks = ['c'], mode = 'streaming' }\n",
     "unknown variant `streaming`"},
    {"container_capitalised", "version = 1\n[chunks.c]\nsize_decompressed = 1\nsha256 = ''\ncontainer = 'TAR'\n",
     "unknown variant `TAR`, expected `tar` or `raw`"},
    {"container_one_key_table", "version = 1\n[chunks.c]\nsize_decompressed = 1\nsha256 = ''\ncontainer = { raw = {} }\n",
     nullptr, [](const ArchiveMap& m) { EXPECT_EQ(m.chunks.at("c").container, ChunkContainer::Raw); }},
    {"chunk_defaults", "version = 1\n[chunks.c]\nsize_decompressed = 10\nsha256 = 'ff'\n", nullptr,
     [](const ArchiveMap& m) {
         const ChunkMeta& c = m.chunks.at("c");
         EXPECT_EQ(c.offset, 0u);
         EXPECT_EQ(c.size_compressed, 0u);
         EXPECT_EQ(c.size_decompressed, 10u);
         EXPECT_EQ(c.sha256, "ff");
         EXPECT_TRUE(c.files.empty());
         EXPECT_EQ(c.container, ChunkContainer::Tar);
     }},
    {"chunk_missing_both", "version = 1\n[chunks.c]\noffset = 4\n", "missing field `size_decompressed`"},
    {"chunk_missing_sha", "version = 1\n[chunks.c]\nsize_decompressed = 4\n", "missing field `sha256`"},
    {"chunk_size_largest", "version = 1\n[chunks.c]\nsize_decompressed = 9223372036854775807\nsha256 = ''\n",
     nullptr, [](const ArchiveMap& m) {
         EXPECT_EQ(m.chunks.at("c").size_decompressed, 9223372036854775807u);
     }},
    {"chunk_size_negative", "version = 1\n[chunks.c]\nsize_decompressed = -1\nsha256 = ''\n", "expected u64"},
    {"chunk_array_of_three", "version = 1\nchunks = { c = [0, 1, 2] }\n",
     "invalid length 3, expected struct ChunkMeta with 6 elements"},
    {"chunk_array_of_four", "version = 1\nchunks = { c = [7, 1, 2, 'ab'] }\n", nullptr,
     [](const ArchiveMap& m) {
         const ChunkMeta& c = m.chunks.at("c");
         EXPECT_EQ(c.offset, 7u);
         EXPECT_EQ(c.size_decompressed, 2u);
         EXPECT_EQ(c.sha256, "ab");
         EXPECT_TRUE(c.files.empty());
         EXPECT_EQ(c.container, ChunkContainer::Tar);
     }},
    {"file_array_short", "version = 1\nchunks = {}\nfiles = { a = [] }\n",
     "invalid length 0, expected struct FileMappingEntry with 4 elements"},
    {"file_array_form", "version = 1\nchunks = {}\nfiles = { a = [['x', 'y'], 'batch'] }\n", nullptr,
     [](const ArchiveMap& m) {
         EXPECT_EQ(m.files.at("a").chunks, (std::vector<std::string>{"x", "y"}));
         EXPECT_EQ(m.files.at("a").mode, FileMode::Batch);
     }},
    {"file_wrong_kind", "version = 1\nchunks = {}\nfiles = { a = 'x' }\n",
     "invalid type: string \"x\", expected struct FileMappingEntry"},
    {"chunk_wrong_kind", "version = 1\nchunks = { c = true }\n",
     "invalid type: boolean `true`, expected struct ChunkMeta"},
    {"sorted_by_bytes",
     "version = 1\n[files.alpha]\nchunks = ['id9']\n[files.Beta]\nchunks = ['id10']\n"
     "[chunks.id9]\nsize_decompressed = 1\nsha256 = ''\n[chunks.id10]\nsize_decompressed = 1\nsha256 = ''\n",
     nullptr,
     [](const ArchiveMap& m) {
         EXPECT_EQ(m.files.begin()->first, "Beta");
         EXPECT_EQ(m.chunks.begin()->first, "id10");
     }},
    {"digests_kept_as_written", "version = 1\nchunks = { c = { size_decompressed = 1, sha256 = 'ABCDEF' }, d = { size_decompressed = 1, sha256 = '' } }\n",
     nullptr,
     [](const ArchiveMap& m) {
         EXPECT_EQ(m.chunks.at("c").sha256, "ABCDEF");
         EXPECT_EQ(m.chunks.at("d").sha256, "");
     }},
    {"inconsistent_map_reads",
     "version = 1\n[files.a]\nchunks = ['absent']\n[files.b]\nchunks = ['r']\nmode = 'batch'\n"
     "[chunks.r]\nsize_decompressed = 1\nsha256 = ''\ncontainer = 'raw'\n"
     "[chunks.orphan]\nsize_decompressed = 1\nsha256 = ''\n",
     nullptr},
    {"unknown_keys_ignored",
     "version = 1\nnote = 'x'\n[chunks.c]\nsize_decompressed = 1\nsha256 = ''\nnote = { deep = [1] }\n"
     "[files.a]\nchunks = ['c']\ncomment = 5\n",
     nullptr},
    {"syntax_error", "version = 1\nchunks = {\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Header, ArchiveMapRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveMapBytes, IllFormedUtf8BecomesReplacementCharacter) {
    const std::string doc = "version = 1\nchunks = {}\n[files.\"a\xFF" "b\"]\nchunks = ['c']\n";
    auto r = ArchiveMap::from_bytes(doc);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->files.contains("a\xEF\xBF\xBD" "b"));
}

// ---------------------------------------------------------------------------
// Validation

ChunkMeta chunk(ChunkContainer container) {
    ChunkMeta c;
    c.size_decompressed = 1;
    c.container = container;
    return c;
}

FileMappingEntry stream(std::vector<std::string> ids, std::optional<std::string> digest = {}) {
    return FileMappingEntry{std::move(ids), FileMode::Stream, std::move(digest), {}};
}

FileMappingEntry batch(std::vector<std::string> ids, std::optional<std::string> digest = "d") {
    return FileMappingEntry{std::move(ids), FileMode::Batch, std::move(digest), {}};
}

struct ValidateCase {
    const char* name;
    std::map<std::string, FileMappingEntry> files;
    const char* error;  // exact message; nullptr: passes
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ArchiveMapValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ArchiveMapValidate, MessageOrSuccess) {
    const ValidateCase& c = GetParam();
    ArchiveMap m;
    m.version = 3;
    m.files = c.files;
    m.chunks = {{"tar1", chunk(ChunkContainer::Tar)},
                {"raw1", chunk(ChunkContainer::Raw)},
                {"raw2", chunk(ChunkContainer::Raw)}};
    auto r = m.validate();
    if (c.error == nullptr) {
        EXPECT_TRUE(r.has_value()) << r.error();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(m.validate(), r);  // same map, same answer
}

const ValidateCase kValidateCases[] = {
    {"no_files", {}, nullptr},
    {"stream_tar", {{"a", stream({"tar1"})}}, nullptr},
    {"stream_raw", {{"a", stream({"raw1"})}}, nullptr},
    {"stream_empty_list", {{"a", stream({}, "d")}}, "file \"a\" has an empty chunks list"},
    {"batch_empty_list", {{"a", batch({}, std::nullopt)}}, "file \"a\" has an empty chunks list"},
    {"stream_count_before_digest", {{"a", stream({"x", "y", "z"}, "d")}},
     "file \"a\" has mode=stream but 3 chunks; stream mode requires exactly 1 chunk"},
    {"stream_digest_before_missing", {{"a", stream({"absent"}, "d")}},
     "file \"a\" has mode=stream with final_sha256; final_sha256 is only valid for mode=batch"},
    {"stream_missing", {{"a", stream({"absent"})}}, "file \"a\" references missing chunk \"absent\""},
    {"batch_digest_first", {{"a", batch({"absent", "other"}, std::nullopt)}},
     "file \"a\" has mode=batch without final_sha256"},
    {"batch_tar_before_later_absent", {{"a", batch({"raw1", "tar1", "absent"})}},
     "file \"a\" has mode=batch but chunk \"tar1\" is container=tar; batch files can only reassemble "
     "raw-container chunks"},
    {"batch_absent_before_tar", {{"a", batch({"absent", "tar1"})}},
     "file \"a\" references missing chunk \"absent\""},
    {"batch_same_raw_twice", {{"a", batch({"raw1", "raw1", "raw2"})}}, nullptr},
    {"batch_empty_digest_passes", {{"a", batch({"raw1"}, "")}}, nullptr},
    {"ids_exact_case", {{"a", stream({"RAW1"})}}, "file \"a\" references missing chunk \"RAW1\""},
    {"first_path_by_bytes",
     {{"alpha", stream({"absent"})}, {"Zulu", batch({"raw1"}, std::nullopt)}},
     "file \"Zulu\" has mode=batch without final_sha256"},
    {"path_quoted", {{"say \"hi\"\\\n", stream({})}},
     "file \"say \\\"hi\\\"\\\\\\n\" has an empty chunks list"},
    {"empty_path_passes", {{"", stream({"tar1"})}}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Header, ArchiveMapValidate, ::testing::ValuesIn(kValidateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveMapValidateEdge, EmptyFilesPassesWithEmptyChunksToo) {
    ArchiveMap m;
    EXPECT_TRUE(m.validate());
}

}  // namespace
