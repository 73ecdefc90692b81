/*
 * Pins down how archive maps are read from TOML and how a map is validated afterwards. Tables of
 * cases drive three parameterised suites: fixed values and messages from from_bytes, agreement of
 * the quick and piecewise readers with the general parser, and the exact message from validate.
 * Separate tests cover ill-formed UTF-8, a map of 3000 files, path lists and a default-built map.
 * Many layout cases are edits of one sample, so a change to that sample reaches them too.
 */
#include "qf/selfextract/header.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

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
    // Optional: an empty std::function tests false, so a case that only needs the text to read
    // leaves it out.
    std::function<void(const ArchiveMap&)> check = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure reports
// instead of a dump of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ArchiveMapRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ArchiveMapRead, ValueOrError) {
    const ReadCase& c = GetParam();
    auto r = ArchiveMap::from_bytes(c.text);
    if (c.error == nullptr) {
        // The streamed part is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value. ASSERT also leaves the test, which keeps *r below from
        // touching a missing map.
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        if (c.check) c.check(*r);
    } else {
        ASSERT_FALSE(r.has_value()) << "expected an error containing: " << c.error;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().to_string();
    }
    // The decoded-text reader agrees on valid UTF-8.
    auto t = qf::selfextract::header::read_archive_map_toml(c.text);
    EXPECT_EQ(t.has_value(), r.has_value());
    // EXPECT_EQ above does not stop the test, so both results are checked again before they are
    // dereferenced.
    if (t && r) {
        EXPECT_EQ(*t, *r);
    }
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores. The number cases sit on the edges of u32: 4294967295 is 2^32 - 1 and reads,
// 4294967296 does not. The octal mode 0o755 is 7*64 + 5*8 + 5 = 493.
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
         // The path is quoted in the TOML because a bare key cannot hold a slash; the quotes are
         // not part of the map's key.
         const FileMappingEntry& f = m.files.at("bin/game");
         EXPECT_EQ(f.chunks, std::vector<std::string>{"c1"});
         // Only chunks was given, so these are the defaults: stream mode, no digest and no unix
         // mode.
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
         // The text leaves out offset, size_compressed, files and container. The numbers fall back
         // to 0, the list to empty and the container to Tar, while the size and digest come from
         // the text.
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
         // TOML integers are signed 64-bit, so 2^63 - 1 is the largest one that can be written
         // although the field is unsigned. The layout case size_too_large goes one higher.
         EXPECT_EQ(m.chunks.at("c").size_decompressed, 9223372036854775807u);
     }},
    {"chunk_size_negative", "version = 1\n[chunks.c]\nsize_decompressed = -1\nsha256 = ''\n", "expected u64"},
    {"chunk_array_of_three", "version = 1\nchunks = { c = [0, 1, 2] }\n",
     "invalid length 3, expected struct ChunkMeta with 6 elements"},
    {"chunk_array_of_four", "version = 1\nchunks = { c = [7, 1, 2, 'ab'] }\n", nullptr,
     [](const ArchiveMap& m) {
         const ChunkMeta& c = m.chunks.at("c");
         // An array fills the fields in order: 7 is offset, 1 is size_compressed, 2 is
         // size_decompressed and 'ab' is sha256. The last two of the six, files and container,
         // take their defaults. Three elements are too few because sha256, the fourth, has none.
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
         // Array form again: the first element is the chunk list and the second the mode. The
         // other two of the four fields may be left off, but chunks may not, as the case before
         // shows.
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
         // Keys sort by byte value, not alphabetically or by number: 'B' (0x42) comes before 'a'
         // (0x61), and "id10" before "id9" because '1' is less than '9'.
         EXPECT_EQ(m.files.begin()->first, "Beta");
         EXPECT_EQ(m.chunks.begin()->first, "id10");
     }},
    {"digests_kept_as_written", "version = 1\nchunks = { c = { size_decompressed = 1, sha256 = 'ABCDEF' }, d = { size_decompressed = 1, sha256 = '' } }\n",
     nullptr,
     [](const ArchiveMap& m) {
         // The reader does not change the case of a digest, so code that compares digests has to
         // allow for upper-case hex.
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
    // The literal is split after \xFF because a hex escape takes as many hex digits as follow, and
    // 'b' is one. The same split is needed after \xBD below.
    const std::string doc = "version = 1\nchunks = {}\n[files.\"a\xFF" "b\"]\nchunks = ['c']\n";
    auto r = ArchiveMap::from_bytes(doc);
    ASSERT_TRUE(r) << r.error().to_string();
    // EF BF BD is U+FFFD in UTF-8: the single bad byte turns into one replacement character and
    // the key keeps its other letters.
    EXPECT_TRUE(r->files.contains("a\xEF\xBF\xBD" "b"));
}

// ---------------------------------------------------------------------------
// The layout packers write is read without a document tree; whatever the
// text holds, the answer is the general reader's, value or error.

struct LayoutCase {
    const char* name;
    // Owned, unlike the text in ReadCase, because many of these texts are built at start-up by
    // with, crlf or concatenation.
    std::string text;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// The text handed over at most `block` bytes at a time.
qf::IoResult<std::optional<ArchiveMap>> read_in_pieces(std::string_view text, std::size_t block) {
    return qf::selfextract::header::read_archive_map_pieces(
        [&](char* buf, std::size_t n) -> qf::IoResult<std::size_t> {
            // The lambda holds text by reference and eats it from the front, so each call goes on
            // where the last one stopped. Once text is empty k is 0, which signals the end of
            // input.
            const std::size_t k = std::min(n, text.size());
            text.copy(buf, k);
            text.remove_prefix(k);
            return k;
        },
        block);
}

class ArchiveMapLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ArchiveMapLayout, ReadsAsTheGeneralReaderDoes) {
    const LayoutCase& c = GetParam();
    // No expected result is stored with a case. The general parser's answer is the reference, so a
    // new case needs just a name and a text.
    auto general = qf::toml_in::parse<ArchiveMap>(c.text);
    auto quick = qf::selfextract::header::read_archive_map_toml(c.text);
    // The message picks its branch by general because the two results differ when this fails, and
    // error() may only be called on the one that has an error.
    ASSERT_EQ(quick.has_value(), general.has_value())
        << (general ? std::string("general reader reads it") : general.error().to_string());
    if (general) {
        EXPECT_EQ(*quick, *general);
    } else {
        // Refusing the text is not enough: the whole rendered error must match, so a caller cannot
        // tell which reader ran.
        EXPECT_EQ(quick.error().to_string(), general.error().to_string());
    }
    // Read in pieces, whatever the block: the general reader's map, or
    // nothing (the caller then reads the text whole).
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
        auto pieces = read_in_pieces(c.text, block);
        ASSERT_TRUE(pieces.has_value());
        // An empty optional is allowed for any text, even one the general parser reads. What is
        // ruled out is a map that differs from the general one, or a map where that one fails.
        if (!*pieces) continue;
        ASSERT_TRUE(general.has_value()) << "block " << block << ": the pieces read what the general reader refuses";
        EXPECT_EQ(**pieces, *general) << "block " << block;
    }
}

