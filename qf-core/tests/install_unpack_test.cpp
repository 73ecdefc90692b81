// Chunk unpacking, the verification and unpack driver, the byte meter and
// the tally, over real packages built on disk.

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/install.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/resume.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using namespace qf::core::install;
using namespace std::chrono_literals;
using qf::source::ChunkId;
using qf::source::modular_run::ModularRun;
using qf::testkit::ChunkSpec;
using qf::testkit::Container;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

namespace {

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A source that passes everything to a real package and can fail or stop
// on cue.
class Wrapped final : public UnpackSource {
public:
    explicit Wrapped(ModularRun& inner) : inner_(inner) {}

    std::function<std::optional<qf::IoError>(const ChunkId&)> fail;  // before a chunk is streamed
    std::function<void(const ChunkId&)> before;                       // before a chunk is extracted
    std::function<std::optional<qf::IoError>(const ChunkId&)> fail_extract;  // in its place
    std::function<void(const ChunkId&)> after;                        // after a chunk was streamed or extracted
    std::function<void(const ChunkId&)> each_block;                   // before each decoded block reaches the sink
    // Counted from the unpack's worker threads.
    std::atomic<int> streams = 0;
    std::atomic<int> extracts = 0;

    const qf::source::ArchiveMap& archive_map() const override { return inner_.archive_map(); }
    qf::IoResult<std::string> decompress_chunk(const ChunkId& id) const override { return inner_.decompress_chunk(id); }
    qf::IoResult<void> extract_chunk_to(const ChunkId& id, const fs::path& d) const override {
        return inner_.extract_chunk_to(id, d);
    }
    qf::IoResult<void> extract_chunk_keep(const ChunkId& id, const fs::path& d) const override {
        return inner_.extract_chunk_keep(id, d);
    }
    std::vector<ChunkId> chunk_ids() const override { return inner_.chunk_ids(); }
    std::uint64_t fetch_weight(const ChunkId& id) const override { return inner_.fetch_weight(id); }
    qf::IoResult<void> read_chunk_compressed(const ChunkId& id, const qf::source::BlockSink& s) const override {
        return inner_.read_chunk_compressed(id, s);
    }
    void set_chunk_verification(bool on) override { inner_.set_chunk_verification(on); }
    qf::source::ChunkOrigin chunk_origin(const ChunkId& id) const override { return inner_.chunk_origin(id); }
    qf::IoResult<void> decompress_chunk_streaming(const ChunkId& id, const qf::source::BlockSink& s) const override {
        ++const_cast<Wrapped*>(this)->streams;
        if (fail)
            if (auto e = fail(id)) return std::unexpected(*e);
        auto r = each_block ? inner_.decompress_chunk_streaming(id,
                                                                [&](std::string_view block) {
                                                                    each_block(id);
                                                                    return s(block);
                                                                })
                            : inner_.decompress_chunk_streaming(id, s);
        if (r && after) after(id);
        return r;
    }
    qf::IoResult<void> extract_chunk_to_progress(const ChunkId& id, const fs::path& d, const qf::source::ByteCount& b,
                                                 qf::source::FolderModes* later = nullptr,
                                                 qf::source::WrittenPaths* wrote = nullptr) const override {
        ++const_cast<Wrapped*>(this)->extracts;
        if (before) before(id);
        if (fail_extract)
            if (auto e = fail_extract(id)) return std::unexpected(*e);
        auto r = inner_.extract_chunk_to_progress(id, d, b, later, wrote);
        if (r && after) after(id);
        return r;
    }

private:
    ModularRun& inner_;
};

class Answers final : public Asker {
public:
    explicit Answers(std::vector<Resolution> a) : answers_(std::move(a)) {}
    Resolution ask(Interruption q) override {
        asked.push_back(std::move(q));
        if (answers_.empty()) return answer::Abort{};
        Resolution r = answers_.front();
        answers_.erase(answers_.begin());
        return r;
    }
    std::vector<Interruption> asked;

private:
    std::vector<Resolution> answers_;
};

struct Events {
    ProgressSender tx;
    qf::Receiver<InstallProgress> rx;
    Events() {
        auto [s, r] = qf::make_channel<InstallProgress>();
        tx = std::move(s);
        rx = std::move(r);
    }
    std::vector<InstallProgress> drain() {
        std::vector<InstallProgress> out;
        while (auto e = rx.try_recv()) out.push_back(std::move(*e));
        return out;
    }
};

template <class T>
std::vector<T> only(const std::vector<InstallProgress>& events) {
    std::vector<T> out;
    for (const auto& e : events)
        if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
}

std::vector<std::string> notes(const std::vector<InstallProgress>& events) {
    std::vector<std::string> out;
    for (const auto& n : only<progress::Note>(events)) out.push_back(n.text);
    return out;
}

// The package of the game "game" with the one module "game.base" of these
// chunks and files.
PackageSpec one_module(std::vector<ChunkSpec> chunks, std::vector<FileSpec> files) {
    PackageSpec p;
    p.game_id = "game";
    p.expected = {"game.base"};
    ModuleSpec m;
    m.id = "game.base";
    m.chunks = std::move(chunks);
    m.files = std::move(files);
    p.modules = {m};
    return p;
}

// One module "game.base": a tar chunk with two files, a raw file, and a
// batch file of two raw pieces.
PackageSpec mixed_package() {
    ChunkSpec tar;
    tar.id = "aa11aa11aa11";
    tar.entries = {TarEntry::file("game.base/bin/run.sh", "#!/bin/sh\n", 0755),
                   TarEntry::file("game.base/data/a.txt", "alpha")};
    ChunkSpec raw;
    raw.id = "bb22bb22bb22";
    raw.container = Container::Raw;
    raw.raw = noise(300000, 1);
    ChunkSpec p1;
    p1.id = "cc33cc33cc33";
    p1.container = Container::Raw;
    p1.raw = std::string(70000, 'x');
    ChunkSpec p2;
    p2.id = "dd44dd44dd44";
    p2.container = Container::Raw;
    p2.raw = noise(50000, 2);
    return one_module({tar, raw, p1, p2},
                      {FileSpec{"game.base/data/blob.bin", {raw.id}, "stream", std::nullopt, 0644},
                       FileSpec{"game.base/data/big.pak", {p1.id, p2.id}, "batch",
                                qf::testkit::sha256_hex(p1.raw + p2.raw), 04755}});
}

class Unpack : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-unpack"};
    PackageSpec spec = mixed_package();
    std::optional<ModularRun> run;
    std::shared_ptr<qf::ManualClock> clock = std::make_shared<qf::ManualClock>();
    Events events;

    fs::path game() const { return tmp.path() / "game"; }

    ModularRun& open() {
        auto b = qf::testkit::build_package(spec, tmp.path() / "pkg");
        EXPECT_TRUE(b) << (b ? "" : b.error().to_string());
        auto r = ModularRun::open(b->head);
        EXPECT_TRUE(r) << (r ? "" : r.error().debug());
        run.emplace(std::move(*r));
        fs::create_directories(game());
        return *run;
    }

    InstallPipeline pipeline(ChunkVerification v = ChunkVerification::as_read()) {
        return InstallPipeline::empty().with_chunk_verification(std::move(v)).with_clock(clock);
    }
};

}  // namespace

TEST_F(Unpack, WritesEveryKindOnceAndTheMeterReachesTheTotal) {
    Wrapped src(open());
    auto p = pipeline();
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();

    EXPECT_EQ(*qf::testkit::read_file(game() / "game.base/data/a.txt"), "alpha");
    EXPECT_EQ(*qf::testkit::read_file(game() / "game.base/data/blob.bin"), noise(300000, 1));
    EXPECT_EQ(*qf::testkit::read_file(game() / "game.base/data/big.pak"), std::string(70000, 'x') + noise(50000, 2));
    // Set-uid never survives: the mode is kept to 0777.
    struct stat st {};
    ASSERT_EQ(::stat((game() / "game.base/data/big.pak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The tar chunk shared by two files is extracted once.
    EXPECT_EQ(src.extracts.load(), 1);
    auto ev = events.drain();
    const auto started = only<progress::ChunkStarted>(ev);
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[0].text, "a bundle of files");
    EXPECT_EQ(started[1].text, "block 1/2 · big.pak");
    EXPECT_EQ(started[2].text, "block 2/2 · big.pak");
    EXPECT_EQ(started[3].text, "blob.bin");
    const auto n = notes(ev);
    EXPECT_EQ(std::count_if(n.begin(), n.end(), [](const std::string& s) { return s.ends_with("a bundle of files"); }), 1);
    EXPECT_NE(std::find(n.begin(), n.end(), "chunk cc33cc33 · block 1/2 · big.pak"), n.end());
    EXPECT_TRUE(only<progress::PhaseStarted>(ev).empty());  // AsRead: no up-front pass

    const auto bytes = only<progress::ByteProgress>(ev);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back().done, bytes.back().total);
    EXPECT_EQ(bytes.back().total, 300000u + 70000u + 50000u + run->archive_map().chunks.at("aa11aa11aa11").size_decompressed);

    auto ledger = qf::core::resume::Ledger::read(game());
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->done, (std::set<std::string>{"aa11aa11aa11", "game.base/data/big.pak", "game.base/data/blob.bin"}));
    EXPECT_EQ(ledger->package, qf::core::resume::package_digest(run->chunk_ids()));
}

TEST_F(Unpack, BatchDigestDifferingOnlyInCaseIsRejectedAndRemoved) {
    auto& f = spec.modules[0].files[1];
    for (auto& c : *f.final_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Wrapped src(open());
    auto p = pipeline();
    auto r = p.verify_then_unpack(src, game(), "game", {}, true, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("unpack failed: batch file game.base/data/big.pak sha256 mismatch "
                                                  "after reassembly: expected "))
        << r.error().to_string();
    EXPECT_FALSE(fs::exists(game() / "game.base/data/big.pak"));
}

TEST_F(Unpack, NothingIsWrittenThroughALinkAnEarlierChunkPlanted) {
    qf::TempDir outside{"qf-outside"};
    auto& m = spec.modules[0];
    m.chunks[0].entries.push_back(TarEntry::symlink("game.base/data/evil", outside.path().string()));
    m.files.push_back(FileSpec{"game.base/data/evil/owned", {"bb22bb22bb22"}, "stream", std::nullopt, std::nullopt});
    Wrapped src(open());
    auto p = pipeline();
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("refusing to write through"), std::string::npos) << r.error().to_string();
    EXPECT_FALSE(fs::exists(outside.path() / "owned"));
}

