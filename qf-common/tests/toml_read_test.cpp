/*
 * Tests the typed TOML reader from its user's side: the demo types describe themselves through
 * toml_words and toml_record, and parse<Doc> either fills a Doc or returns an error with message,
 * key path and place. Those functions take a std::type_identity of a demo type and live beside it,
 * so argument-dependent lookup can find them from inside the reader. A table of small documents
 * checks what is accepted and which message a refusal gives. The single tests after it look at
 * values, ordering, error positions, the array form of a record and date-times.
 */
#include "qf/common/toml_read.hpp"

#include <gtest/gtest.h>

namespace demo {

enum class Mode { Stream, Batch };

struct Chunk {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha;
    std::vector<std::string> files;
    // The initialisers serve as defaults for absent keys: a chunk without mode reads as Stream,
    // and one without offset as 0.
    Mode mode = Mode::Stream;
    std::optional<std::uint32_t> unix_mode;
};

struct Section {
    std::string id;
    std::string runtime = "experimental";
    std::optional<std::string> url;
    bool flag = false;
};

struct Doc {
    std::uint32_t version = 0;
    std::map<std::string, Chunk> chunks;
    // Keeps the entries in the order of the document, whereas the std::map members sort by key
    // bytes.
    qf::toml_in::FileOrderMap<std::string> ordered;
    std::optional<Section> section;
    std::vector<std::int64_t> numbers;
    // Takes values of mixed kinds, such as a date and a nested table, without a declared type.
    std::map<std::string, qf::toml_in::Value> custom;
};

namespace tr = qf::toml_in;

// The words are matched with case, so 'Stream' is refused, and the error lists them in the order
// given here. The static object lets a reference be returned that stays valid after the call.
const tr::Words<Mode>& toml_words(std::type_identity<Mode>) {
    static const tr::Words<Mode> w{"Mode", {{"stream", Mode::Stream}, {"batch", Mode::Batch}}};
    return w;
}

// The order of the fields carries meaning. It gives the positions in the array form, where [5, 1,
// 'x'] sets offset, size and sha, and the order in which missing fields are reported. Moving an
// entry changes what existing arrays mean.
const tr::Record<Chunk>& toml_record(std::type_identity<Chunk>) {
    static const tr::Record<Chunk> r{"Chunk",
                                     {tr::defaulted("offset", &Chunk::offset),
                                      tr::required("size", &Chunk::size),
                                      tr::required("sha", &Chunk::sha),
                                      tr::defaulted("files", &Chunk::files),
                                      tr::defaulted("mode", &Chunk::mode),
                                      tr::optional("unix_mode", &Chunk::unix_mode)}};
    return r;
}

const tr::Record<Section>& toml_record(std::type_identity<Section>) {
    // also() names a second key for the same field, so a document with both runtime and proton
    // fails with a duplicate of `runtime`. in_array_required() lets url be absent from a table but
    // not from an array: ['g', 'r'] is too short, ['g', 'r', 'u'] is enough.
    static const tr::Record<Section> r{
        "Section",
        {tr::required("id", &Section::id), tr::defaulted("runtime", &Section::runtime).also("proton"),
         tr::optional("url", &Section::url).in_array_required(),
         tr::defaulted("flag", &Section::flag)}};
    return r;
}

const tr::Record<Doc>& toml_record(std::type_identity<Doc>) {
    // With version listed first, a document that lacks both version and chunks is told about
    // version.
    static const tr::Record<Doc> r{"Doc",
                                   {tr::required("version", &Doc::version),
                                    tr::required("chunks", &Doc::chunks),
                                    tr::defaulted("ordered", &Doc::ordered),
                                    tr::optional("section", &Doc::section),
                                    tr::defaulted("numbers", &Doc::numbers),
                                    tr::defaulted("custom", &Doc::custom)}};
    return r;
}

}  // namespace demo

