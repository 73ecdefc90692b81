/*
 * Tests opening a game package made of modules and compressed tar chunks, and then reading,
 * checking and unpacking those chunks. In the fixture tests a description of the package is edited
 * in memory, build_and_open writes it to a temporary folder and opens its head file, and the test
 * then compares the opened run with what the builder recorded. Several tests change or delete
 * files after that step and either extract again or reopen the same head, since a new open reads
 * the disk afresh. Many assertions match message text word for word, so rewording an error or a
 * warning in the library means changing it here too. The two plain tests at the end do without the
 * fixture.
 */
#include "qf/source/modular_run.hpp"

#include <filesystem>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using namespace qf::source;
using namespace qf::source::modular_run;
using qf::testkit::ChunkSpec;
using qf::testkit::Container;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

namespace {

// Keeps the low byte of each 64-bit draw. The standard fixes the output of mt19937_64 for a given
// seed, so a failing run can be repeated with identical data, and the bytes are close to
// incompressible, which keeps a large chunk large in its stored form as well.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The smallest useful module: one chunk, one executable script and one plain file. The tests below
// rely on its exact ids, on the text "alpha" and on mode 0755, so a change here reaches most of
// them.
ModuleSpec base_module() {
    ModuleSpec m;
    m.id = "game.base";
    ChunkSpec c;
    c.id = "base-0";
    c.entries = {TarEntry::file("bin/game.sh", "#!/bin/sh\necho hi\n", 0755), TarEntry::file("data/a.txt", "alpha")};
    m.chunks.push_back(c);
    return m;
}

// gtest creates a new fixture object for every test, so edits to spec and files written under tmp
// do not carry over from one test to the next.
class Package : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-run"};
    PackageSpec spec;
    // Filled in by build_and_open. Until that has run it names no head, root or chunk, so take
    // expected values from it only afterwards.
    qf::testkit::BuiltPackage built;

    void SetUp() override {
        spec.game_id = "game";
        spec.expected = {"game.base"};
        spec.modules = {base_module()};
    }

    // Edits to spec must come before this call, because the package is written from spec here. It
    // uses EXPECT_TRUE since the fatal ASSERT macros return without a value and do not compile in
    // a function that returns one. The target folder is fixed, so a test that needs a second
    // package builds it in a TempDir of its own.
    qf::IoResult<ModularRun> build_and_open() {
        auto b = qf::testkit::build_package(spec, tmp.path() / "pkg");
        EXPECT_TRUE(b) << (b ? "" : b.error().to_string());
        built = *b;
        return ModularRun::open(built.head);
    }

    fs::path dest() const { return tmp.path() / "dest"; }
};

}  // namespace

TEST_F(Package, OpensAggregatesAndUnpacksWithProgress) {
    auto run = build_and_open();
    // gtest evaluates the streamed text only when the assertion fails, so error() is not called on
    // a result that holds a value. The same pattern is used throughout.
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->modules().size(), 1u);
    EXPECT_TRUE(run->warnings().empty());
    EXPECT_EQ(run->archive_map().version, 3u);
    EXPECT_EQ(run->chunk_ids(), std::vector<ChunkId>{"base-0"});
    EXPECT_EQ(run->root(), built.root);
    EXPECT_TRUE(run->verify_chunks());

    std::uint64_t counted = 0;
    // The callback receives increments, not a running total, which is why the test adds them up.
    auto r = run->extract_chunk_to_progress("base-0", dest(), [&](std::uint64_t n) { counted += n; });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*qf::testkit::read_file(dest() / "data/a.txt"), "alpha");
    // The sum must match the whole decompressed tar stream, headers and padding included, and not
    // just the 23 bytes of file content (18 for the script, 5 for "alpha").
    EXPECT_EQ(counted, built.chunk("game.base", "base-0").size_decompressed);
    EXPECT_TRUE(fs::exists(built.chunk("game.base", "base-0").file));  // not streaming: kept

    auto origin = run->chunk_origin("base-0");
    EXPECT_EQ(origin.module, "game.base");
    EXPECT_EQ(origin.size, built.chunk("game.base", "base-0").size_compressed);
    EXPECT_EQ(run->fetch_weight("base-0"), 0u);

    // An unknown id is handled in two ways: chunk_origin still returns a record, with placeholder
    // texts and no size, while chunk_path returns a NotFound error.
    auto none = run->chunk_origin("nope");
    EXPECT_EQ(none.location, "nope (not found in any module)");
    EXPECT_EQ(none.module, "(unknown module)");
    EXPECT_FALSE(none.size);
    auto missing = run->chunk_path("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, qf::IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "chunk nope not found in any module");
}