TEST(CreateBeneath, RefusesPathsThatLeaveTheFolder) {
    qf::TempDir tmp{"qf-beneath"};
    std::uint64_t kept = 0;
    for (const char* bad : {"../x", "/etc/passwd", "a/../../x", ""}) {
        auto r = create_beneath(tmp.path(), bad, kept);
        EXPECT_FALSE(r) << bad;
    }
    auto ok = create_beneath(tmp.path(), "a/b/c.txt", kept);
    ASSERT_TRUE(ok);
    ::close(*ok);
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "a/b/c.txt"));
}

TEST_F(Unpack, CorruptChunkRetriedThenAbortedAsksTwiceAndFailsWithItsText) {
    spec.modules[0].chunks[1].sha256_override = std::string(64, '0');
    Wrapped src(open());
    auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}, answer::Abort{}});
    auto p = pipeline(ChunkVerification::all_first()).with_asker(asker);
    qf::log::CaptureSink logs;
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<qf::core::CoreError::PackCorrupt>()) << r.error().debug();
    EXPECT_TRUE(r.error().to_string().starts_with("chunk bb22bb22bb22 of module game.base is corrupt: the package "
                                                  "records sha256 0000"))
        << r.error().to_string();
    ASSERT_EQ(asker->asked.size(), 2u);
    const auto& q = std::get<question::ChunkCorrupt>(asker->asked[0]);
    EXPECT_EQ(q.chunk, "bb22bb22bb22");
    EXPECT_EQ(q.expected, std::string(64, '0'));
    EXPECT_EQ(q.actual.size(), 64u);

    auto ev = events.drain();
    EXPECT_EQ(only<progress::Failed>(ev).size(), 2u);
    EXPECT_EQ(only<progress::Failed>(ev)[0].code, "PACK_CORRUPT");
    EXPECT_EQ(only<progress::PhaseStarted>(ev).size(), 2u);  // verify, once per pass
    EXPECT_FALSE(fs::exists(game() / "game.base"));           // nothing written before the pass
    EXPECT_TRUE(logs.contains("qf_core::install", qf::log::Level::Info, "[ask] ChunkCorrupt { chunk: \"bb22bb22bb22\""));
    EXPECT_TRUE(logs.contains("qf_core::install", qf::log::Level::Info, "[ask] answered Retry"));
}

// Damage met while chunks are read for unpacking (the default road, and with
// the check off) ends as PackCorrupt with its Failed event, whatever the
// decoder or the check saw first.
TEST_F(Unpack, DamagedChunkReadForUnpackingEndsAsPackCorrupt) {
    namespace v = qf::source::verify;
    struct Case {
        std::string name;
        std::function<void(PackageSpec&)> spec;
        std::function<void(const qf::testkit::BuiltPackage&)> damage;
        ChunkVerification verification;
        std::string kind;  // which VerifyError
        std::string in_text;
    };
    const auto flip_magic = [](const std::string& id) {
        return [id](const qf::testkit::BuiltPackage& b) {
            ASSERT_TRUE(qf::testkit::flip_byte(b.chunk("game.base", id).file, 0));
        };
    };
    const std::vector<Case> cases = {
        {"raw_recorded_digest_wrong", [](PackageSpec& p) { p.modules[0].chunks[1].sha256_override = std::string(64, 'a'); },
         nullptr, ChunkVerification::as_read(), "corrupt", "records sha256 aaaa"},
        {"raw_frame_damaged", nullptr, flip_magic("bb22bb22bb22"), ChunkVerification::as_read(), "corrupt",
         "chunk bb22bb22bb22 of module game.base is corrupt"},
        {"batch_piece_damaged", nullptr, flip_magic("dd44dd44dd44"), ChunkVerification::as_read(), "corrupt",
         "chunk dd44dd44dd44"},
        {"tar_frame_damaged", nullptr, flip_magic("aa11aa11aa11"), ChunkVerification::as_read(), "corrupt",
         "chunk aa11aa11aa11"},
        {"tar_cut_short", nullptr,
         [](const qf::testkit::BuiltPackage& b) {
             ASSERT_TRUE(qf::testkit::cut_short(b.chunk("game.base", "aa11aa11aa11").file, 9));
         },
         ChunkVerification::as_read(), "corrupt", "chunk aa11aa11aa11"},
        {"damaged_with_the_check_off", nullptr, flip_magic("bb22bb22bb22"), ChunkVerification::off(), "corrupt",
         "stored bytes hash to"},
        {"tar_lacks_a_mapped_file",
         [](PackageSpec& p) {
             p.modules[0].files.push_back(
                 FileSpec{"game.base/data/gone.txt", {"aa11aa11aa11"}, "stream", std::nullopt, std::nullopt});
         },
         nullptr, ChunkVerification::as_read(), "incomplete", "holds no game.base/data/gone.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::TempDir here{"qf-damage"};
        spec = mixed_package();
        if (c.spec) c.spec(spec);
        auto b = qf::testkit::build_package(spec, here.path() / "pkg");
        ASSERT_TRUE(b);
        if (c.damage) c.damage(*b);
        auto opened = ModularRun::open(b->head);
        ASSERT_TRUE(opened);
        Wrapped src(*opened);
        Events ev;
        auto p = pipeline(c.verification);
        auto r = p.verify_then_unpack(src, here.path() / "game", "game", {}, false, &ev.tx, nullptr);
        ASSERT_FALSE(r);
        const auto* pc = r.error().get<qf::core::CoreError::PackCorrupt>();
        ASSERT_NE(pc, nullptr) << r.error().debug();
        if (c.kind == "corrupt") {
            EXPECT_NE(pc->error.get<v::ChunkCorrupt>(), nullptr) << pc->error.debug();
        } else {
            EXPECT_NE(pc->error.get<v::ChunkIncomplete>(), nullptr) << pc->error.debug();
        }
        EXPECT_NE(r.error().to_string().find(c.in_text), std::string::npos) << r.error().to_string();
        const auto failed = only<progress::Failed>(ev.drain());
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].code, "PACK_CORRUPT");
        EXPECT_EQ(failed[0].message, r.error().to_string());
    }
}

TEST_F(Unpack, DamagedChunkOnTheDefaultRoadAsksAndARetryUnpacksAgain) {
    auto& m = spec.modules[0];
    m.chunks[1].sha256_override = std::string(64, 'b');
    Wrapped src(open());
    auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}, answer::Abort{}});
    auto p = pipeline().with_asker(asker);
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<qf::core::CoreError::PackCorrupt>()) << r.error().debug();
    ASSERT_EQ(asker->asked.size(), 2u);
    const auto& q = std::get<question::ChunkCorrupt>(asker->asked[0]);
    EXPECT_EQ(q.chunk, "bb22bb22bb22");
    EXPECT_EQ(q.expected, std::string(64, 'b'));
    EXPECT_EQ(q.actual.size(), 64u);
    EXPECT_EQ(src.extracts.load(), 1) << "the tar chunk is in the ledger after the first pass";
    EXPECT_EQ(only<progress::Failed>(events.drain()).size(), 2u);
}

// The wizard's retry after a chunk download came damaged every time it was
// asked for: the damaged bytes were not kept, so the retry fetches the chunk
// anew from the (now good) share and the unpack goes on to the end.
// Builds the package with every chunk file on the server only and opens it
// streaming from there into `run`; the raw chunk's server path.
std::string stream_package(const qf::testkit::PackageSpec& spec, const fs::path& at, qf::testkit::FileServer& server,
                           std::optional<ModularRun>& run, std::map<std::string, std::string>* served = nullptr) {
    server.accept_token("tok");
    auto b = qf::testkit::build_package(spec, at);
    EXPECT_TRUE(b) << b.error().to_string();
    if (!b) return {};
    std::string served_raw;
    for (const auto& c : spec.modules[0].chunks) {
        const fs::path file = b->chunk("game.base", c.id).file;
        const std::string path = "/public/Game/" + fs::relative(file, b->root).generic_string();
        server.put_file(path, *qf::testkit::read_file(file));
        fs::remove(file);
        if (served) (*served)[c.id] = path;
        if (c.id == "bb22bb22bb22") served_raw = path;
    }
    auto opened = ModularRun::open(b->head);
    EXPECT_TRUE(opened) << opened.error().to_string();
    if (!opened) return {};
    run.emplace(std::move(*opened));
    run->with_delivery(qf::source::fetched::Access::fresh(server.base_url(), "/public/Game", "tok",
                                                          qf::source::fetched::SourceKind::SftpgoStyle));
    return served_raw;
}

TEST_F(Unpack, ARetryAfterADamagedDownloadFetchesTheChunkAnew) {
    qf::testkit::FileServer server;
    const std::string served_raw = stream_package(spec, tmp.path() / "pkg", server, run);
    ASSERT_FALSE(served_raw.empty());
    // A prefetch takes one answer, the fetch on demand two: three damaged
    // answers fail the first ask whichever way the chunk was asked for.
    for (int i = 0; i < 3; ++i) server.push_fault(qf::testkit::Fault::flip(1000).for_path(served_raw));
    fs::create_directories(game());
    auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}, answer::Abort{}});
    auto p = pipeline().with_asker(asker);
    auto r = p.verify_then_unpack(*run, game(), "game", {}, false, &events.tx, nullptr);
    run->join_prefetches();
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(asker->asked.size(), 1u) << "the retry does not meet the same bytes again";
    EXPECT_EQ(std::get<question::ChunkCorrupt>(asker->asked[0]).chunk, "bb22bb22bb22");
    EXPECT_EQ(*qf::testkit::read_file(game() / "game.base/data/blob.bin"), noise(300000, 1));
    const auto chunk_file = run->chunk_path("bb22bb22bb22");
    ASSERT_TRUE(chunk_file);
    EXPECT_FALSE(fs::exists(*chunk_file)) << "used, then deleted";
}