// The base text for the edits below. It mixes basic, literal and bare keys, escapes, a non-ASCII
// path, a list naming r1 twice, empty lists, a multi-line array and entries that leave out
// optional fields. It must stay above kLayoutCases, since objects in one source file are
// initialised in order of definition.
const std::string kPacked =
    "version = 3\n\n"
    "[files.\"game/bin/game.exe\"]\nchunks = [\"c2\"]\nmode = \"stream\"\nunix_mode = 493\n\n"
    "[files.\"game/a b/\\\"q\\\" \\\\ \\t.txt\"]\nchunks = [\"c1\"]\n\n"
    "[files.'game/lit\\eral']\nchunks = ['c1']\n\n"
    "[files.\"game/big.pak\"]\nchunks = [\"r1\", \"r2\", \"r1\"]\nmode = \"batch\"\nfinal_sha256 = \"ABCDEF\"\n\n"
    "[files.\"game/Зима.txt\"]\nchunks = []\n\n"
    "[chunks]\n\n"
    "[chunks.\"c2\"]\noffset = 0\nsize_compressed = 9223372036854775807\nsize_decompressed = 20\n"
    "sha256 = \"\"\nfiles = [\"game/bin/game.exe\"]\ncontainer = \"tar\"\n\n"
    "[chunks.c1]\nsize_decompressed = 0\nsha256 = 'ff'\nfiles = [\n  \"game/a b/\\\"q\\\" \\\\ \\t.txt\",\n"
    "  'game/lit\\eral',\n]\n\n"
    "[chunks.\"r1\"]\nsize_decompressed = 5\nsha256 = \"aa\"\ncontainer = \"raw\"\n"
    "[chunks.\"r2\"]\nsize_decompressed = 6\nsha256 = \"bb\"\ncontainer = \"raw\"\nfiles = []\n";