TEST_F(Package, WholeChunkOperationsAgreeWithStreaming) {
    auto run = build_and_open();
    ASSERT_TRUE(run);
    auto whole = run->decompress_chunk("base-0");
    ASSERT_TRUE(whole);
    std::string streamed;
    // The sink returns a result of its own, and the empty braces mean success. The blocks are
    // joined in the order they arrive, so a lost, repeated or swapped block would show up in the
    // comparison with the whole-chunk result.
    auto r = run->decompress_chunk_streaming("base-0", [&](std::string_view b) -> qf::IoResult<void> {
        streamed.append(b);
        return {};
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(streamed, *whole);

    std::string stored;
    // This path hands out the stored bytes without decompressing them, so they must equal the
    // chunk file on disk byte for byte.
    ASSERT_TRUE(run->read_chunk_compressed("base-0", [&](std::string_view b) -> qf::IoResult<void> {
        stored.append(b);
        return {};
    }));
    EXPECT_EQ(stored, *qf::testkit::read_file(built.chunk("game.base", "base-0").file));

    // The two extraction calls get separate folders. In a shared one the second would write over
    // the first and the comparison would prove nothing.
    ASSERT_TRUE(run->extract_chunk_to("base-0", dest() / "a"));
    ASSERT_TRUE(run->extract_chunk_keep("base-0", dest() / "b"));
    EXPECT_EQ(*qf::testkit::read_file(dest() / "a/bin/game.sh"), *qf::testkit::read_file(dest() / "b/bin/game.sh"));
    // perms::all also covers the set-user-id, set-group-id and sticky bits, so this checks that
    // the mode is exactly 0755 and that none of those bits is set.
    EXPECT_EQ(fs::status(dest() / "a/bin/game.sh").permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(Package, ProgressCountsSkippedEntriesAndBytesAfterTheEndMarker) {
    // A reference into spec.modules, valid as long as that vector does not grow. The test adds to
    // m.chunks and m.files, which leaves it intact.
    auto& m = spec.modules[0];
    // Adds 5004 bytes behind the tar end marker. An extraction that stopped reading at the marker
    // would report too little progress.
    m.chunks[0].trailing = std::string(5000, '\0') + "tail";
    // A second chunk that carries a copy of data/a.txt, which the map gives
    // to base-0: that entry is skipped, and an unlisted entry is unpacked.
    ChunkSpec extra;
    extra.id = "base-1";
    // The leading "./" matters: "./data/a.txt" has to be recognised as the map's "data/a.txt", or
    // the copy would not be skipped.
    extra.entries = {TarEntry::file("./data/a.txt", "WRONG"), TarEntry::file("./extra/unlisted.txt", "u")};
    extra.map_files = std::vector<std::string>{};
    m.chunks.push_back(extra);
    // With the automatic list off, the two records below are the module's file table, and they
    // give data/a.txt to base-0 alone.
    m.auto_files = false;
    m.files = {FileSpec{"bin/game.sh", {"base-0"}}, FileSpec{"data/a.txt", {"base-0"}}};
    auto run = build_and_open();
    ASSERT_TRUE(run) << run.error().to_string();

    // The order is part of the test. base-0 writes "alpha" first, so if the copy in base-1 were
    // not skipped, "WRONG" would replace it and the check after the loop would fail.
    for (const char* id : {"base-0", "base-1"}) {
        std::uint64_t counted = 0;
        auto r = run->extract_chunk_to_progress(id, dest(), [&](std::uint64_t n) { counted += n; });
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(counted, built.chunk("game.base", id).size_decompressed) << id;
    }
    EXPECT_EQ(*qf::testkit::read_file(dest() / "data/a.txt"), "alpha");
    EXPECT_EQ(*qf::testkit::read_file(dest() / "extra/unlisted.txt"), "u");
}

TEST_F(Package, LargeMultiFrameChunkStreamsInBlocks) {
    ChunkSpec big;
    big.id = "big";
    big.entries = {TarEntry::file("big.bin", random_bytes(11 * 1024 * 1024, 5))};
    // The extra 3 bytes keep frame edges off round offsets: 2097155, 4194310 and so on are not
    // multiples of 512, so frames do not line up with tar records. The 11534336 bytes of content
    // need more than five such frames.
    big.frame_bytes = 2 * 1024 * 1024 + 3;
    big.level = 1;
    spec.modules[0].chunks.push_back(big);
    auto run = build_and_open();
    ASSERT_TRUE(run);
    std::size_t largest = 0;
    std::uint64_t total = 0;
    ASSERT_TRUE(run->decompress_chunk_streaming("big", [&](std::string_view b) -> qf::IoResult<void> {
        largest = std::max(largest, b.size());
        total += b.size();
        return {};
    }));
    // kBlockSize is an upper bound for one callback, so a large chunk must never arrive in a
    // single piece.
    EXPECT_LE(largest, kBlockSize);
    EXPECT_EQ(total, built.chunk("game.base", "big").size_decompressed);
    // The empty braces stand for no progress callback; extraction has to work without one.
    ASSERT_TRUE(run->extract_chunk_to_progress("big", dest(), {}));
    EXPECT_EQ(fs::file_size(dest() / "big.bin"), 11u * 1024 * 1024);
}

TEST_F(Package, CorruptChunkIsCaught) {
    auto run = build_and_open();
    ASSERT_TRUE(run);
    const auto& chunk = built.chunk("game.base", "base-0");
    // A flipped byte in the last frame's checksum region: zstd itself may
    // or may not notice, the digest always does.
    ASSERT_TRUE(qf::testkit::flip_byte(chunk.file, chunk.size_compressed - 1));
    // The damage was done after the package was opened, so the error has to come from reading the
    // chunk, not from open.
    auto r = run->extract_chunk_to_progress("base-0", dest(), {});
    ASSERT_FALSE(r);
    // The sink accepts everything, so a failure here can come only from the decompression or the
    // digest check.
    auto s = run->decompress_chunk_streaming("base-0", [](std::string_view) -> qf::IoResult<void> { return {}; });
    ASSERT_FALSE(s);
    // A failed check must not delete the chunk file.
    EXPECT_TRUE(fs::exists(chunk.file));

    // A byte in the middle.
    ASSERT_TRUE(qf::testkit::flip_byte(chunk.file, chunk.size_compressed - 1));
    // The flip just above hits the same last byte a second time and so puts it back, which leaves
    // this middle byte as the only damage.
    ASSERT_TRUE(qf::testkit::flip_byte(chunk.file, chunk.size_compressed / 2));
    EXPECT_FALSE(run->extract_chunk_to_progress("base-0", dest(), {}));
}

TEST_F(Package, WrongDigestFailsUnlessVerificationIsOffAndUpperCasePasses) {
    ChunkSpec wrong;
    wrong.id = "wrong";
    wrong.entries = {TarEntry::file("w.txt", "w")};
    // The override has the length of a real SHA-256 in hex, so the package still opens and the
    // mismatch shows up when the chunk is read.
    wrong.sha256_override = std::string(64, '0');
    spec.modules[0].chunks.push_back(wrong);
    auto run = build_and_open();
    ASSERT_TRUE(run);
    auto r = run->extract_chunk_to_progress("wrong", dest(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::InvalidData);
    EXPECT_NE(r.error().message.find("chunk wrong is corrupt"), std::string::npos);
    // Nothing of a pass that failed its digest is placed, nor left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "w.txt")));
    // Passes when the work folder is absent and when it exists but is empty; a leftover file in it
    // fails the test.
    EXPECT_FALSE(fs::exists(dest() / ".quenfax/unpack") && !fs::is_empty(dest() / ".quenfax/unpack"));
    // The switch acts on the run that is already open, and the same chunk that failed above now
    // unpacks.
    run->set_chunk_verification(false);
    EXPECT_TRUE(run->extract_chunk_to_progress("wrong", dest(), {}));
    EXPECT_TRUE(fs::exists(dest() / "w.txt"));

    // The same package with the right digest written in capitals.
    qf::TempDir other{"qf-upper"};
    auto spec2 = spec;
    // Drops the chunk with the wrong digest, leaving base-0 as the single chunk of the copy.
    spec2.modules[0].chunks.pop_back();
    auto b = qf::testkit::build_package(spec2, other.path());
    ASSERT_TRUE(b);
    std::string upper = b->chunk("game.base", "base-0").sha256;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spec2.modules[0].chunks[0].sha256_override = upper;
    // The first build was needed to learn the digest; this one writes it back in capitals. Both go
    // to the same folder, so b->head still names the package to open.
    ASSERT_TRUE(qf::testkit::build_package(spec2, other.path()));
    auto run2 = ModularRun::open(b->head);
    ASSERT_TRUE(run2);
    // The map keeps the digest as it was written and does not fold it to lower case, so the
    // comparison during extraction has to ignore case.
    EXPECT_EQ(run2->archive_map().chunks.at("base-0").sha256, upper);
    EXPECT_TRUE(run2->extract_chunk_to_progress("base-0", other.path() / "out", {}));
}

TEST_F(Package, TruncatedChunkFails) {
    auto run = build_and_open();
    ASSERT_TRUE(run);
    // Shortened after opening, so both the unpacking pass and the whole-chunk read must notice the
    // early end by themselves.
    ASSERT_TRUE(qf::testkit::cut_short(built.chunk("game.base", "base-0").file, 10));
    EXPECT_FALSE(run->extract_chunk_to_progress("base-0", dest(), {}));
    EXPECT_FALSE(run->decompress_chunk("base-0"));
}

TEST_F(Package, MissingChunkFileIsNotFound) {
    // The map still lists the chunk, but its file is not written. Opening succeeds all the same,
    // and NotFound appears once the chunk is needed.
    spec.modules[0].chunks[0].write_file = false;
    auto run = build_and_open();
    ASSERT_TRUE(run);
    auto r = run->extract_chunk_to_progress("base-0", dest(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::NotFound);
}

TEST_F(Package, HostileTarEntryInAChunkIsRefused) {
    spec.modules[0].chunks[0].entries.push_back(TarEntry::file("../escape.txt", "x"));
    // The map leaves the escaping entry out, so open has nothing to object to and the refusal must
    // come from unpacking the tar.
    spec.modules[0].chunks[0].map_files = std::vector<std::string>{"bin/game.sh"};
    spec.modules[0].auto_files = false;
    spec.modules[0].files = {FileSpec{"bin/game.sh", {"base-0"}}};
    auto run = build_and_open();
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_FALSE(run->extract_chunk_to_progress("base-0", dest(), {}));
    // dest() is tmp/dest, so "../escape.txt" taken literally would land here.
    EXPECT_FALSE(fs::exists(tmp.path() / "escape.txt"));
}

// An expected module whose module file cannot be read is reported with
// that file and its error: the one in the module's own folder when there is
// one, else every module file that could not be read.
TEST_F(Package, ExpectedModuleWithAnUnreadableModuleFileNamesIt) {
    ModuleSpec mod;
    mod.id = "game.mod";
    mod.type = "mod";
    // TOML forbids defining a key twice, so the second id makes this file unparsable. game.mod is
    // not in spec.expected; it is there to show when a second unreadable file gets mentioned.
    mod.module_toml = "schema_version = 1\n[module]\nid = \"game.mod\"\nid = \"again\"\n";
    spec.modules.push_back(mod);
    spec.modules[0].module_toml = "schema_version = 1\n[module]\nid = \"game.base\"\n";
    auto run = build_and_open();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, qf::IoErrorKind::InvalidData);
    const std::string base_file = (built.modules.at("game.base").dir / "module.toml").string();
    // Only the start of the message is compared, which leaves the wording of the underlying error
    // after the colon free.
    EXPECT_TRUE(run.error().message.starts_with("expected module \"game.base\" could not be read: module file \"" +
                                                base_file + "\": "))
        << run.error().message;
    EXPECT_EQ(run.error().message.find("game/mod"), std::string::npos) << "only the module's own folder";

    // No folder named like the module: every unread module file is named.
    qf::TempDir again{"qf-run3"};
    spec.modules[0].folder = "game/elsewhere";
    auto b = qf::testkit::build_package(spec, again.path() / "pkg");
    ASSERT_TRUE(b);
    auto other = ModularRun::open(b->head);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().message.find("elsewhere/module.toml\": "), std::string::npos) << other.error().message;
    // The "; " shows that the entries are joined into one message, one for each unread file.
    EXPECT_NE(other.error().message.find("; module file \""), std::string::npos) << other.error().message;
    EXPECT_NE(other.error().message.find("mod/module.toml\": "), std::string::npos) << other.error().message;
}

// Declared sizes are held to a limit one by one and summed over the whole
// package, so no sum of them can wrap.
TEST_F(Package, DeclaredSizesBeyondTheLimitAreRefusedWhenOpened) {
    ModuleSpec mod;
    mod.id = "game.mod";
    mod.type = "mod";
    mod.chunks.push_back(ChunkSpec{.id = "mod-0", .entries = {TarEntry::file("m.txt", "m")}});
    spec.modules.push_back(mod);
    auto built_ok = build_and_open();
    ASSERT_TRUE(built_ok) << built_ok.error().to_string();
    // Rewrites the first size_decompressed line of a module's manifest, which is enough because
    // each module here has a single chunk. ASSERT macros inside a lambda leave the lambda and not
    // the test, and they need it to return void.
    const auto set_size = [&](const std::string& module, const std::string& value) {
        const fs::path map = built.modules.at(module).dir / "manifest.toml";
        std::string text = qf::testkit::read_file(map).value();
        const auto at = text.find("size_decompressed = ");
        ASSERT_NE(at, std::string::npos);
        const auto end = text.find('\n', at);
        text.replace(at, end - at, "size_decompressed = " + value);
        ASSERT_TRUE(qf::testkit::write_file(map, text));
    };
    // One chunk at the limit and one empty: the package is at the limit.
    set_size("game.mod", "0");
    // This number is 2^62. A total of at most 2^62 plus one more size of at most 2^62 is at most
    // 2^63, which fits in an unsigned 64-bit integer.
    set_size("game.base", "4611686018427387904");
    auto at_limit = ModularRun::open(built.head);
    ASSERT_TRUE(at_limit) << at_limit.error().to_string();
    // One byte more elsewhere: the total goes over it.
    set_size("game.mod", "1");
    auto both = ModularRun::open(built.head);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind, qf::IoErrorKind::InvalidData);
    // base-0 is counted first and uses up the whole limit, so the single byte of mod-0 is what
    // tips the sum, and mod-0 is the chunk named.
    EXPECT_NE(both.error().message.find("chunk \"mod-0\" brings the package's total size_decompressed to "
                                        "4611686018427387905, over the limit 4611686018427387904"),
              std::string::npos)
        << both.error().message;
    // mod-0 still declares 1, so the total is over the limit as well; the message expected below
    // shows that the check on a single size speaks first.
    set_size("game.base", "4611686018427387905");
    auto one = ModularRun::open(built.head);
    ASSERT_FALSE(one);
    EXPECT_NE(one.error().message.find("chunk \"base-0\" declares size_decompressed = 4611686018427387905"),
              std::string::npos)
        << one.error().message;
}

TEST_F(Package, ExpectedModuleMissingAndOtherGameSkipped) {
    ModuleSpec other;
    other.id = "other.mod";
    other.type = "mod";
    other.target_game = "other";
    spec.modules.push_back(other);
    // other.mod is on disk but targets another game, so it is skipped, and being expected it is
    // then reported as not found.
    spec.expected = {"game.base", "other.mod"};
    auto run = build_and_open();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, qf::IoErrorKind::NotFound);
    EXPECT_EQ(run.error().message,
              "expected module \"other.mod\" not found next to .run (place its folder alongside the .run or under "
              "<run_basename>/)");

    spec.expected = {"game.base"};
    // target_game is still "other" here, so a match on the id alone is enough to keep a module.
    // The one below matches on neither.
    spec.modules.back().id = "game.mod";  // the id's game part matches: kept
    ModuleSpec foreign;
    foreign.id = "far.extra";
    foreign.type = "mod";
    foreign.target_game = "far";
    spec.modules.push_back(foreign);
    qf::TempDir again{"qf-run2"};
    auto b = qf::testkit::build_package(spec, again.path());
    ASSERT_TRUE(b);
    auto run2 = ModularRun::open(b->head);
    ASSERT_TRUE(run2) << run2.error().to_string();
    ASSERT_EQ(run2->modules().size(), 2u);
    EXPECT_EQ(run2->modules()[1].id(), "game.mod");
    bool warned = false;
    for (const auto& w : run2->warnings())
        warned = warned || w.message == "module \"far.extra\" targets game \"far\"; skipping for \"game\"";
    EXPECT_TRUE(warned);
}

TEST_F(Package, EmptyPackageOpens) {
    spec.modules.clear();
    spec.expected.clear();
    auto run = build_and_open();
    ASSERT_TRUE(run) << run.error().to_string();
    // With no manifest to aggregate, the map still reports version 3 and simply has no chunks.
    EXPECT_EQ(run->archive_map().version, 3u);
    EXPECT_TRUE(run->archive_map().chunks.empty());
}

TEST_F(Package, ContentLessModuleAndBadManifest) {
    ModuleSpec loc;
    loc.id = "game.ru";
    loc.type = "localization";
    loc.manifest = "other.toml";
    // module.toml points to a manifest that is not written. That gives a warning, not an error,
    // and its path carries the configured name other.toml although the message text says
    // manifest.toml.
    loc.write_manifest = false;
    spec.modules.push_back(loc);
    auto run = build_and_open();
    ASSERT_TRUE(run) << run.error().to_string();
    ASSERT_EQ(run->warnings().size(), 1u);
    EXPECT_EQ(run->warnings()[0].message, "module \"game.ru\" has no manifest.toml (content-less module)");
    EXPECT_EQ(run->warnings()[0].path.filename(), "other.toml");

    // Now the manifest exists but cannot be used, and that is fatal: an absent manifest is
    // tolerated, a malformed one is not.
    spec.modules.back().write_manifest = true;
    spec.modules.back().manifest_toml = "version = 3\n";  // no chunks table
    qf::TempDir again{"qf-bad"};
    auto b = qf::testkit::build_package(spec, again.path());
    ASSERT_TRUE(b);
    auto bad = ModularRun::open(b->head);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, qf::IoErrorKind::InvalidData);
    EXPECT_TRUE(bad.error().message.starts_with("module game.ru manifest.toml: ")) << bad.error().message;
}

TEST_F(Package, AggregatedMapIsValidated) {
    spec.modules[0].files.push_back(FileSpec{"ghost", {"absent-chunk"}});
    auto run = build_and_open();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message,
              "aggregated archive map invalid: file \"ghost\" references missing chunk \"absent-chunk\"");
}