// A raw file is decoded while its chunk downloads; when the download turns
// out damaged at its end, the file is written once more from a new download
// without a question, and its bytes are counted once.
TEST_F(Unpack, ARawFileWhoseDownloadCameDamagedIsWrittenAgainWithoutAQuestion) {
    qf::testkit::FileServer server;
    const std::string served_raw = stream_package(spec, tmp.path() / "pkg", server, run);
    ASSERT_FALSE(served_raw.empty());
    server.push_fault(qf::testkit::Fault::flip(1000).for_path(served_raw));
    fs::create_directories(game());
    auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Abort{}});
    auto p = pipeline().with_asker(asker);
    auto r = p.verify_then_unpack(*run, game(), "game", {}, false, &events.tx, nullptr);
    run->join_prefetches();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(asker->asked.empty());
    std::size_t fetched = 0;
    for (const auto& q : server.requests()) fetched += q.path_param == served_raw;
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(*qf::testkit::read_file(game() / "game.base/data/blob.bin"), noise(300000, 1));
    const auto bytes = only<progress::ByteProgress>(events.drain());
    ASSERT_FALSE(bytes.empty());
    for (const auto& e : bytes) EXPECT_LE(e.done, e.total);
    EXPECT_EQ(bytes.back().done, bytes.back().total);
}

// The bytes of the regular files below the folder, the installer's own
// folder (its ledger) left out: what `du --apparent-size` counts of the game.
std::uint64_t bytes_on_disk(const fs::path& folder) {
    std::uint64_t n = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".quenfax") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && !it->is_symlink()) n += it->file_size();
    }
    return n;
}

// A streamed install's bar counts what the install writes, once: its total
// is the game's bytes (a 601 MB game once ran to 1.2 GB, the downloads
// counted beside the unpack that follows them), and stopped while the
// share holds back its biggest file, the figure the stop question shows is
// no more than what stands on disk.
TEST_F(Unpack, AStreamedInstallCountsWhatItWritesOnceAndAStopsFigureIsWhatStands) {
    qf::testkit::FileServer server;
    std::map<std::string, std::string> served;
    ASSERT_FALSE(stream_package(spec, tmp.path() / "pkg", server, run, &served).empty());
    // The big file's chunk held back: the rest, under a third, is written.
    const std::string blob = served["bb22bb22bb22"];
    ASSERT_FALSE(blob.empty());
    server.push_fault(qf::testkit::Fault::pass().for_path(blob).held_for(4000));
    fs::create_directories(game());
    const std::uint64_t whole = 5 + 10 + 300000 + 70000 + 50000;  // a.txt, run.sh, blob.bin, big.pak
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // A clock that moves on at every look, so the meter reports each step.
    struct Stepping : qf::ManualClock {
        std::chrono::steady_clock::time_point now() override {
            advance(std::chrono::seconds(1));
            return ManualClock::now();
        }
    };
    auto p = pipeline().with_cancel(cancel).with_clock(std::make_shared<Stepping>());
    std::expected<void, qf::core::CoreError> r;
    std::thread worker([&] { r = p.verify_then_unpack(*run, game(), "game", {}, false, &events.tx, nullptr); });
    // Until the bar stands at all but the held file: the tar chunk (as its
    // stream) and the file of two pieces.
    constexpr std::uint64_t kRest = 10240 + 120000;
    std::optional<progress::ByteProgress> seen;
    while (!seen || seen->done < kRest) {
        auto got = events.rx.recv_for(std::chrono::milliseconds(20000));
        if (got.status != qf::RecvStatus::Value) break;
        if (const auto* b = std::get_if<progress::ByteProgress>(&*got.value)) seen = *b;
    }
    // A file of pieces is counted as its pieces are staged and stands once
    // they are all in: until it is placed.
    const fs::path big = game() / "game.base/data/big.pak";
    for (int i = 0; i < 200000 && !(fs::exists(big) && fs::file_size(big) == 120000); ++i) std::this_thread::yield();
    const std::uint64_t standing = bytes_on_disk(game());
    cancel->store(true);
    worker.join();
    run->join_prefetches();
    ASSERT_TRUE(seen) << "the bar never moved";
    // The tar chunk counts as its stream: its headers and end blocks too.
    constexpr std::uint64_t kTarFrame = 10240 - 15;
    EXPECT_GE(seen->total, whole);
    EXPECT_LE(seen->total, whole + kTarFrame) << "the bar's total is not what the install writes";
    EXPECT_LE(seen->done, standing + kTarFrame) << "the stop's figure says more than stands on disk";
    EXPECT_LT(standing, whole / 2) << "the stop came after the held file";
}

TEST_F(Unpack, UpFrontPassAnnouncesVerifyAndCountsEveryChunk) {
    Wrapped src(open());
    auto p = pipeline(ChunkVerification::all_first());
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    auto ev = events.drain();
    ASSERT_EQ(only<progress::PhaseStarted>(ev).size(), 1u);
    EXPECT_EQ(only<progress::PhaseStarted>(ev)[0].phase, InstallPhase::Verify);
    const auto n = notes(ev);
    EXPECT_EQ(n.front().rfind("Checking the archives: 4 chunk(s), ", 0), 0u);
    EXPECT_NE(std::find(n.begin(), n.end(), "All 4 chunk(s) matched their recorded digests"), n.end());
    EXPECT_NE(std::find(n.begin(), n.end(), "chunk aa11aa11 checked · 1/4"), n.end());
    const auto bytes = only<progress::ByteProgress>(ev);
    EXPECT_EQ(bytes.back().done, bytes.back().total);
}

TEST_F(Unpack, FullDiskAsksWithTheFiguresAndEndsByTheAnswer) {
    Wrapped src(open());
    src.fail = [](const ChunkId& id) -> std::optional<qf::IoError> {
        if (id == "bb22bb22bb22") return qf::IoError::from_errno(ENOSPC);
        return std::nullopt;
    };
    const std::uint64_t total = 300000u + 70000u + 50000u + run->archive_map().chunks.at("aa11aa11aa11").size_decompressed;
    {
        auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Retry{}, answer::Alternative{}});
        auto p = pipeline().with_asker(asker);
        auto r = p.verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<qf::core::CoreError::PickAnotherMedium>()) << r.error().debug();
        ASSERT_EQ(asker->asked.size(), 2u);
        const auto& q = std::get<question::OutOfSpace>(asker->asked[0]);
        EXPECT_EQ(q.path, game());
        EXPECT_GT(q.free, 0u);
        // The tar chunk and the batch file (before blob.bin in path order) are
        // counted; blob.bin, left to write, in whole blocks.
        EXPECT_EQ(q.needed, (300000u + 4095) / 4096 * 4096);
        EXPECT_LE(std::get<question::OutOfSpace>(asker->asked[1]).needed, total);
    }
    {
        auto p = pipeline();  // no asker: the disk-space error, not a cancel
        auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ASSERT_FALSE(r);
        const std::string text = r.error().to_string();
        EXPECT_TRUE(text.starts_with("not enough disk space to unpack: need 296.0 KB, have ")) << text;
        EXPECT_TRUE(text.ends_with(" at " + game().string())) << text;
    }
    {
        auto asker = std::make_shared<Answers>(std::vector<Resolution>{answer::Use{""}});
        auto p = pipeline().with_asker(asker);
        auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        EXPECT_TRUE(!r && r.error().is<qf::core::CoreError::Cancelled>());
    }
}

TEST_F(Unpack, InterruptedReadsAndTheCancelFlagEndAsCancelled) {
    Wrapped src(open());
    src.fail = [](const ChunkId&) -> std::optional<qf::IoError> { return qf::IoError::from_errno(EINTR); };
    auto p = pipeline();
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<qf::core::CoreError::Cancelled>()) << r.error().debug();

    src.fail = nullptr;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto q = pipeline().with_cancel(flag);
    auto c = q.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
    EXPECT_TRUE(!c && c.error().is<qf::core::CoreError::Cancelled>());
}

TEST_F(Unpack, AStoppedRunResumesFromTheLedger) {
    Wrapped src(open());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    src.after = [&](const ChunkId&) { flag->store(true); };  // stop after the first finished unit
    {
        auto p = pipeline().with_cancel(flag);
        auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<qf::core::CoreError::Cancelled>());
    }
    auto stored = qf::core::resume::Ledger::read(game());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->done, std::set<std::string>{"aa11aa11aa11"});

    src.after = nullptr;
    flag->store(false);
    qf::log::CaptureSink logs;
    auto p = pipeline().with_cancel(flag);
    auto r = p.verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(logs.contains("qf_core::install", qf::log::Level::Info, "[resume] continuing: 1 entr(ies), "));
    auto ev = events.drain();
    const auto n = notes(ev);
    EXPECT_TRUE(n.front().starts_with("carrying on: ")) << n.front();
    EXPECT_NE(std::find(n.begin(), n.end(), "chunk aa11aa11 · already unpacked"), n.end());
    EXPECT_EQ(src.extracts.load(), 1);  // not extracted again
    const auto bytes = only<progress::ByteProgress>(ev);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back().done, bytes.back().total);
    EXPECT_EQ(*qf::testkit::read_file(game() / "game.base/data/blob.bin"), noise(300000, 1));

    // A ledger of another package is replaced.
    qf::core::resume::Ledger::fresh(game(), "game", "another", 1).save();
    qf::log::CaptureSink logs2;
    auto again = pipeline().verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
    ASSERT_TRUE(again);
    EXPECT_TRUE(logs2.contains("qf_core::install", qf::log::Level::Info,
                               "[resume] a ledger is here but describes another package"));
    EXPECT_EQ(qf::core::resume::Ledger::read(game())->package, qf::core::resume::package_digest(run->chunk_ids()));

    // The ledger the recipe step starts (this game, no package digest yet)
    // is taken over silently; one of another game is still named.
    struct Case {
        std::string game;
        bool named;
    };
    for (const Case& c : {Case{"game", false}, Case{"other", true}}) {
        qf::core::resume::Ledger::fresh(game(), c.game, "", 0).save();
        qf::log::CaptureSink logs3;
        ASSERT_TRUE(pipeline().verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr));
        EXPECT_EQ(logs3.contains("qf_core::install", qf::log::Level::Info,
                                 "[resume] a ledger is here but describes another package"),
                  c.named)
            << c.game;
        EXPECT_FALSE(logs3.contains("qf_core::install", qf::log::Level::Info, "[resume] continuing")) << c.game;
        EXPECT_EQ(qf::core::resume::Ledger::read(game())->package,
                  qf::core::resume::package_digest(run->chunk_ids()));
    }
}

// ---- skip plan ------------------------------------------------------------------