// Only the first match is replaced, so the order of entries in the sample decides which one an
// edit hits: "size_decompressed = 5" lands in r1.
std::string with(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // Throwing stops an edit that no longer matches from quietly testing the unchanged sample. The
    // tables are built during static initialisation, so the test program then fails before any
    // test runs.
    if (at == std::string::npos) throw std::logic_error("no such text in the sample");
    return text.replace(at, from.size(), to);
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The CR goes in ahead of the LF, giving CRLF line ends. The sample has no CR of its own
        // to be doubled.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Most of these are one small edit away from a text that reads: other number forms, duplicates,
// comments, escapes, broken strings and arrays. Whether a text is valid is not noted here, because
// the test asks the general parser.
const LayoutCase kLayoutCases[] = {
    {"packed", kPacked},
    {"crlf_lines", crlf(kPacked)},
    {"indented_and_spaced", with(with(kPacked, "[chunks.c1]\n", "  [ chunks . c1 ]  \n"), "size_decompressed = 5",
                                 "\tsize_decompressed=5")},
    {"files_table_first", "version = 1\n[files]\n[chunks]\n[chunks.x]\nsha256 = \"s\"\nsize_decompressed = 1\n"},
    {"no_chunks_table", "version = 1\n[files.a]\nchunks = ['c']\n"},
    {"no_version", with(kPacked, "version = 3\n", "")},
    {"version_leading_zero", with(kPacked, "version = 3", "version = 03")},
    {"version_too_large", with(kPacked, "version = 3", "version = 4294967296")},
    {"version_hex", with(kPacked, "version = 3", "version = 0x3")},
    {"version_twice", with(kPacked, "version = 3", "version = 3\nversion = 3")},
    {"size_too_large", with(kPacked, "9223372036854775807", "9223372036854775808")},
    {"size_underscores", with(kPacked, "size_decompressed = 20", "size_decompressed = 2_0")},
    {"size_negative", with(kPacked, "size_decompressed = 20", "size_decompressed = -20")},
    {"size_float", with(kPacked, "size_decompressed = 20", "size_decompressed = 20.0")},
    {"unix_mode_octal", with(kPacked, "unix_mode = 493", "unix_mode = 0o755")},
    {"unix_mode_too_large", with(kPacked, "unix_mode = 493", "unix_mode = 4294967296")},
    {"missing_sha256", with(kPacked, "sha256 = \"aa\"\n", "")},
    {"missing_size", with(kPacked, "size_decompressed = 6\n", "")},
    {"missing_file_chunks", with(kPacked, "chunks = [\"c2\"]\n", "")},
    {"key_twice", with(kPacked, "mode = \"stream\"\n", "mode = \"stream\"\nmode = \"batch\"\n")},
    {"table_twice", kPacked + "[files.\"game/bin/game.exe\"]\nchunks = [\"c2\"]\n"},
    {"same_key_other_quotes", kPacked + "[files.'game/big.pak']\nchunks = [\"c2\"]\n"},
    {"chunks_table_after_entries", kPacked + "[chunks]\n"},
    {"unknown_word", with(kPacked, "mode = \"batch\"", "mode = \"Batch\"")},
    {"unknown_container", with(kPacked, "container = \"raw\"", "container = \"RAW\"")},
    {"word_as_table", with(kPacked, "mode = \"batch\"", "mode = { batch = {} }")},
    {"unknown_key_kept_out", with(kPacked, "offset = 0\n", "offset = 0\nnote = \"packed by hand\"\n")},
    {"comment_line", with(kPacked, "[chunks]\n", "# chunks follow\n[chunks]\n")},
    {"comment_after_value", with(kPacked, "offset = 0", "offset = 0 # zero")},
    {"unicode_escape", with(kPacked, "game/Зима.txt", "game/\\u0417ima.txt")},
    {"bad_escape", with(kPacked, "game/Зима.txt", "game/\\qima.txt")},
    {"control_in_string", with(kPacked, "game/Зима.txt", "game/\x01.txt")},
    {"unterminated_string", with(kPacked, "sha256 = \"bb\"", "sha256 = \"bb")},
    {"multiline_string", with(kPacked, "sha256 = \"bb\"", "sha256 = \"\"\"bb\"\"\"")},
    {"text_after_value", with(kPacked, "offset = 0", "offset = 0 1")},
    {"text_after_header", with(kPacked, "[chunks.c1]", "[chunks.c1] x")},
    {"array_unclosed", with(kPacked, "chunks = [\"c2\"]", "chunks = [\"c2\"")},
    {"array_of_integer", with(kPacked, "chunks = [\"c2\"]", "chunks = [2]")},
    {"array_missing_comma", with(kPacked, "[\"r1\", \"r2\"", "[\"r1\" \"r2\"")},
    {"array_form_entry", kPacked + "[files.x]\nchunks = ['c1']\n[files.y.z]\nchunks = ['c1']\n"},
    {"inline_files", "version = 1\nfiles = { a = { chunks = ['c'] } }\nchunks = {}\n"},
    {"root_key_unknown", with(kPacked, "version = 3\n", "version = 3\nname = \"x\"\n")},
    {"array_of_tables", kPacked + "[[files]]\n"},
    {"empty_text", ""},
};

INSTANTIATE_TEST_SUITE_P(Header, ArchiveMapLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveMapLayoutLarge, ManyFilesReadInPathOrder) {
    std::string text = "version = 3\n";
    std::string listed;
    // Written in reverse order; the map sorts them.
    for (int i = 2999; i >= 0; --i) {
        text += "[files.\"d/f" + std::to_string(i) + "\"]\nchunks = [\"c\"]\nmode = \"stream\"\n";
        // The first pass adds "d/f2999" alone and the later ones put a comma in front, so the list
        // needs no trimming at the end.
        listed += (listed.empty() ? "\"d/f" : ", \"d/f") + std::to_string(i) + "\"";
    }
    text += "[chunks.c]\nsize_decompressed = 1\nsha256 = \"s\"\nfiles = [" + listed + "]\n";
    auto quick = qf::selfextract::header::read_archive_map_toml(text);
    auto general = qf::toml_in::parse<ArchiveMap>(text);
    ASSERT_TRUE(quick && general);
    EXPECT_EQ(*quick, *general);
    ASSERT_EQ(quick->files.size(), 3000u);
    // The map is sorted, so "d/f0" comes first though it was written last. The chunk's own list
    // keeps the order of the text, hence "d/f2999" at its front.
    EXPECT_EQ(quick->files.begin()->first, "d/f0");
    EXPECT_EQ(quick->chunks.at("c").files.front(), "d/f2999");
    // In pieces: the same map, whether a block holds less than one entry
    // (the chunk's list is longer than any block here) or many.
    for (std::size_t block : {std::size_t{5}, std::size_t{333}, std::size_t{4096}}) {
        auto pieces = read_in_pieces(text, block);
        // Stricter than the parameterised suite: the text is in the plain packed layout, so an
        // empty optional counts as a failure here.
        ASSERT_TRUE(pieces && *pieces) << "block " << block;
        EXPECT_EQ(**pieces, *general) << "block " << block;
    }
    // Bytes that are not UTF-8 are left to from_bytes, which decodes them.
    auto ill = read_in_pieces(with(text, "d/f17\"]", "d/f\xFF\"]"), 333);
    // Two levels of result: the read itself succeeded, but no map came of it, which tells the
    // caller to take another route. The failed read below differs in that the outer result holds
    // the error.
    ASSERT_TRUE(ill);
    EXPECT_FALSE(ill->has_value());
    // A failed read is the reader's error.
    auto failed = qf::selfextract::header::read_archive_map_pieces(
        [](char*, std::size_t) -> qf::IoResult<std::size_t> { return std::unexpected(qf::IoError::unexpected_eof()); });
    EXPECT_FALSE(failed.has_value());
}

// A chunk's path list gives back each path as it was put in, whatever the
// paths share with the one before them.
TEST(PathList, GivesBackWhatWasPut) {
    // Long enough that the second path below shares 302 bytes with the first, more than one byte
    // can count.
    const std::string longer(300, 'x');
    // The lists vary what neighbours share: a common directory, a path that is a prefix of the one
    // before, an exact repeat, nothing at all, and multi-byte characters.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"a"},
        {"game/data/f1.bin", "game/data/f2.bin", "game/data/f10.bin", "game/other/g.txt"},
        {"game/data/long", "game/data", "game/data", "", "game/Зима/ё.txt", "game/Зима/е.txt"},
        {"p/" + longer, "p/" + longer + "y", "q/" + longer},
    };
    for (const auto& paths : lists) {
        const qf::selfextract::header::PathList list(paths);
        EXPECT_EQ(list.size(), paths.size());
        EXPECT_EQ(list.empty(), paths.empty());
        std::vector<std::string> back;
        // Copied into strings so that back owns its text and can be compared with paths directly.
        for (std::string_view p : list) back.emplace_back(p);
        EXPECT_EQ(back, paths);
        // Put one by one, the same list.
        qf::selfextract::header::PathList pushed;
        for (const auto& p : paths) pushed.push_back(p);
        // Equality has to hold between a list built in one go and one grown path by path, so the
        // way of building must not show.
        EXPECT_EQ(pushed, list);
        if (!paths.empty()) {
            EXPECT_EQ(list.front(), paths.front());
            // Adding one path must break the equality, and the walk below must still reach it at
            // the end.
            pushed.push_back("z");
            EXPECT_NE(pushed, list);
            std::string last;
            for (std::string_view p : pushed) last = p;
            EXPECT_EQ(last, "z");
        }
    }
}