// Map paths and chunk ids are outside input that becomes paths on disk.
TEST_F(Package, HostileMapNamesAreRefusedAtOpen) {
    // A well-formed digest, so that each case below is refused for its path or chunk id and not
    // for its checksum.
    const std::string sha(64, 'a');
    struct Case {
        const char* what;
        std::string manifest;
        // Text that must appear in the error, so a case cannot pass because of some unrelated
        // failure. In the NUL case the manifest spells the character as a TOML escape, and the
        // message must show it escaped as well.
        std::string needle;
    } cases[] = {
        {"dot-dot file", "version = 3\n[files.\"../evil\"]\nchunks = [\"c\"]\n[chunks.c]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "path \"../evil\""},
        {"absolute file", "version = 3\n[files.\"/etc/evil\"]\nchunks = [\"c\"]\n[chunks.c]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "path \"/etc/evil\""},
        {"empty file", "version = 3\n[files.\"\"]\nchunks = [\"c\"]\n[chunks.c]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "path \"\""},
        {"chunk files entry", "version = 3\n[chunks.c]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\nfiles = [\"a/../../x\"]\n", "path \"a/../../x\""},
        {"chunk id with slash", "version = 3\n[chunks.\"../../x\"]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "chunk id \"../../x\""},
        {"chunk id dot-dot", "version = 3\n[chunks.\"..\"]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "chunk id \"..\""},
        {"empty chunk id", "version = 3\n[chunks.\"\"]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "chunk id \"\""},
        {"chunk id with NUL", "version = 3\n[chunks.\"a\\u0000b\"]\nsize_decompressed = 1\nsha256 = \"" + sha + "\"\n", "chunk id \"a\\0b\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Replaces the manifest text of the one module, so each round tests a single bad name in a
        // folder of its own.
        spec.modules[0].manifest_toml = c.manifest;
        qf::TempDir dir{"qf-hostile"};
        auto b = qf::testkit::build_package(spec, dir.path() / std::to_string(n++));
        ASSERT_TRUE(b);
        auto run = ModularRun::open(b->head);
        ASSERT_FALSE(run) << c.what;
        EXPECT_EQ(run.error().kind, qf::IoErrorKind::InvalidData) << c.what;
        EXPECT_NE(run.error().message.find(c.needle), std::string::npos) << c.what << ": " << run.error().message;
    }
}

TEST_F(Package, DuplicatesAcrossModules) {
    // Two modules carry the same chunk id and the same file path.
    ModuleSpec second;
    second.id = "game.patch";
    second.type = "patch";
    // The copy keeps the id base-0, and the new contents give it a different digest, which is how
    // the checks below tell the two records apart.
    ChunkSpec c = spec.modules[0].chunks[0];
    c.entries = {TarEntry::file("data/a.txt", "patched")};
    second.chunks.push_back(c);
    spec.modules.push_back(second);
    auto run = build_and_open();
    ASSERT_TRUE(run) << run.error().to_string();
    // Both files exist: the first module keeps path and owner, the map holds
    // the second one's record.
    EXPECT_EQ(run->chunk_modules().at("base-0"), "game.base");
    EXPECT_EQ(run->chunk_paths().at("base-0"), built.chunk("game.base", "base-0").file);
    EXPECT_EQ(run->archive_map().chunks.at("base-0").sha256, built.chunk("game.patch", "base-0").sha256);
    bool warned = false;
    for (const auto& w : run->warnings())
        warned = warned || w.message == "file \"data/a.txt\" declared by multiple active modules";
    EXPECT_TRUE(warned);

    // Only the second file present: both maps switch to it.
    fs::remove(built.chunk("game.base", "base-0").file);
    // Which module owns a duplicated chunk is settled when the package is opened, so it is
    // reopened after each file removal.
    auto run2 = ModularRun::open(built.head);
    ASSERT_TRUE(run2);
    EXPECT_EQ(run2->chunk_modules().at("base-0"), "game.patch");

    // Neither present: the first stays.
    fs::remove(built.chunk("game.patch", "base-0").file);
    auto run3 = ModularRun::open(built.head);
    ASSERT_TRUE(run3);
    EXPECT_EQ(run3->chunk_modules().at("base-0"), "game.base");
}

TEST_F(Package, ChunkOrderAndModulesToInstall) {
    ModuleSpec ru;
    ru.id = "game.ru";
    ru.type = "localization";
    ChunkSpec c;
    c.id = "ru-0";
    c.entries = {TarEntry::file("lang/ru.txt", "ru")};
    ru.chunks.push_back(c);
    spec.modules.push_back(ru);
    auto run = build_and_open();
    ASSERT_TRUE(run);
    // The first call fixes the selection, and it comes before the first chunk_order(), so the
    // order holds base-0 without ru-0.
    run->modules_to_install({"game.base"});
    run->modules_to_install({"game.ru"});  // ignored
    EXPECT_EQ(run->install_modules(), (std::set<std::string>{"game.base"}));
    EXPECT_EQ(run->chunk_order(), std::vector<ChunkId>{"base-0"});

    auto all = ModularRun::open(built.head);
    ASSERT_TRUE(all);
    // With no selection made, the chunks of both modules are listed, game.base first.
    EXPECT_EQ(all->chunk_order(), (std::vector<ChunkId>{"base-0", "ru-0"}));
    all->modules_to_install({});
    EXPECT_EQ(all->chunk_order(), (std::vector<ChunkId>{"base-0", "ru-0"}));  // fixed once computed
}

TEST(Relative, StripsTheRootAndTurnsBackslashes) {
    // The C++ literal holds one backslash. On Linux that is an ordinary file name character, so
    // turning it into a slash has to be done explicitly.
    EXPECT_EQ(*relative("/pkg", "/pkg/game/base/chunks/a\\b.zst"), "game/base/chunks/a/b.zst");
    // A trailing slash on the root makes no difference, and relative roots work like absolute
    // ones.
    EXPECT_EQ(*relative("pkg/", "pkg/x.zst"), "x.zst");
    auto out = relative("/pkg", "/other/x.zst");
    ASSERT_FALSE(out);
    // The message is Russian for "the chunk lies outside the package folder".
    EXPECT_EQ(out.error().message, "чанк лежит вне папки пакета");
}

TEST(OpenHead, NotAPackage) {
    qf::TempDir tmp{"qf-nohead"};
    // A readable script without a package footer has to give InvalidData. For the missing file
    // below, the test asks only that open fails.
    ASSERT_TRUE(qf::testkit::write_file(tmp.path() / "x.run", "#!/bin/sh\nno footer here\n"));
    auto run = ModularRun::open(tmp.path() / "x.run");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, qf::IoErrorKind::InvalidData);
    EXPECT_FALSE(ModularRun::open(tmp.path() / "missing.run"));
}