TEST(SkipPlanTable, PresenceNeedsEveryChunkAPlainFileNoOperationAndNoEarlierOwner) {
    qf::TempDir tmp{"qf-skip"};
    const fs::path root = tmp.path();
    fs::create_directories(root / "dir.pak");
    qf::testkit::write_file(root / "f.pak", "x");
    qf::testkit::write_file(root / "op.pak", "x");
    const std::set<std::string> installed{"c1", "c2"};
    const std::set<fs::path> touched{root / "op.pak"};
    SkipPlan plan{&installed, [&](std::string_view p) -> std::optional<fs::path> {
                      auto slash = p.find('/');
                      if (slash == std::string_view::npos) return std::nullopt;
                      return root / std::string(p.substr(slash + 1));
                  },
                  &touched};
    const SkipPlan::Owners none;
    const SkipPlan::Owners earlier{{root / "f.pak", 0}};
    const SkipPlan::Owners later{{root / "f.pak", 3}};
    struct Case {
        const char* path;
        std::vector<std::string> chunks;
        const SkipPlan::Owners* owners;
        std::size_t index;
        bool present;
    } cases[] = {
        {"m/f.pak", {"c1", "c2"}, &none, 1, true},
        {"m/f.pak", {"c1", "c3"}, &none, 1, false},   // a chunk not installed
        {"m/f.pak", {}, &none, 1, false},             // no chunk at all
        {"m/gone.pak", {"c1"}, &none, 1, false},      // missing on disk
        {"m/dir.pak", {"c1"}, &none, 1, false},       // a folder in its place
        {"m/op.pak", {"c1"}, &none, 1, false},        // an operation's target
        {"f.pak", {"c1"}, &none, 1, false},           // no placement
        {"m/f.pak", {"c1"}, &earlier, 1, false},      // an earlier module writes it
        {"m/f.pak", {"c1"}, &later, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan.file_present(c.path, c.chunks, *c.owners, c.index), c.present) << c.path;
}

TEST_F(Unpack, SkipPlanLeavesInstalledFilesAndRewritesWhatAnEarlierModuleOverwrites) {
    // Two modules: the second's tar file lies where the first one writes too.
    spec.expected = {"game.base", "game.extra"};
    ModuleSpec extra;
    extra.id = "game.extra";
    extra.type = "patch";
    ChunkSpec t;
    t.id = "ee55ee55ee55";
    t.entries = {TarEntry::file("game.extra/data/blob.bin", "from extra")};
    extra.chunks = {t};
    spec.modules.push_back(extra);
    Wrapped src(open());

    const std::set<std::string> installed{"aa11aa11aa11", "cc33cc33cc33", "dd44dd44dd44", "ee55ee55ee55"};
    const std::set<fs::path> touched;
    SkipPlan plan{&installed, [&](std::string_view p) -> std::optional<fs::path> {
                      auto slash = p.find('/');
                      if (slash == std::string_view::npos) return std::nullopt;
                      return game() / "flat" / std::string(p.substr(slash + 1));
                  },
                  &touched};
    // What an earlier install left in the flattened place.
    qf::testkit::write_file(game() / "flat/bin/run.sh", "old");
    qf::testkit::write_file(game() / "flat/data/a.txt", "old");
    qf::testkit::write_file(game() / "flat/data/big.pak", "old");
    qf::testkit::write_file(game() / "flat/data/blob.bin", "old");

    auto p = pipeline();
    auto r = p.verify_then_unpack(src, game(), "game", {"game.base", "game.extra"}, false, &events.tx, &plan);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto n = notes(events.drain());
    EXPECT_NE(std::find(n.begin(), n.end(), "chunk aa11aa11 · already installed"), n.end());
    EXPECT_NE(std::find(n.begin(), n.end(), "big.pak · already installed"), n.end());
    // blob.bin's raw chunk is not installed, so module 0 rewrites it; the
    // later module's tar holding the same place is unpacked again too.
    EXPECT_TRUE(fs::exists(game() / "game.base/data/blob.bin"));
    EXPECT_TRUE(fs::exists(game() / "game.extra/data/blob.bin"));
    EXPECT_FALSE(fs::exists(game() / "game.base/data/a.txt"));
}

// ---- meter and tally ---------------------------------------------------------------

TEST(ByteMeter, SendsAtMostEveryHundredMillisecondsAndNeverFallsBack) {
    Events events;
    auto clock = std::make_shared<qf::ManualClock>();
    auto tally = std::make_shared<Tally>(&events.tx, std::map<std::string, std::uint64_t>{{"c", 100}}, 1000);
    ByteMeter meter(tally, &events.tx, clock);
    meter.add(10);
    clock->advance(50ms);
    meter.add(10);
    EXPECT_TRUE(events.drain().empty());  // within the first 100 ms
    clock->advance(100ms);
    meter.add(5);
    clock->advance(150ms);
    meter.add(5);
    clock->advance(50ms);
    meter.add(5);
    auto ev = only<progress::ByteProgress>(events.drain());
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], (progress::ByteProgress{25, 1000}));
    EXPECT_EQ(ev[1], (progress::ByteProgress{30, 1000}));

    tally->credit("c", UINT64_MAX);
    tally->credit("c", 10);  // already in full
    tally->credit("nope", 50);
    ev = only<progress::ByteProgress>(events.drain());
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].done, 135u);
    EXPECT_EQ(tally->downloaded(), 100u);

    meter.rewind();
    ev = only<progress::ByteProgress>(events.drain());
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].done, 100u);  // the downloads only
    meter.report_now();
    EXPECT_EQ(only<progress::ByteProgress>(events.drain()).size(), 1u);  // even without growth
}

TEST(Tally, DownloadListenerCreditsProportionallyByChunkStem) {
    auto tally = std::make_shared<Tally>(nullptr, std::map<std::string, std::uint64_t>{{"abc", 1000}, {"zero", 0}}, 5000);
    tally->on_download("/x/abc.zst", 10, 0);  // expected 0: ignored
    EXPECT_EQ(tally->downloaded(), 0u);
    tally->on_download("/x/abc.zst", 250, 1000);
    EXPECT_EQ(tally->downloaded(), 250u);
    tally->on_download("/x/other.zst", 999, 1000);
    EXPECT_EQ(tally->downloaded(), 250u);
    tally->on_download("/x/abc.часть", 5000, 1000);  // more than expected: exactly the weight
    EXPECT_EQ(tally->downloaded(), 1000u);
    EXPECT_TRUE(tally->weights().size() == 1u);
}

TEST(StepNote, PicksTheLanguageAndNeedsAChannel) {
    Events events;
    step_note(&events.tx, true, "ru", "en");
    step_note(&events.tx, false, "ru", "en");
    step_note(nullptr, true, "ru", "en");
    EXPECT_EQ(notes(events.drain()), (std::vector<std::string>{"ru", "en"}));
}

// ---- many units at once ------------------------------------------------------------

namespace {

// One module of 30 tar chunks of three files each and 30 raw files, in
// alternating path order, so that more units run at once than there are
// workers.
PackageSpec many_units() {
    std::vector<ChunkSpec> chunks;
    std::vector<FileSpec> files;
    for (int i = 0; i < 30; ++i) {
        ChunkSpec t;
        t.id = fmt::format("{:02x}aa{:08x}", i, i);
        for (int k = 0; k < 3; ++k)
            t.entries.push_back(TarEntry::file(fmt::format("game.base/d{:02}/t{}", i, k), noise(20000 + k, 100 + i)));
        ChunkSpec r;
        r.id = fmt::format("{:02x}bb{:08x}", i, i);
        r.container = Container::Raw;
        r.raw = noise(150000, 200 + i);
        chunks.push_back(t);
        chunks.push_back(r);
        files.push_back(FileSpec{fmt::format("game.base/d{:02}/u.bin", i), {r.id}, "stream", std::nullopt, 0600});
    }
    return one_module(std::move(chunks), std::move(files));
}

// The ledger's keys in the map's path order: tar chunks by their first file.
std::vector<std::string> units_in_order(const qf::source::ArchiveMap& map) {
    std::vector<std::string> out;
    std::set<std::string> met;
    for (const auto& [path, entry] : map.files) {
        const auto& c = entry.chunks.front();
        if (map.chunks.at(c).container == qf::selfextract::header::ChunkContainer::Tar) {
            if (met.insert(c).second) out.push_back(c);
        } else {
            out.push_back(path);
        }
    }
    return out;
}

}  // namespace