namespace {

using demo::Doc;
using demo::Mode;

struct Case {
    const char* name;
    const char* text;
    const char* error;  // substring of the message; nullptr: must read
};

class ReaderCases : public ::testing::TestWithParam<Case> {};
// A case shows as its name in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs once for each entry of kCases.
TEST_P(ReaderCases, ValueOrError) {
    const Case& c = GetParam();
    auto r = qf::toml_in::parse<Doc>(c.text);
    if (c.error == nullptr) {
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
    } else {
        ASSERT_FALSE(r.has_value()) << "expected an error containing: " << c.error;
        // An empty expected text is found in whatever message there is, so the syntax cases check
        // the refusal alone and leave the wording to the parser.
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().to_string();
    }
}

// Several cases fix which fault wins. chunks.b stands before chunks.a in the text, so its wrong
// size is reported although a sorts first. A present section without id is reported before the
// missing version, because present keys are read before absent ones are counted. In section =
// ['g'] the defaulted runtime is passed over and url, at index 2, is the first gap, so the length
// in the message is 2 and not 1. The u32 limit is tested on both sides: 4294967295 reads,
// 4294967296 does not.
const Case kCases[] = {
    {"minimal", "version = 3\n[chunks]\n", nullptr},
    {"bom_skipped", "\xEF\xBB\xBFversion = 3\nchunks = {}\n", nullptr},
    {"missing_chunks", "version = 3\n", "missing field `chunks`"},
    {"first_missing_in_declaration_order", "numbers = []\n", "missing field `version`"},
    {"u32_negative", "version = -1\nchunks = {}\n", "invalid value: integer `-1`, expected u32"},
    {"u32_too_large", "version = 4294967296\nchunks = {}\n", "expected u32"},
    {"u32_largest", "version = 4294967295\nchunks = {}\n", nullptr},
    {"u32_as_float", "version = 1.0\nchunks = {}\n", "invalid type: floating point `1`, expected u32"},
    {"u32_as_text", "version = '3'\nchunks = {}\n", "invalid type: string \"3\", expected u32"},
    {"u64_negative", "version = 1\n[chunks.a]\nsize = -5\nsha = ''\n", "expected u64"},
    {"u64_largest", "version = 1\n[chunks.a]\nsize = 9223372036854775807\nsha = ''\n", nullptr},
    {"hex_integer", "version = 0x10\nchunks = {}\n", nullptr},
    {"record_wrong_kind", "version = 1\nchunks = { a = 5 }\n",
     "invalid type: integer `5`, expected struct Chunk"},
    {"record_short_array", "version = 1\nchunks = { a = [0, 1] }\n",
     "invalid length 2, expected struct Chunk with 6 elements"},
    {"record_array_min", "version = 1\nchunks = { a = [0, 1, 'x'] }\n", nullptr},
    {"record_array_extra_ignored", "version = 1\nchunks = { a = [0, 1, 'x', [], 'batch', 7, 8, 9] }\n",
     nullptr},
    {"record_missing_named", "version = 1\n[chunks.a]\noffset = 1\n", "missing field `size`"},
    {"unknown_keys_skipped", "version = 1\nnote = 'x'\n[chunks.a]\nsize = 1\nsha = ''\nextra = { deep = 1 }\n",
     nullptr},
    {"unknown_variant", "version = 1\n[chunks.a]\nsize = 1\nsha = ''\nmode = 'Stream'\n",
     "unknown variant `Stream`, expected `stream` or `batch`"},
    {"variant_table_form", "version = 1\n[chunks.a]\nsize = 1\nsha = ''\nmode = { batch = {} }\n", nullptr},
    {"variant_table_empty_array", "version = 1\n[chunks.a]\nsize = 1\nsha = ''\nmode = { batch = [] }\n",
     nullptr},
    {"variant_table_empty", "version = 1\n[chunks.a]\nsize = 1\nsha = ''\nmode = {}\n",
     "wanted exactly 1 element, found 0 elements"},
    {"variant_table_two", "version = 1\n[chunks.a]\nsize = 1\nsha = ''\nmode = { batch = {}, stream = {} }\n",
     "wanted exactly 1 element, more than 1 element"},
    {"variant_wrong_kind", "version = 1\n[chunks.a]\nsize = 1\nsha = ''\nmode = 3\n", "wanted string or table"},
    {"first_fault_in_file_order",
     "version = 1\n[chunks.b]\nsize = 'x'\nsha = ''\n[chunks.a]\nsize = -1\nsha = ''\n",
     "invalid type: string \"x\""},
    {"nested_fault_before_outer_missing", "[section]\nflag = true\n", "missing field `id`"},
    {"alias_reads", "version = 1\nchunks = {}\nsection = { id = 'g', proton = 'x' }\n", nullptr},
    {"alias_duplicate", "version = 1\nchunks = {}\nsection = { id = 'g', runtime = 'a', proton = 'b' }\n",
     "duplicate field `runtime`"},
    {"array_form_optional_required", "version = 1\nchunks = {}\nsection = ['g', 'r']\n",
     "invalid length 2, expected struct Section with 4 elements"},
    {"array_form_reports_missing_position", "version = 1\nchunks = { a = [0] }\n",
     "invalid length 1, expected struct Chunk with 6 elements"},
    {"array_form_skips_defaults_before_missing", "version = 1\nchunks = {}\nsection = ['g']\n",
     "invalid length 2, expected struct Section with 4 elements"},
    {"array_form_optional_given", "version = 1\nchunks = {}\nsection = ['g', 'r', 'u']\n", nullptr},
    {"date_time_as_record", "version = 1\nchunks = {}\nsection = 1979-05-27T07:32:00Z\n",
     "missing field `id`"},
    {"date_time_as_integer", "version = 1979-05-27\nchunks = {}\n", "invalid type: map, expected u32"},
    {"list_wrong_kind", "version = 1\nchunks = {}\nnumbers = 5\n", "expected a sequence"},
    {"list_element_wrong", "version = 1\nchunks = {}\nnumbers = [1, 'a']\n", "expected i64"},
    {"map_wrong_kind", "version = 1\nchunks = 'x'\n", "expected a map"},
    {"syntax_error", "version = = 1\n", ""},
    {"duplicate_key_is_syntax", "version = 1\nversion = 2\nchunks = {}\n", ""},
};

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Toml, ReaderCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TomlRead, ValuesDefaultsAndOrders) {
    // z is written before a, and id9 before id10, so that file order and sorted order differ and
    // the two kinds of map can be told apart. id9 leaves out offset, files and mode to show their
    // defaults.
    auto r = qf::toml_in::parse<Doc>(
        "version = 3\n"
        "numbers = [3, -2]\n"
        "[ordered]\nz = 'last-sorted'\na = 'first-sorted'\n"
        "[chunks.id9]\nsize = 1\nsha = 'ABC'\nunix_mode = 0o755\n"
        "[chunks.id10]\nsize = 2\nsha = ''\nfiles = ['x', 'y']\nmode = 'batch'\n"
        "[custom]\nt = 1979-05-27\nn = { b = 2, a = [1, 'x'] }\n");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->version, 3u);
    EXPECT_EQ(r->numbers, (std::vector<std::int64_t>{3, -2}));
    ASSERT_EQ(r->ordered.size(), 2u);
    EXPECT_EQ(r->ordered.entries[0].first, "z");  // file order kept
    EXPECT_EQ(*r->ordered.find("a"), "first-sorted");
    ASSERT_EQ(r->chunks.size(), 2u);
    EXPECT_EQ(r->chunks.begin()->first, "id10");  // byte order: '1' < '9'
    const auto& c9 = r->chunks.at("id9");
    EXPECT_EQ(c9.sha, "ABC");
    // Octal 755 is 7 * 64 + 5 * 8 + 5 = 493.
    EXPECT_EQ(c9.unix_mode, 493u);
    EXPECT_EQ(c9.mode, Mode::Stream);
    EXPECT_EQ(c9.offset, 0u);
    EXPECT_EQ(r->chunks.at("id10").mode, Mode::Batch);
    EXPECT_FALSE(r->section.has_value());
    // Stops the test before std::get, which throws if the variant holds another alternative.
    ASSERT_TRUE(r->custom.at("t").v.index() == 4);
    EXPECT_EQ(std::get<qf::toml_in::DateTime>(r->custom.at("t").v).to_string(), "1979-05-27");
    const auto* n = r->custom.at("n").as_table();
    // as_table gives a null pointer when the value is no table, so it is checked before use.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(*n->at("b").as_integer(), 2);
}