// ---------------------------------------------------------------------------
// Validation

ChunkMeta chunk(ChunkContainer container) {
    ChunkMeta c;
    c.size_decompressed = 1;
    c.container = container;
    return c;
}

// The defaults give a valid entry of each kind: stream has no digest here and batch has "d" below,
// as validate refuses a digest on stream and its absence on batch. Cases override the digest to
// provoke those errors.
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
    // The same three chunks serve all cases, so an id such as "absent" or "RAW1" is missing by
    // design. A new case that needs another chunk must add it here.
    m.chunks = {{"tar1", chunk(ChunkContainer::Tar)},
                {"raw1", chunk(ChunkContainer::Raw)},
                {"raw2", chunk(ChunkContainer::Raw)}};
    auto r = m.validate();
    if (c.error == nullptr) {
        EXPECT_TRUE(r.has_value()) << r.error();
    } else {
        ASSERT_FALSE(r.has_value());
        // Compared in full, unlike the substring match in the read tests, so a change of wording
        // in validate has to be carried over to the table.
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(m.validate(), r);  // same map, same answer
}

// Several entries hold two faults at once to pin down which is reported. The chunk count comes
// before the digest, the digest before the chunk lookup, and chunks are checked in list order: for
// raw1, tar1, absent the message names tar1. Across files the first path by bytes wins, so "Zulu"
// ('Z' is 0x5A) is reported before "alpha" ('a' is 0x61). Paths in messages are quoted, with
// quotes, backslashes and newlines escaped.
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

// Differs from the no_files case above, where three chunks are present but unused: neither unused
// chunks nor a lack of them is an error.
TEST(ArchiveMapValidateEdge, EmptyFilesPassesWithEmptyChunksToo) {
    ArchiveMap m;
    EXPECT_TRUE(m.validate());
}

}  // namespace