TEST_F(Unpack, ManyUnitsKeepTheirOrderTotalsAndLedger) {
    spec = many_units();
    Wrapped src(open());
    auto r = pipeline().verify_then_unpack(src, game(), "game", {}, false, &events.tx, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(*qf::testkit::read_file(game() / fmt::format("game.base/d{:02}/t2", i)), noise(20002, 100 + i));
        EXPECT_EQ(*qf::testkit::read_file(game() / fmt::format("game.base/d{:02}/u.bin", i)), noise(150000, 200 + i));
        struct stat st {};
        ASSERT_EQ(::stat((game() / fmt::format("game.base/d{:02}/u.bin", i)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const auto order = units_in_order(run->archive_map());
    auto ev = events.drain();
    const auto started = only<progress::ChunkStarted>(ev);
    ASSERT_EQ(started.size(), 60u);
    std::size_t k = 0;
    for (const auto& [path, entry] : run->archive_map().files) {
        if (k < started.size() && started[k].chunk == entry.chunks.front()) ++k;
    }
    EXPECT_EQ(k, 60u) << "ChunkStarted follows the path order";
    const auto bytes = only<progress::ByteProgress>(ev);
    ASSERT_FALSE(bytes.empty());
    for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_GE(bytes[i].done, bytes[i - 1].done);
    EXPECT_EQ(bytes.back().done, bytes.back().total);
    auto ledger = qf::core::resume::Ledger::read(game());
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->done, std::set<std::string>(order.begin(), order.end()));
}

// A stop in the middle, by cancel or by a failing unit, leaves in the ledger
// exactly the units before some point in path order, however many others
// were written at the same time; the next run writes the rest.
TEST_F(Unpack, ManyUnitsStoppedMidwayLeaveALedgerPrefixAndResume) {
    spec = many_units();
    Wrapped src(open());
    const auto order = units_in_order(run->archive_map());
    struct Case {
        std::string name;
        bool cancel;  // else the 26th unit (a raw file) fails with a full disk
    };
    for (const Case& c : {Case{"cancel", true}, Case{"full disk", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game());
        fs::create_directories(game());
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::atomic<int> finished{0};
        const std::string failing = run->archive_map().files.at(order[25]).chunks.front();
        if (c.cancel) {
            src.after = [&](const ChunkId&) {
                if (++finished == 12) flag->store(true);
            };
            src.fail = nullptr;
        } else {
            src.after = nullptr;
            src.fail = [&](const ChunkId& id) -> std::optional<qf::IoError> {
                if (id == failing) return qf::IoError::from_errno(ENOSPC);
                return std::nullopt;
            };
        }
        auto p = pipeline().with_cancel(flag);
        auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ASSERT_FALSE(r);
        if (c.cancel) {
            EXPECT_TRUE(r.error().is<qf::core::CoreError::Cancelled>()) << r.error().debug();
        } else {
            EXPECT_NE(r.error().to_string().find("not enough disk space"), std::string::npos) << r.error().to_string();
        }
        auto stored = qf::core::resume::Ledger::read(game());
        ASSERT_TRUE(stored);
        std::size_t prefix = 0;
        while (prefix < order.size() && stored->done.contains(order[prefix])) ++prefix;
        EXPECT_EQ(stored->done.size(), prefix) << "only a prefix of the path order";
        if (c.cancel) {
            EXPECT_GE(prefix, 1u);
            EXPECT_LT(prefix, order.size());
        } else {
            EXPECT_EQ(prefix, 25u);
        }

        src.after = nullptr;
        src.fail = nullptr;
        flag->store(false);
        Events again;
        auto q = pipeline().with_cancel(flag);
        auto r2 = q.verify_then_unpack(src, game(), "game", {}, false, &again.tx, nullptr);
        ASSERT_TRUE(r2) << r2.error().to_string();
        const auto n = notes(again.drain());
        EXPECT_EQ(std::count_if(n.begin(), n.end(),
                                [](const std::string& s) {
                                    return !s.starts_with("carrying on") &&
                                           (s.ends_with("already there") || s.ends_with("already unpacked"));
                                }),
                  static_cast<std::ptrdiff_t>(prefix));
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(*qf::testkit::read_file(game() / fmt::format("game.base/d{:02}/u.bin", i)), noise(150000, 200 + i));
        EXPECT_EQ(qf::core::resume::Ledger::read(game())->done.size(), order.size());
    }
}

namespace {

// One batch file of eight raw pieces of 0.5-1.2 MiB and a raw file beside it.
PackageSpec eight_pieces() {
    std::vector<ChunkSpec> chunks;
    std::string whole;
    std::vector<std::string> ids;
    for (int k = 0; k < 8; ++k) {
        ChunkSpec c;
        c.id = fmt::format("{:02x}cc{:08x}", k, k);
        c.container = Container::Raw;
        c.raw = k % 2 ? noise(500000 + 100000 * k, 300 + k) : std::string(600000 + 77777 * k, static_cast<char>('a' + k));
        whole += c.raw;
        ids.push_back(c.id);
        chunks.push_back(c);
    }
    ChunkSpec r;
    r.id = "ee55ee55ee55";
    r.container = Container::Raw;
    r.raw = noise(400000, 9);
    chunks.push_back(r);
    return one_module(std::move(chunks),
                      {FileSpec{"game.base/big.pak", ids, "batch", qf::testkit::sha256_hex(whole), 0640},
                       FileSpec{"game.base/side.bin", {r.id}, "stream", std::nullopt, std::nullopt}});
}

std::string eight_pieces_whole() {
    const PackageSpec p = eight_pieces();
    std::string whole;
    for (const auto& c : p.modules[0].chunks)
        if (c.id != "ee55ee55ee55") whole += c.raw;
    return whole;
}

}  // namespace

// The pieces of a batch file are written side by side at their offsets; the
// first piece is held back until all the others are on disk, so the digest
// has to take them from the file in order. The file comes out whole and
// checked; pieces out of order or a damaged piece are refused.
TEST_F(Unpack, BatchPiecesWrittenInParallelMakeTheSameFileAndDigest) {
    struct Case {
        std::string name;
        std::function<void(PackageSpec&)> change;
        std::string damaged;  // a piece whose stored bytes are damaged
        std::string error;    // empty: the install succeeds
    };
    const std::vector<Case> cases = {
        {"in order", nullptr, "", ""},
        {"two pieces swapped in the map",
         [](PackageSpec& p) { std::swap(p.modules[0].files[0].chunks[2], p.modules[0].files[0].chunks[5]); }, "",
         "unpack failed: batch file game.base/big.pak sha256 mismatch after reassembly: expected "},
        {"a piece damaged", nullptr, "05cc00000005", "chunk 05cc00000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::TempDir here{"qf-pieces"};
        spec = eight_pieces();
        if (c.change) c.change(spec);
        auto b = qf::testkit::build_package(spec, here.path() / "pkg");
        ASSERT_TRUE(b);
        if (!c.damaged.empty()) {
            ASSERT_TRUE(qf::testkit::flip_byte(b->chunk("game.base", c.damaged).file, 0));
        }
        auto opened = ModularRun::open(b->head);
        ASSERT_TRUE(opened);
        Wrapped src(*opened);
        const std::string first = spec.modules[0].files[0].chunks[0];
        std::mutex mu;
        std::condition_variable cv;
        int ended = 0;
        src.after = [&](const ChunkId& id) {
            std::lock_guard lk(mu);
            if (id != first) ++ended;
            cv.notify_all();
        };
        src.fail = [&](const ChunkId& id) -> std::optional<qf::IoError> {
            if (id == first && c.damaged.empty()) {
                std::unique_lock lk(mu);
                cv.wait_for(lk, 60s, [&] { return ended == 8; });  // seven pieces and the raw file
            }
            return std::nullopt;
        };
        const fs::path dest = here.path() / "game";
        fs::create_directories(dest);
        Events ev;
        auto p = pipeline();
        auto r = p.verify_then_unpack(src, dest, "game", {}, false, &ev.tx, nullptr);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_TRUE(*qf::testkit::read_file(dest / "game.base/big.pak") == eight_pieces_whole());
            EXPECT_EQ(*qf::testkit::read_file(dest / "game.base/side.bin"), noise(400000, 9));
            struct stat st {};
            ASSERT_EQ(::stat((dest / "game.base/big.pak").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            const auto n = notes(ev.drain());
            EXPECT_NE(std::find(n.begin(), n.end(), "chunk 00cc0000 · block 1/8 · big.pak"), n.end());
            EXPECT_NE(std::find(n.begin(), n.end(), "chunk 07cc0000 · block 8/8 · big.pak"), n.end());
            auto ledger = qf::core::resume::Ledger::read(dest);
            ASSERT_TRUE(ledger);
            EXPECT_EQ(ledger->done, (std::set<std::string>{"game.base/big.pak", "game.base/side.bin"}));
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
            EXPECT_FALSE(fs::exists(dest / "game.base/big.pak") &&
                         *qf::testkit::read_file(dest / "game.base/big.pak") == eight_pieces_whole());
            auto ledger = qf::core::resume::Ledger::read(dest);
            EXPECT_FALSE(ledger && ledger->done.contains("game.base/big.pak"));
        }
    }
}

// A package file that cannot be made or written ends the run with an error
// naming it: a batch file's piece written past the file size limit (EFBIG),
// the batch file or a raw file whose folder is a plain file in the way.
TEST_F(Unpack, AFileThatCannotBeMadeOrWrittenIsNamed) {
    struct Case {
        std::string name;
        std::string in_the_way;  // a plain file put where a folder must be
        std::string error;
    };
    ChunkSpec one;
    one.id = "ab12ab12ab12";
    one.container = Container::Raw;
    one.raw = noise(70000, 5);
    const std::vector<Case> cases = {
        {"a batch piece past the size limit", "", "could not write game.base/big.pak: File too large"},
        {"a batch file's folder is a file", "game.base", "could not create game.base/big.pak: "},
        {"a raw file's folder is a file", "game.base/d", "could not create game.base/d/one.bin: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.path());
        spec = c.in_the_way == "game.base/d"
                   ? one_module({one}, {FileSpec{"game.base/d/one.bin", {one.id}, "stream", std::nullopt, 0640}})
                   : eight_pieces();
        Wrapped src(open());
        if (!c.in_the_way.empty()) {
            fs::create_directories((game() / c.in_the_way).parent_path());
            std::ofstream(game() / c.in_the_way) << "not a folder";
        }
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.in_the_way.empty()) {
            struct rlimit limited = before;
            limited.rlim_cur = 4u << 20;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        auto r = pipeline().verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
}

// A raw or batch file waits for an earlier tar chunk that holds files right
// in one of the folders on its way, and only for such a chunk. The tar chunk
// is held open for a while; a file that must wait starts only after it.
TEST_F(Unpack, RawAndBatchFilesWaitForTheTarChunksOfTheirFolders) {
    struct Case {
        std::string name;
        std::vector<std::string> tar_files;  // paths in the tar chunk
        std::string file;                    // the raw (or batch) file
        bool batch;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"same folder", {"game.base/d/a.txt"}, "game.base/d/r.bin", false, true},
        {"the tar's folder further up", {"game.base/d/a.txt"}, "game.base/d/s/t/r.bin", false, true},
        {"a batch file in the same folder", {"game.base/d/a.txt"}, "game.base/d/r.pak", true, true},
        // Only the folder's own files count, also after a subfolder's files.
        {"after a subfolder of the tar", {"game.base/d/a/x.txt", "game.base/d/c.txt"}, "game.base/d/r.bin", false, true},
        {"the tar only in a subfolder", {"game.base/d/a/x.txt", "game.base/d/a/y/z.txt"}, "game.base/d/r.bin", false,
         false},
        {"another folder", {"game.base/d/a.txt"}, "game.base/e/r.bin", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.waits && std::thread::hardware_concurrency() < 2) continue;  // one worker: everything waits
        qf::TempDir here{"qf-folders"};
        ChunkSpec tar;
        tar.id = "aa11aa11aa11";
        for (const auto& f : c.tar_files) tar.entries.push_back(TarEntry::file(f, f));
        ChunkSpec raw;
        raw.id = "bb22bb22bb22";
        raw.container = Container::Raw;
        raw.raw = noise(1000, 3);
        const PackageSpec p = one_module(
            {tar, raw}, {c.batch ? FileSpec{c.file, {raw.id}, "batch", qf::testkit::sha256_hex(raw.raw), std::nullopt}
                                 : FileSpec{c.file, {raw.id}}});
        auto b = qf::testkit::build_package(p, here.path() / "pkg");
        ASSERT_TRUE(b);
        auto opened = ModularRun::open(b->head);
        ASSERT_TRUE(opened);
        Wrapped src(*opened);
        std::mutex mu;
        std::condition_variable cv;
        bool raw_started = false, tar_ended = false, started_after_tar = false;
        src.fail = [&](const ChunkId& id) -> std::optional<qf::IoError> {
            std::lock_guard lk(mu);
            if (id == raw.id) {
                raw_started = true;
                started_after_tar = tar_ended;
            }
            cv.notify_all();
            return std::nullopt;
        };
        src.after = [&](const ChunkId& id) {
            if (id != tar.id) return;
            std::unique_lock lk(mu);
            // Long enough for a file that did not wait to start meanwhile.
            cv.wait_for(lk, c.waits ? 200ms : 30s, [&] { return raw_started; });
            tar_ended = true;
        };
        const fs::path dest = here.path() / "game";
        fs::create_directories(dest);
        auto pipe = pipeline();
        auto r = pipe.verify_then_unpack(src, dest, "game", {}, false, nullptr, nullptr);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*qf::testkit::read_file(dest / c.file), raw.raw);
        ASSERT_TRUE(raw_started);
        EXPECT_EQ(started_after_tar, c.waits);
    }
}

// The checkpoint's flush runs while the units go on: the first flush is held
// until every unit has been written, and what that checkpoint saves lists
// only units written before its flush began; the others come with the next.
TEST_F(Unpack, UnitsGoOnDuringAFlushWhichSavesOnlyWhatCameBeforeIt) {
    spec = many_units();
    Wrapped src(open());
    const auto& map = run->archive_map();
    const auto order = units_in_order(map);
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> ended;  // chunks written
    src.after = [&](const ChunkId& id) {
        std::lock_guard lk(mu);
        ended.insert(id);
        cv.notify_all();
    };
    std::set<std::string> before_first;                 // chunks written when the first flush began
    std::optional<std::set<std::string>> saved_first;  // the ledger as the first checkpoint left it
    bool all_during_first = false;
    bool first_seen = false;
    auto ledger = qf::core::resume::Ledger::fresh(game(), "game", "pkg", 0, clock);
    // A checkpoint flushes the file system or syncs its units' files (on
    // several threads at once). The first call of either begins the first
    // checkpoint, which is held there until every unit is written; the first
    // call once the ledger file exists is the second's, and finds the file
    // as the first left it.
    auto seen = [&](std::unique_lock<std::mutex>& lk) {
        if (!saved_first)
            if (auto l = qf::core::resume::Ledger::read(game())) saved_first = l->done;
        if (std::exchange(first_seen, true)) return;
        before_first = ended;
        all_during_first = cv.wait_for(lk, 60s, [&] { return ended.size() == 60u; });
    };
    ledger.set_flush([&](const fs::path&) {
        std::unique_lock lk(mu);
        seen(lk);
        return 0;
    });
    ledger.set_sync_path([&](const fs::path&, const std::string&) {
        std::unique_lock lk(mu);
        seen(lk);
        return 0;
    });
    auto tally = std::make_shared<Tally>(nullptr, std::map<std::string, std::uint64_t>{}, 0);
    {
        ByteMeter meter(tally, nullptr, clock);
        auto r = unpack_v3(src, game(), meter, nullptr, {}, false, ledger, nullptr);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    EXPECT_TRUE(all_during_first) << "the units stopped while the first flush ran";
    ledger.checkpoint();
    ASSERT_TRUE(saved_first);
    EXPECT_FALSE(saved_first->empty());
    EXPECT_LT(saved_first->size(), order.size());
    for (const auto& key : *saved_first) {
        const std::string chunk = map.files.contains(key) ? map.files.at(key).chunks.front() : key;
        EXPECT_TRUE(before_first.contains(chunk)) << key << " was saved but written after its flush began";
    }
    auto back = qf::core::resume::Ledger::read(game());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done, std::set<std::string>(order.begin(), order.end()));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(*qf::testkit::read_file(game() / fmt::format("game.base/d{:02}/u.bin", i)), noise(150000, 200 + i));
}

// A tar chunk is named done only once what it wrote is durable: a chunk of
// a few entries has each file and folder it made synced (a link's folder in
// its place) and the folders down to the game folder before the ledger
// file names it; one of more entries than a checkpoint syncs has the file
// system flushed whole.
TEST_F(Unpack, ATarChunkIsNamedDoneOnlyAfterWhatItWroteIsSynced) {
    struct Case {
        std::string what;
        std::size_t extra_files;  // beside the chunk's four entries
        bool fetching;            // chunks are fetched beside the unpack
        bool whole;
    };
    const std::vector<Case> cases = {
        {"a few entries", 0, false, false},
        {"more than a checkpoint syncs", qf::core::resume::kCallerSyncLimit, false, true},
        {"as many, chunks being fetched", qf::core::resume::kCallerSyncLimit, true, false},
        {"more than a checkpoint syncs then", qf::core::resume::kFileSyncLimit, true, true},
    };
    const std::string tar_id = "aa11aa11aa11";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp.path() / "pkg");
        fs::remove_all(game());
        spec = mixed_package();
        auto& tar = spec.modules[0].chunks[0];
        tar.entries = {TarEntry::dir("game.base/bin"), TarEntry::file("game.base/bin/run.sh", "#!/bin/sh\n", 0755),
                       TarEntry::file("game.base/data/a.txt", "alpha"), TarEntry::symlink("game.base/data/link", "a.txt")};
        for (std::size_t i = 0; i < c.extra_files; ++i)
            tar.entries.push_back(TarEntry::file(fmt::format("game.base/many/{}.txt", i), "x"));
        Wrapped src(open());
        std::mutex mu;
        int whole = 0;
        std::vector<std::string> synced;
        std::vector<std::string> named_too_early;
        auto ledger = qf::core::resume::Ledger::fresh(game(), "game", "pkg", 0, clock);
        ledger.prefer_file_syncs(c.fetching);
        auto chunk_named = [&] {
            auto back = qf::core::resume::Ledger::read(game());
            return back && back->done.contains(tar_id);
        };
        const std::set<std::string> own = {"game.base/bin", "game.base/bin/run.sh", "game.base/data/a.txt"};
        ledger.set_flush([&](const fs::path&) {
            std::lock_guard lk(mu);
            if (++whole == 1 && chunk_named()) named_too_early.push_back("the file system");
            return 0;
        });
        ledger.set_sync_path([&](const fs::path& d, const std::string& rel) {
            std::lock_guard lk(mu);
            EXPECT_EQ(d, game());
            synced.push_back(rel);
            if (own.contains(rel) && chunk_named()) named_too_early.push_back(rel);
            return 0;
        });
        auto tally = std::make_shared<Tally>(nullptr, std::map<std::string, std::uint64_t>{}, 0);
        {
            ByteMeter meter(tally, nullptr, clock);
            auto r = unpack_v3(src, game(), meter, nullptr, {}, false, ledger, nullptr);
            ASSERT_TRUE(r) << r.error().to_string();
        }
        if (!c.whole) {
            EXPECT_TRUE(chunk_named()) << "named by the checkpoint in the background";
        }
        ledger.checkpoint();
        EXPECT_TRUE(chunk_named());
        std::lock_guard lk(mu);
        EXPECT_TRUE(named_too_early.empty()) << named_too_early.front();
        const std::set<std::string> all(synced.begin(), synced.end());
        for (const auto& path : own) EXPECT_EQ(all.contains(path), !c.whole) << path;
        if (!c.whole) {
            // The chunk's checkpoint came first: its entries and the
            // folders down to the game folder, each once.
            std::multiset<std::string> want = {"game.base/bin", "game.base/bin/run.sh", "game.base/data/a.txt",
                                               "game.base/data", "game.base", ""};
            for (std::size_t i = 0; i < c.extra_files; ++i) want.insert(fmt::format("game.base/many/{}.txt", i));
            if (c.extra_files > 0) want.insert("game.base/many");
            const std::multiset<std::string> first(synced.begin(),
                                                   synced.begin() + std::min<std::size_t>(synced.size(), want.size()));
            EXPECT_EQ(first, want);
        }
        EXPECT_FALSE(all.contains("game.base/data/link"));  // never opened
        EXPECT_EQ(whole > 0, c.whole);
        EXPECT_EQ(fs::read_symlink(game() / "game.base/data/link"), "a.txt");
    }
}

// A file a stopped run left behind is replaced by the new file once that
// is whole, whatever its old length: its path ends with exactly the new
// bytes, and another name the old file had keeps the old ones.
TEST_F(Unpack, FilesLeftBehindAreReplacedByTheNewFileWhole) {
    struct Case {
        std::string name;
        std::string old_bytes;
        bool linked;  // another name shares the file
    };
    const std::vector<Case> cases = {
        {"longer", noise(900000, 7), false},
        {"shorter", "stale", false},
        {"same length", std::string(300000, 'z'), false},
        {"empty", "", false},
        {"with another name", noise(900000, 8), true},
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"game.base/data/blob.bin", noise(300000, 1)},
        {"game.base/data/big.pak", std::string(70000, 'x') + noise(50000, 2)},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dest = tmp.path() / ("game-" + std::to_string(&c - cases.data()));
        std::map<std::string, ino_t> inodes;
        for (const auto& [rel, _] : files) {
            fs::create_directories((dest / rel).parent_path());
            ASSERT_TRUE(qf::testkit::write_file(dest / rel, c.old_bytes));
            if (c.linked) fs::create_hard_link(dest / rel, dest / (rel + ".other"));
            struct stat st {};
            ASSERT_EQ(::stat((dest / rel).c_str(), &st), 0);
            inodes[rel] = st.st_ino;
        }
        Wrapped src(*run);
        auto p = pipeline();
        auto r = p.verify_then_unpack(src, dest, "game", {}, false, nullptr, nullptr);
        ASSERT_TRUE(r) << r.error().to_string();
        for (const auto& [rel, bytes] : files) {
            SCOPED_TRACE(rel);
            EXPECT_TRUE(*qf::testkit::read_file(dest / rel) == bytes);
            struct stat st {};
            ASSERT_EQ(::stat((dest / rel).c_str(), &st), 0);
            EXPECT_NE(st.st_ino, inodes[rel]) << "the old file was written over in place";
            EXPECT_EQ(st.st_nlink, 1u);
            if (c.linked) {
                EXPECT_TRUE(*qf::testkit::read_file(dest / (rel + ".other")) == c.old_bytes);
            }
        }
    }
}

// A large raw file is written behind its decoder (on a thread of its own):
// it comes out whole and with its mode, and the file's failed write (here
// the file size limit, which makes a write past it fail with EFBIG) fails
// its unit, after which nothing of it is counted as done.
TEST_F(Unpack, ALargeFileWrittenBehindItsDecoderIsWholeAndItsFailedWriteFailsIt) {
    const std::string bytes = noise(9u << 20, 41) + std::string(13u << 20, 'q') + noise(777777, 42);
    ChunkSpec big;
    big.id = "ff66ff66ff66";
    big.container = Container::Raw;
    big.raw = bytes;
    spec = one_module({big}, {FileSpec{"game.base/data/huge.bin", {big.id}, "stream", std::nullopt, 0600}});
    Wrapped src(open());
    {
        auto p = pipeline();
        auto r = p.verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_TRUE(*qf::testkit::read_file(game() / "game.base/data/huge.bin") == bytes);
        struct stat st {};
        ASSERT_EQ(::stat((game() / "game.base/data/huge.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    const fs::path dest = tmp.path() / "limited";
    fs::create_directories(dest);
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 4u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto p = pipeline();
    auto r = p.verify_then_unpack(src, dest, "game", {}, false, nullptr, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    auto ledger = qf::core::resume::Ledger::read(dest);
    if (ledger) {
        EXPECT_FALSE(ledger->done.contains("game.base/data/huge.bin"));
    }
    // Nothing of the failed file reaches its path, and its staged bytes go.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "game.base/data/huge.bin")));
    EXPECT_FALSE(fs::exists(dest / ".quenfax/unpack"));
    EXPECT_NE(r.error().to_string().find("File too large"), std::string::npos) << r.error().to_string();
}

namespace {

// Raw files from 16 MiB on are written behind their decoder; every 4 KiB
// of these says which file and where, so a block lost, written twice or
// out of place shows.
std::string labelled(int file, std::size_t n) {
    std::string s;
    s.reserve(n + 4096);
    for (std::size_t at = 0; at < n; at += 4096) {
        std::string line = fmt::format("file {} at {:010}\n", file, at);
        line.resize(4096, static_cast<char>('a' + (at / 4096) % 26));
        s += line;
    }
    s.resize(n);
    return s;
}

std::size_t large_size(int k) { return (17u << 20) + 123457u * static_cast<unsigned>(k); }
std::string large_path(int k) { return fmt::format("game.base/data/large{}.bin", k); }

PackageSpec large_files(int n) {
    std::vector<ChunkSpec> chunks;
    std::vector<FileSpec> files;
    for (int k = 0; k < n; ++k) {
        ChunkSpec c;
        c.id = fmt::format("{:02x}ab{:08x}", k, k);
        c.container = Container::Raw;
        c.raw = labelled(k, large_size(k));
        files.push_back(FileSpec{large_path(k), {c.id}, "stream", std::nullopt, 0640});
        chunks.push_back(std::move(c));
    }
    return one_module(std::move(chunks), std::move(files));
}

constexpr std::size_t kBlock = 256u << 10;  // the decoder's block

// Sets the write-behind budget of the unpacks to come and keeps what was
// left of it when the last one ended.
class WriteBehindBudget : public Unpack {
protected:
    std::optional<std::size_t> left;

    // An empty game folder, and `bytes` for the write-behind buffers.
    void budget(std::size_t bytes, std::function<void()> before_write = {}) {
        fs::remove_all(game());
        fs::create_directories(game());
        left.reset();
        write_behind_probe_for_tests(WriteBehindProbe{bytes, std::move(before_write), [this](std::size_t l) { left = l; }});
    }
    void TearDown() override { write_behind_probe_for_tests(std::nullopt); }
};

}  // namespace

// Large files decoded side by side share one budget for their write-behind
// buffers: with none to be had every block is written on its decoder; with
// one block's worth one file at a time has a buffer, waits for it to come
// back, and the others write their own; with more they hand their blocks
// over. Every way the files come out whole, and every buffer is paid back.
TEST_F(WriteBehindBudget, LargeFilesSideBySideComeOutWholeWhateverTheBudget) {
    spec = large_files(3);
    Wrapped src(open());
    struct Case {
        std::string name;
        std::size_t bytes;
    };
    for (const Case& c : {Case{"none", 0}, Case{"one block's worth", kBlock}, Case{"as built in", 2u << 20}}) {
        SCOPED_TRACE(c.name);
        budget(c.bytes);
        auto r = pipeline().verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ASSERT_TRUE(r) << r.error().to_string();
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(large_path(k));
            const auto got = qf::testkit::read_file(game() / large_path(k));
            ASSERT_TRUE(got);
            EXPECT_TRUE(*got == labelled(k, large_size(k))) << got->size() << " bytes";
            struct stat st {};
            ASSERT_EQ(::stat((game() / large_path(k)).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        auto ledger = qf::core::resume::Ledger::read(game());
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->done, (std::set<std::string>{large_path(0), large_path(1), large_path(2)}));
        EXPECT_EQ(left, c.bytes);
    }
}

// A write that fails (past the file size limit, EFBIG) ends the run with an
// error naming the file, whether the block was handed over to the writer's
// thread or written on its decoder; nothing of the file is counted and
// every buffer is paid back.
TEST_F(WriteBehindBudget, AFailedWriteEndsTheRunNamingTheFileAndPaysTheBuffersBack) {
    spec = large_files(1);
    Wrapped src(open());
    struct Case {
        std::string name;
        std::size_t bytes;
    };
    for (const Case& c : {Case{"handed over", 2u << 20}, Case{"handed over, its decoder waiting for the one buffer", kBlock},
                          Case{"on its decoder", 0}}) {
        SCOPED_TRACE(c.name);
        budget(c.bytes);
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        limited.rlim_cur = 4u << 20;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto r = pipeline().verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find("could not write " + large_path(0) + ": File too large"), std::string::npos)
            << r.error().to_string();
        if (auto ledger = qf::core::resume::Ledger::read(game())) {
            EXPECT_FALSE(ledger->done.contains(large_path(0)));
        }
        // The failed file was staged on its own: nothing of it stands at its path.
        EXPECT_FALSE(fs::exists(fs::symlink_status(game() / large_path(0))));
        EXPECT_EQ(left, c.bytes);
    }
}

// A cancel while blocks are handed over and none written (the writer is
// held before its first write until the cancel comes) ends the run as
// cancelled: the decoder stops at its next block, the blocks still handed
// over are written or dropped, nothing of the file is counted and every
// buffer is paid back.
TEST_F(WriteBehindBudget, ACancelWhileBlocksAreHandedOverEndsTheRun) {
    spec = large_files(1);
    Wrapped src(open());
    struct Case {
        std::string name;
        std::size_t bytes;
        int cancel_at;  // the decoded block before which the cancel comes
    };
    for (const Case& c : {Case{"four blocks handed over", 2u << 20, 5}, Case{"the one block handed over", kBlock, 2}}) {
        SCOPED_TRACE(c.name);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::mutex mu;
        std::condition_variable cancelled;
        std::atomic<int> blocks{0};
        std::atomic<bool> held_too_long{false};
        std::atomic<int> writes{0};
        budget(c.bytes, [&] {
            ++writes;
            std::unique_lock lk(mu);
            if (!cancelled.wait_for(lk, 20s, [&] { return flag->load(); })) held_too_long = true;
        });
        src.each_block = [&](const ChunkId&) {
            if (++blocks == c.cancel_at) {
                {
                    std::lock_guard lk(mu);
                    flag->store(true);
                }
                cancelled.notify_all();
            }
        };
        auto r = pipeline().with_cancel(flag).verify_then_unpack(src, game(), "game", {}, false, nullptr, nullptr);
        src.each_block = nullptr;
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<qf::core::CoreError::Cancelled>()) << r.error().debug();
        EXPECT_FALSE(held_too_long.load()) << "the writer was held until the cancel";
        EXPECT_EQ(blocks.load(), c.cancel_at) << "the decoder stops at the next block";
        EXPECT_LE(writes.load(), c.cancel_at - 1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(game() / large_path(0))));
        if (auto ledger = qf::core::resume::Ledger::read(game())) {
            EXPECT_FALSE(ledger->done.contains(large_path(0)));
        }
        EXPECT_EQ(left, c.bytes);
    }
}

// An update stopped while the second of its three tar chunks unpacks, the
// stop keeping what was written or deleting it: every file of the release
// standing in the folder keeps its bytes and mode, since nothing of the new
// one reaches its place before the whole unpack is checked; a delete-stop
// takes the module's folder, a keep-stop leaves the checked chunks there
// for the next run.
TEST(UpdateStopped, WhileTheSecondOfThreeChunksUnpacksTheReleaseStandsWhole) {
    for (const bool del : {false, true}) {
        SCOPED_TRACE(del ? "stopped, deleting" : "stopped, keeping");
        qf::TempDir tmp{"qf-update-stop"};
        std::vector<ChunkSpec> chunks;
        std::map<std::string, std::string> old_files;
        for (int c = 0; c < 3; ++c) {
            ChunkSpec chunk;
            chunk.id = fmt::format("new{}new{}new{}", c, c, c);
            for (int f = 0; f < 4; ++f) {
                const std::string rel = fmt::format("data/c{}/f{}.bin", c, f);
                chunk.entries.push_back(TarEntry::file("game.base/" + rel, noise(4096, 10 * c + f + 1), 0755));
                old_files[rel] = noise(4096, 100 + 10 * c + f);
            }
            chunks.push_back(std::move(chunk));
        }
        auto built = qf::testkit::build_package(one_module(chunks, {}), tmp.path() / "pkg");
        ASSERT_TRUE(built) << built.error().to_string();
        auto opened = ModularRun::open(built->head);
        ASSERT_TRUE(opened) << opened.error().debug();
        Wrapped src(*opened);

        // The release before: each file at its place, mode 0640.
        const fs::path game = tmp.path() / "game";
        for (const auto& [rel, bytes] : old_files) {
            qf::testkit::write_file(game / rel, bytes);
            fs::permissions(game / rel, fs::perms(0640));
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        src.before = [&](const ChunkId& id) {
            if (id == chunks[1].id) cancel->store(true);
        };
        InstallTarget target;
        target.install_dir = game;
        target.lang = "en";
        target.modules = {"game.base"};
        target.installed_chunks = {"old0old0old0", "old1old1old1", "old2old2old2"};
        GameInfo info;
        info.id = "game";
        info.name = "Game";
        auto pipeline = InstallPipeline::empty()
                            .with_chunk_verification(ChunkVerification::as_read())
                            .with_clock(std::make_shared<qf::ManualClock>())
                            .with_cancel(cancel)
                            .with_delete_on_cancel(std::make_shared<std::atomic<bool>>(del));
        auto r = pipeline.run(src, info, target, nullptr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<qf::core::CoreError::Cancelled>()) << r.error().debug();
        EXPECT_GE(src.extracts.load(), 2) << "stopped before the second chunk";
        for (const auto& [rel, bytes] : old_files) {
            EXPECT_EQ(qf::testkit::read_file(game / rel).value_or(""), bytes) << rel << " is not the old release's";
            struct stat st {};
            ASSERT_EQ(::stat((game / rel).c_str(), &st), 0) << rel;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << rel;
        }
        if (del) {
            EXPECT_FALSE(fs::exists(game / "game.base")) << "a delete-stop leaves what the run wrote";
        } else {
            auto ledger = qf::core::resume::Ledger::read(game);
            ASSERT_TRUE(ledger);
            EXPECT_TRUE(ledger->done.contains(chunks[0].id));
            EXPECT_EQ(qf::testkit::read_file(game / "game.base/data/c0/f0.bin").value_or(""), noise(4096, 1))
                << "a checked chunk waits in the module's folder";
        }
    }
}

// An update whose new release shares files with the one standing there, by
// every road (a raw file, a batch file, a file of a tar chunk, a file whose
// chunk the release before has too, which is passed over), each with
// another mode (and, from the tar chunk, another time): the shared files
// stay where they stand and keep the old release's mode and time when the
// update fails on its last chunk, every other one read; the run again ends
// with each shared file where it stood, with the new release's mode and
// time.
TEST(UpdateStopped, AFileBothReleasesShareKeepsItsOldModeUntilTheUpdateEnds) {
    qf::TempDir tmp{"qf-update-shared"};
    const std::string raw_bytes = noise(5000, 1), half = noise(3000, 2), tar_bytes = noise(4096, 3);
    ChunkSpec raw{.id = "raw0raw0raw0", .container = Container::Raw, .raw = raw_bytes};
    // The one chunk the release before has too: the update passes it over.
    const std::string passed_bytes = noise(2000, 6);
    ChunkSpec passed{.id = "same0same0sa", .container = Container::Raw, .raw = passed_bytes};
    ChunkSpec p1{.id = "bat1bat1bat1", .container = Container::Raw, .raw = half};
    ChunkSpec p2{.id = "bat2bat2bat2", .container = Container::Raw, .raw = half};
    ChunkSpec first;
    first.id = "tar0tar0tar0";
    TarEntry shared = TarEntry::file("game.base/data/c_same.bin", tar_bytes, 0750);
    shared.mtime = 1'600'000'000;
    first.entries = {shared, TarEntry::file("game.base/data/d_new0.bin", noise(4096, 4), 0644)};
    ChunkSpec second;
    second.id = "tar1tar1tar1";
    second.entries = {TarEntry::file("game.base/data/e_new1.bin", noise(4096, 5), 0644)};
    auto built = qf::testkit::build_package(
        one_module({passed, raw, p1, p2, first, second},
                   {FileSpec{"game.base/data/a_passed.bin", {passed.id}, "stream", std::nullopt, 0700},
                    FileSpec{"game.base/data/a_raw.bin", {raw.id}, "stream", std::nullopt, 0600},
                    FileSpec{"game.base/data/b_batch.bin", {p1.id, p2.id}, "batch",
                             qf::testkit::sha256_hex(half + half), 0604}}),
        tmp.path() / "pkg");
    ASSERT_TRUE(built) << built.error().to_string();

    // The release before: the shared files with its own mode and time.
    const fs::path game = tmp.path() / "game";
    const std::map<std::string, std::string> shared_files = {
        {"data/a_passed.bin", passed_bytes},
        {"data/a_raw.bin", raw_bytes},
        {"data/b_batch.bin", half + half},
        {"data/c_same.bin", tar_bytes}};
    std::map<std::string, ino_t> inode;
    const struct timespec old_time[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    for (const auto& [rel, bytes] : shared_files) {
        qf::testkit::write_file(game / rel, bytes);
        fs::permissions(game / rel, fs::perms(0640));
        ASSERT_EQ(::utimensat(AT_FDCWD, (game / rel).c_str(), old_time, 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat((game / rel).c_str(), &st), 0);
        inode[rel] = st.st_ino;
    }
    auto stat_of = [&](const std::string& rel) {
        struct stat st {};
        EXPECT_EQ(::stat((game / rel).c_str(), &st), 0) << rel;
        return st;
    };

    InstallTarget target;
    target.install_dir = game;
    target.lang = "en";
    target.modules = {"game.base"};
    target.installed_chunks = {"old0old0old0", passed.id};
    GameInfo info;
    info.id = "game";
    info.name = "Game";
    {
        auto opened = ModularRun::open(built->head);
        ASSERT_TRUE(opened) << opened.error().debug();
        Wrapped src(*opened);
        // Fails once every chunk before the last one was read.
        std::mutex mu;
        std::condition_variable read;
        std::set<std::string> ended;
        src.after = [&](const ChunkId& id) {
            {
                std::lock_guard lk(mu);
                ended.insert(id);
            }
            read.notify_all();
        };
        src.fail_extract = [&](const ChunkId& id) -> std::optional<qf::IoError> {
            if (id != second.id) return std::nullopt;
            std::unique_lock lk(mu);
            EXPECT_TRUE(read.wait_for(lk, 20s, [&] { return ended.size() >= 4; })) << "the chunks before it";
            return qf::IoError::from_errno(EIO);
        };
        auto r = InstallPipeline::empty()
                     .with_chunk_verification(ChunkVerification::as_read())
                     .with_clock(std::make_shared<qf::ManualClock>())
                     .run(src, info, target, nullptr);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find("unpack failed"), std::string::npos) << r.error().debug();
        for (const auto& [rel, bytes] : shared_files) {
            SCOPED_TRACE(rel);
            EXPECT_EQ(qf::testkit::read_file(game / rel).value_or(""), bytes);
            const struct stat st = stat_of(rel);
            EXPECT_EQ(st.st_ino, inode[rel]);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << "the failed update gave it the new release's mode";
            EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000) << "the failed update gave it the new release's time";
        }
    }

    auto opened = ModularRun::open(built->head);
    ASSERT_TRUE(opened) << opened.error().debug();
    Wrapped src(*opened);
    auto r = InstallPipeline::empty()
                 .with_chunk_verification(ChunkVerification::as_read())
                 .with_clock(std::make_shared<qf::ManualClock>())
                 .run(src, info, target, nullptr);
    ASSERT_TRUE(r) << r.error().debug();
    const std::map<std::string, unsigned> modes = {
        {"data/a_passed.bin", 0700u}, {"data/a_raw.bin", 0600u}, {"data/b_batch.bin", 0604u}, {"data/c_same.bin", 0750u}};
    for (const auto& [rel, mode] : modes) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(qf::testkit::read_file(game / rel).value_or(""), shared_files.at(rel));
        const struct stat st = stat_of(rel);
        EXPECT_EQ(st.st_ino, inode[rel]) << "written again, not kept where it stood";
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    EXPECT_EQ(stat_of("data/c_same.bin").st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(qf::testkit::read_file(game / "data/e_new1.bin").value_or(""), noise(4096, 5));
}

// A file the update passes over that lies behind a folder the user made a
// link (moved to another disk): its mode is not set through the link, and
// the update ends well.
TEST(UpdateStopped, APassedFileBehindAFolderLinkIsLeftAsItIs) {
    qf::TempDir tmp{"qf-update-linked"};
    qf::TempDir elsewhere{"qf-update-elsewhere"};
    const std::string bytes = noise(2000, 7);
    ChunkSpec passed{.id = "same1same1sa", .container = Container::Raw, .raw = bytes};
    ChunkSpec other{.id = "new1new1new1", .container = Container::Raw, .raw = noise(1000, 8)};
    auto built = qf::testkit::build_package(
        one_module({passed, other}, {FileSpec{"game.base/moved/f.bin", {passed.id}, "stream", std::nullopt, 0700},
                                     FileSpec{"game.base/new.bin", {other.id}, "stream", std::nullopt, 0644}}),
        tmp.path() / "pkg");
    ASSERT_TRUE(built) << built.error().to_string();
    const fs::path game = tmp.path() / "game";
    qf::testkit::write_file(elsewhere.path() / "f.bin", bytes);
    fs::permissions(elsewhere.path() / "f.bin", fs::perms(0640));
    fs::create_directories(game);
    fs::create_directory_symlink(elsewhere.path(), game / "moved");
    auto opened = ModularRun::open(built->head);
    ASSERT_TRUE(opened) << opened.error().debug();
    Wrapped src(*opened);
    InstallTarget target;
    target.install_dir = game;
    target.lang = "en";
    target.modules = {"game.base"};
    target.installed_chunks = {passed.id};
    GameInfo info;
    info.id = "game";
    info.name = "Game";
    auto r = InstallPipeline::empty()
                 .with_chunk_verification(ChunkVerification::as_read())
                 .with_clock(std::make_shared<qf::ManualClock>())
                 .run(src, info, target, nullptr);
    ASSERT_TRUE(r) << r.error().debug();
    struct stat st {};
    ASSERT_EQ(::stat((elsewhere.path() / "f.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a mode was set through the link";
    EXPECT_EQ(qf::testkit::read_file(game / "new.bin").value_or(""), noise(1000, 8));
}