TEST(TomlRead, ErrorCarriesPathAndPlace) {
    auto r = qf::toml_in::parse<Doc>("version = 1\n\n[chunks.a]\nsize = 'big'\nsha = ''\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key_path, "chunks.a.size");
    EXPECT_EQ(r.error().line, 4u);
    EXPECT_EQ(r.error().column, 8u);
    EXPECT_EQ(r.error().to_string(),
              "invalid type: string \"big\", expected u64 for key `chunks.a.size` at line 4, column 8");
}

TEST(TomlRead, ArrayFormDefaultsTrailingFields) {
    // The arrays stop as early as they may. For the chunk, files, mode and unix_mode are left to
    // their defaults; for the section, url has to be given and flag alone is left out.
    auto r = qf::toml_in::parse<Doc>("version = 1\nchunks = { a = [5, 1, 'x'] }\nsection = ['g', 'r', 'u']\n");
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& a = r->chunks.at("a");
    EXPECT_EQ(a.offset, 5u);
    EXPECT_TRUE(a.files.empty());
    EXPECT_EQ(a.mode, Mode::Stream);
    EXPECT_FALSE(a.unix_mode);
    EXPECT_EQ(r->section->url, "u");
    EXPECT_FALSE(r->section->flag);
}

TEST(TomlRead, DateTimeRecordWithoutRequiredKeysIsDefault) {
    struct Loose {
        bool x = true;
    };
    // A record with no required key reads from a date-time as its defaults;
    // checked through the generic path with a hand-made record.
    static const qf::toml_in::Record<Loose> rec{"Loose", {qf::toml_in::defaulted("x", &Loose::x)}};
    auto doc = qf::toml_in::parse_document("v = 2020-01-01T00:00:00\n");
    ASSERT_TRUE(doc);
    // An empty path means that the value is read as if it stood at the root, which matters for
    // error texts alone.
    qf::toml_in::Path p;
    auto r = qf::toml_in::detail::read_record<Loose>(*doc->get("v"), p, rec);
    ASSERT_TRUE(r);
    // The true comes from the initialiser in Loose. A zeroed bool would be false, so this tells a
    // real default from a blank object.
    EXPECT_TRUE(r->x);
}

}  // namespace
