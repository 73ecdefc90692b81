// Streaming chunk delivery: a real package whose chunk files live on a real
// loopback file server.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <atomic>
#include <random>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::source;
using namespace qf::source::fetched;
using qf::source::modular_run::ModularRun;
using qf::testkit::Fault;
using qf::testkit::FileServer;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package whose chunk files live on the loopback file server only.
class ServedPackage : public ::testing::Test {
protected:
    FileServer server;
    qf::testkit::BuiltPackage built;

    std::string server_name(const std::string& id) const {
        return fs::relative(built.chunk("game.base", id).file, built.root).generic_string();
    }
    std::string served(const std::string& id) const { return "/public/Game/" + server_name(id); }
    std::size_t fetches(const std::string& id) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path_param == served(id);
        return n;
    }
    // The server's access, for a test to set more of it.
    Access access() const { return Access::fresh(server.base_url(), "/public/Game", "tok", SourceKind::SftpgoStyle); }
    ModularRun open_with(Access delivery) {
        auto run = ModularRun::open(built.head);
        EXPECT_TRUE(run) << run.error().to_string();
        run->with_delivery(std::move(delivery));
        return std::move(*run);
    }
    ModularRun open_streaming(StopFlag stop = {}) { return open_with(access().with_stop(std::move(stop))); }
};

class Streaming : public ServedPackage {
protected:
    qf::TempDir tmp{"qf-stream"};
    qf::log::CaptureSink cap;
    const std::vector<std::string> ids{"c1", "c2", "c3"};
    std::map<std::string, std::string> stored;  // each chunk file's bytes, by chunk id

    // A temporary chunk file as another installer fetching it holds it:
    // made, and locked by a descriptor of its own; -1 when that fails.
    static int held_by_another_installer(const fs::path& temp) {
        fs::create_directories(temp.parent_path());
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void SetUp() override {
        server.accept_token("tok");
        qf::testkit::PackageSpec spec;
        spec.game_id = "game";
        spec.expected = {"game.base"};
        qf::testkit::ModuleSpec m;
        m.id = "game.base";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            qf::testkit::ChunkSpec c;
            c.id = ids[i];
            c.entries = {qf::testkit::TarEntry::file(fmt::format("f{}.txt", i), std::string(5000 + i, 'a' + i))};
            m.chunks.push_back(c);
        }
        spec.modules = {m};
        auto b = qf::testkit::build_package(spec, tmp.path() / "pkg");
        ASSERT_TRUE(b) << b.error().to_string();
        built = *b;
        // Every chunk file moves to the server.
        for (const auto& id : ids) {
            const fs::path file = built.chunk("game.base", id).file;
            stored[id] = slurp(file);
            server.put_file("/public/Game/" + server_name(id), stored[id]);
            fs::remove(file);
        }
    }
    qf::IoResult<void> unpack(const ModularRun& run, const std::string& id) {
        return run.extract_chunk_to_progress(id, tmp.path() / "dest", [](std::uint64_t) {});
    }
};

TEST_F(Streaming, FetchesPrefetchesAndDeletesEveryChunkOnce) {
    ModularRun run = open_streaming();
    ASSERT_NE(run.access(), nullptr);
    EXPECT_EQ(run.fetch_weight("c1"), built.chunk("game.base", "c1").size_compressed);
    for (const auto& id : ids) {
        auto r = unpack(run, id);
        ASSERT_TRUE(r) << id << ": " << r.error().to_string();
        EXPECT_FALSE(fs::exists(built.chunk("game.base", id).file)) << id;
    }
    run.join_prefetches();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(slurp(tmp.path() / "dest" / fmt::format("f{}.txt", i)), std::string(5000 + i, 'a' + i));
        EXPECT_EQ(fetches(ids[i]), 1u) << ids[i];
    }
    EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Info, "[stream] fetching game/base/chunks/c1.zst"));
    EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Info, "[stream] prefetching game/base/chunks/c2.zst"));
    EXPECT_TRUE(run.in_flight()->ids.empty());
}

// The chunk read first (the game's description) is the one everything
// waits for: it comes alone, and the chunks after it are asked for only with
// the next chunk the run asks for. Its answer is held, so prefetches started
// beside it would be answered (and seen by the server) before it. The chunk
// stays for the unpack, which starts the prefetches.
TEST_F(Streaming, TheChunkReadFirstComesAloneAndTheRestFollowIt) {
    server.push_fault(Fault::pass().for_path(served("c1")).held_for(300));
    ModularRun run = open_streaming();
    std::string read;
    auto r = run.read_chunk_first("c1", [&](std::string_view block) -> qf::IoResult<void> {
        read += block;
        return {};
    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read, stored["c1"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fetches("c2") + fetches("c3"), 0u) << "fetched beside the first chunk";
    EXPECT_TRUE(run.in_flight()->ids.empty());
    for (const auto& id : ids) {
        auto u = unpack(run, id);
        ASSERT_TRUE(u) << id << ": " << u.error().to_string();
    }
    run.join_prefetches();
    std::vector<std::string> order;
    for (const auto& q : server.requests())
        for (const auto& id : ids)
            if (q.path_param == served(id)) order.push_back(id);
    std::string seen;
    for (const auto& id : order) seen += " " + id;
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "c1") << "answered in the order" << seen;
    for (const auto& id : ids) EXPECT_EQ(fetches(id), 1u) << id;
    EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Info, "[stream] prefetching game/base/chunks/c2.zst"));
    EXPECT_TRUE(run.in_flight()->ids.empty());
}

// The chunk read first is checked as it is fetched, and says so: its
// reader does not hash it again. Read from the disk, it is not checked.
TEST_F(Streaming, TheChunkReadFirstSaysItWasCheckedAsItCame) {
    for (const bool fetched : {true, false}) {
        SCOPED_TRACE(fetched ? "fetched" : "from the disk");
        std::optional<ModularRun> run;
        if (fetched) {
            run.emplace(open_streaming());
        } else {
            std::ofstream(built.chunk("game.base", "c1").file, std::ios::binary) << stored["c1"];
            auto opened = ModularRun::open(built.head);
            ASSERT_TRUE(opened) << opened.error().to_string();
            run.emplace(std::move(*opened));
        }
        const std::uint64_t before = hashed_bytes();
        std::string read;
        bool checked = !fetched;
        auto r = run->read_chunk_first(
            "c1",
            [&](std::string_view block) -> qf::IoResult<void> {
                read += block;
                return {};
            },
            &checked);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(read, stored["c1"]);
        EXPECT_EQ(checked, fetched);
        EXPECT_EQ(hashed_bytes() - before, fetched ? stored["c1"].size() : 0u);
    }
}

// Prefetches start while what is being fetched weighs no more than the
// window's bytes: with c2 held in flight by a stalled answer, c3 is
// prefetched beside it only when both fit.
TEST_F(Streaming, PrefetchesStopAtTheWindowsBytes) {
    struct Case {
        const char* name;
        std::uint64_t window;
        std::size_t c3_fetches;
    };
    const std::uint64_t two = stored["c2"].size(), three = stored["c3"].size();
    for (const Case& c : {Case{"room_for_one", two, 0}, Case{"room_for_both", two + three, 1}}) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        fs::remove_all(tmp.path() / "dest");
        server.push_fault(Fault::stall(1500).for_path(served("c2")));
        ModularRun run = open_with(access().with_window_bytes(c.window));
        ASSERT_TRUE(unpack(run, "c1"));
        run.join_prefetches();
        // Nothing asked for c3 after c1: only a prefetch beside c2 fetched it.
        EXPECT_EQ(fetches("c3"), c.c3_fetches);
        EXPECT_GE(fetches("c2"), 1u);
        for (const char* id : {"c2", "c3"}) fs::remove(built.chunk("game.base", id).file);
    }
}

TEST_F(Streaming, AFailedPrefetchFallsBackToAnOnDemandFetch) {
    ModularRun run = open_streaming();
    server.push_fault(Fault::status_code(404).for_path("/public/Game/" + server_name("c2")));
    ASSERT_TRUE(unpack(run, "c1"));
    run.join_prefetches();
    EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Warn, "[stream] prefetch failed ("));
    EXPECT_FALSE(fs::exists(built.chunk("game.base", "c2").file));
    auto r = unpack(run, "c2");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(fetches("c2"), 2u);
}

// A unit asks for a chunk just as the unit before it starts prefetching the
// same chunk: one of the two fetches it, the other waits for that and uses
// the file (two fetches of one chunk share its temporary file and clash).
TEST_F(Streaming, AChunkAskedForWhileItIsPrefetchedIsFetchedOnce) {
    for (int round = 0; round < 200; ++round) {
        ModularRun run = open_streaming();
        const std::size_t before = fetches("c2");
        std::atomic<int> ready{0};
        const auto at_once = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        qf::IoResult<void> first, second;
        std::thread a([&] {
            at_once();
            first = unpack(run, "c1");  // prefetches c2 once c1 is there
        });
        std::thread b([&] {
            at_once();
            second = unpack(run, "c2");
        });
        a.join();
        b.join();
        run.join_prefetches();
        ASSERT_TRUE(first) << "round " << round << ": " << first.error().to_string();
        ASSERT_TRUE(second) << "round " << round << ": " << second.error().to_string();
        ASSERT_EQ(fetches("c2") - before, 1u) << "round " << round;
        ASSERT_TRUE(run.in_flight()->ids.empty());
    }
}

// Once the unpack has told which chunks it reads, only those are fetched
// ahead: a chunk between them that it skips is never asked for.
TEST_F(Streaming, OnlyTheChunksTheUnpackReadsArePrefetched) {
    ModularRun run = open_streaming();
    const UnpackSource& source = run;
    source.will_unpack("c1");
    source.will_unpack("c3");
    ASSERT_TRUE(unpack(run, "c1"));
    run.join_prefetches();
    EXPECT_EQ(fetches("c2"), 0u);
    EXPECT_EQ(fetches("c3"), 1u);
    ASSERT_TRUE(unpack(run, "c3"));
    run.join_prefetches();
    EXPECT_EQ(fetches("c3"), 1u);
}

// Another installer fetching a chunk into the same package folder holds its
// temporary file: this run neither prefetches the chunk nor fetches it beside
// that one; asked for it, it waits, and takes the chunk file the other put in
// place once it lets go.
TEST_F(Streaming, AChunkAnotherInstallerIsFetchingIsWaitedFor) {
    const fs::path file = built.chunk("game.base", "c2").file;
    const fs::path temp = temp_path(file, false);
    const int other = held_by_another_installer(temp);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "half", 4), 4);

    ModularRun run = open_streaming();
    ASSERT_TRUE(unpack(run, "c1"));
    run.join_prefetches();
    EXPECT_EQ(fetches("c2"), 0u);
    EXPECT_EQ(slurp(temp), "half");

    std::promise<qf::IoResult<void>> ended;
    auto result = ended.get_future();
    std::thread asker([&] { ended.set_value(unpack(run, "c2")); });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    EXPECT_EQ(fetches("c2"), 0u);
    EXPECT_EQ(slurp(temp), "half");
    // The other installer's download is whole: renamed into place, let go.
    ASSERT_EQ(::ftruncate(other, 0), 0);
    ASSERT_EQ(::pwrite(other, stored["c2"].data(), stored["c2"].size(), 0),
              static_cast<ssize_t>(stored["c2"].size()));
    ASSERT_EQ(::rename(temp.c_str(), file.c_str()), 0);
    ::close(other);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    asker.join();
    auto r = result.get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(tmp.path() / "dest/f1.txt"), std::string(5001, 'b'));
    EXPECT_EQ(fetches("c2"), 0u);
    EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Info,
                             "[stream] game/base/chunks/c2.zst is being fetched by another installer"));
}

// Another installer that holds a chunk's temporary file is waited for as
// long as it writes to it, past the time a silent one gets; one that then
// writes nothing for three times this run's low-speed time (here 1 s) ends
// the wait with an error that names the file, which is left as it is.
TEST_F(Streaming, AHolderThatWritesNothingEndsTheWaitNamingItsFile) {
    const fs::path file = built.chunk("game.base", "c2").file;
    const fs::path temp = temp_path(file, false);
    const int other = held_by_another_installer(temp);
    ASSERT_GE(other, 0);

    ModularRun run = open_with(access().with_low_speed({1024, std::chrono::seconds(1)}));
    ASSERT_TRUE(unpack(run, "c1"));
    run.join_prefetches();

    std::promise<qf::IoResult<void>> ended;
    auto result = ended.get_future();
    std::thread asker([&] { ended.set_value(unpack(run, "c2")); });
    // A byte every 300 ms for 4.5 s: slow, not silent.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(::write(other, "x", 1), 1);
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "byte " << i;
    }
    // Silent from here on.
    const auto silent = std::chrono::steady_clock::now();
    const bool over = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - silent;
    if (!over) {
        ::close(other);  // let go, so that the run goes on and the test ends
        asker.join();
        FAIL() << "still waiting for a holder silent for 10 s";
    }
    asker.join();
    auto r = result.get();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(temp.string()), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("другой установщик"), std::string::npos) << r.error().message;
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
    EXPECT_EQ(fetches("c2"), 0u);
    EXPECT_EQ(slurp(temp), std::string(15, 'x')) << "the other installer's file is left to it";
    EXPECT_FALSE(fs::exists(file));
    ::close(other);
}

TEST_F(Streaming, AFailedFetchIsReturnedAndLeavesNothingInFlight) {
    ModularRun run = open_streaming();
    server.push_fault(Fault::status_code(410));
    auto r = unpack(run, "c3");  // last in the order: no prefetch
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "игра сейчас недоступна на раздаче — её закрыли или пакет обновился: game/base/chunks/c3.zst");
    EXPECT_TRUE(run.in_flight()->ids.empty());
    ASSERT_TRUE(unpack(run, "c3"));
    run.join_prefetches();
    EXPECT_EQ(fetches("c3"), 2u);
    EXPECT_EQ(fetches("c1") + fetches("c2"), 0u);
}

TEST_F(Streaming, WithoutDeliveryNothingIsFetched) {
    auto run = ModularRun::open(built.head);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->access(), nullptr);
    auto r = unpack(*run, "c1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::NotFound);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(run->fetch_weight("c1"), 0u);
}

TEST_F(Streaming, ChunksOnDiskAreStillConsumed) {
    ModularRun run = open_streaming();
    ASSERT_TRUE(unpack(run, "c1"));  // fetched
    run.join_prefetches();           // c2 prefetched, now on disk
    ASSERT_TRUE(fs::exists(built.chunk("game.base", "c2").file));
    ASSERT_TRUE(unpack(run, "c2"));  // already there: not fetched again, deleted after use
    run.join_prefetches();
    EXPECT_FALSE(fs::exists(built.chunk("game.base", "c2").file));
    EXPECT_EQ(fetches("c2"), 1u);
}

TEST_F(Streaming, DroppingTheRunStopsAndJoinsAStalledPrefetch) {
    server.push_fault(Fault::stall(20000).for_path("/public/Game/" + server_name("c2")));
    const auto start = std::chrono::steady_clock::now();
    {
        ModularRun run = open_streaming();
        ASSERT_TRUE(unpack(run, "c1"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(built.chunk("game.base", "c2").file));
    EXPECT_FALSE(fs::exists(temp_path(built.chunk("game.base", "c2").file, false))) << "nothing came, nothing stays";
}

// A chunk file whose bytes do not match the recorded digest is never taken
// for the chunk: a damaged download is deleted and fetched once more, a
// damaged prefetch is left to the fetch on demand, a damaged file found in
// place is fetched anew. Whatever happened, no chunk file or temporary
// sibling stays behind, and asking again with a good server succeeds.
struct DamagedCase {
    const char* name;
    std::string chunk;         // the chunk unpacked
    int damaged_answers = 0;   // how many answers for it come with a flipped byte
    bool through_prefetch = false;  // c1 is unpacked first, so the chunk comes as a prefetch
    std::string in_place;      // "good" or "bad": a chunk file already there; "good_part" or
                               // "bad_part": the first half of one left by a download cut off
    bool ok = true;
    std::size_t fetches = 0;
};

class DamagedChunk : public Streaming, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedChunk, IsNeverTakenForTheChunk) {
    const DamagedCase& c = GetParam();
    const fs::path file = built.chunk("game.base", c.chunk).file;
    for (int i = 0; i < c.damaged_answers; ++i)
        server.push_fault(Fault::flip(17).for_path("/public/Game/" + server_name(c.chunk)));
    if (c.in_place == "good" || c.in_place == "bad") {
        std::string bytes = stored[c.chunk];
        if (c.in_place == "bad") bytes[bytes.size() / 2] ^= 0x20;
        std::ofstream(file, std::ios::binary) << bytes;
    } else if (!c.in_place.empty()) {
        std::string bytes = stored[c.chunk].substr(0, stored[c.chunk].size() / 2);
        if (c.in_place == "bad_part") bytes[bytes.size() / 3] ^= 0x20;
        std::ofstream(temp_path(file, false), std::ios::binary) << bytes;
    }
    ModularRun run = open_streaming();
    if (c.through_prefetch) {
        ASSERT_TRUE(unpack(run, "c1"));
        run.join_prefetches();
        EXPECT_FALSE(fs::exists(file)) << "a damaged prefetch is deleted";
    }
    auto r = unpack(run, c.chunk);
    run.join_prefetches();
    EXPECT_EQ(r.has_value(), c.ok) << (r ? std::string("success") : r.error().to_string());
    EXPECT_EQ(fetches(c.chunk), c.fetches);
    EXPECT_FALSE(fs::exists(file));
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(c.chunk + ".")) ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_TRUE(run.in_flight()->ids.empty());
    const std::size_t i = static_cast<std::size_t>(c.chunk.back() - '1');
    if (!r) {
        // The flipped byte is early in the stream: nothing of the damaged bytes was unpacked.
        EXPECT_FALSE(fs::exists(tmp.path() / "dest" / fmt::format("f{}.txt", i)));
        EXPECT_TRUE(r.error().corrupt_data);
        EXPECT_NE(r.error().message.find("the fetched chunk file game/base/chunks/" + c.chunk +
                                         ".zst is corrupt: the package records sha256 " +
                                         built.chunk("game.base", c.chunk).sha256),
                  std::string::npos)
            << r.error().message;
        EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Warn, "came damaged"));
        // Asked again (the wizard's retry, a second run) with a good server.
        auto again = unpack(run, c.chunk);
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_EQ(fetches(c.chunk), c.fetches + 1);
    }
    EXPECT_EQ(slurp(tmp.path() / "dest" / fmt::format("f{}.txt", i)), std::string(5000 + i, 'a' + i));
}

INSTANTIATE_TEST_SUITE_P(
    Streaming, DamagedChunk,
    ::testing::Values(DamagedCase{"damaged_once_fetched_again", "c3", 1, false, "", true, 2},
                      DamagedCase{"damaged_twice_fails", "c3", 2, false, "", false, 2},
                      DamagedCase{"damaged_prefetch_fetched_on_demand", "c2", 1, true, "", true, 2},
                      DamagedCase{"damaged_prefetch_and_demand_fails", "c2", 3, true, "", false, 3},
                      DamagedCase{"damaged_file_in_place_fetched_anew", "c3", 0, false, "bad", true, 1},
                      DamagedCase{"good_file_in_place_taken", "c3", 0, false, "good", true, 0},
                      DamagedCase{"good_part_left_resumed", "c3", 0, false, "good_part", true, 1},
                      DamagedCase{"damaged_part_left_resumed_then_fetched_anew", "c3", 0, false, "bad_part", true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Every stored byte of a chunk is hashed once, whichever road reads it: a
// fetched chunk as its bytes come (its decode then takes the checked bytes
// as they are), a chunk read from the disk as it is decoded. With the
// check turned off, nothing is hashed.
struct HashCase {
    const char* name;
    const char* road;  // "tar", "piece", "follow" (a piece read as it downloads), "whole"
    bool fetched;
    bool verify;
};

class HashedOnce : public Streaming, public ::testing::WithParamInterface<HashCase> {};

TEST_P(HashedOnce, EachStoredByteIsHashedOnce) {
    const HashCase& c = GetParam();
    std::optional<ModularRun> run;
    if (c.fetched) {
        run.emplace(open_streaming());
    } else {
        for (const auto& id : ids) std::ofstream(built.chunk("game.base", id).file, std::ios::binary) << stored[id];
        auto opened = ModularRun::open(built.head);
        ASSERT_TRUE(opened) << opened.error().to_string();
        run.emplace(std::move(*opened));
    }
    run->set_chunk_verification(c.verify);
    std::uint64_t stored_bytes = 0;
    for (const auto& id : ids) stored_bytes += stored[id].size();
    const std::uint64_t before = hashed_bytes();
    std::string decoded;
    for (const auto& id : ids) {
        const std::string_view road(c.road);
        qf::IoResult<void> r;
        if (road == "tar") {
            r = unpack(*run, id);
        } else if (road == "follow") {
            r = run->decompress_chunk_following(id, [&](std::string_view b) -> qf::IoResult<void> {
                decoded.append(b);
                return {};
            });
        } else if (road == "piece") {
            r = run->decompress_chunk_streaming(id, [&](std::string_view b) -> qf::IoResult<void> {
                decoded.append(b);
                return {};
            });
        } else {
            auto plain = run->decompress_chunk(id);
            if (plain) {
                decoded += *plain;
            } else {
                r = std::unexpected(plain.error());
            }
        }
        ASSERT_TRUE(r) << id << ": " << r.error().to_string();
    }
    run->join_prefetches();
    EXPECT_EQ(hashed_bytes() - before, c.verify ? stored_bytes : 0u);
    if (std::string_view(c.road) == "tar") {
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(slurp(tmp.path() / "dest" / fmt::format("f{}.txt", i)), std::string(5000 + i, 'a' + i));
    } else {
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_NE(decoded.find(std::string(5000 + i, 'a' + i)), std::string::npos) << ids[i];
    }
    if (c.fetched) {
        for (const auto& id : ids) EXPECT_EQ(fetches(id), 1u) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streaming, HashedOnce,
    ::testing::Values(HashCase{"fetched_tar", "tar", true, true}, HashCase{"fetched_piece", "piece", true, true},
                      HashCase{"fetched_whole", "whole", true, true}, HashCase{"fetched_followed", "follow", true, true},
                      HashCase{"disk_followed", "follow", false, true}, HashCase{"disk_tar", "tar", false, true},
                      HashCase{"disk_piece", "piece", false, true}, HashCase{"disk_whole", "whole", false, true},
                      HashCase{"fetched_unchecked", "tar", true, false},
                      HashCase{"disk_unchecked", "piece", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A fetched chunk is read while its file is synced behind the reader: a run
// that dies after the decode and before the rename leaves only the
// temporary file, never a file under the chunk's name, and the next run
// resumes from what it finds and checks it before it is used.
TEST_F(Streaming, AChunkDecodedBeforeItsRenameIsNotTakenAsPresentAfterACrash) {
    const fs::path file = built.chunk("game.base", "c3").file;
    std::atomic<bool> crashed{false};
    settle_gate_for_tests([&](const fs::path& p) {
        if (p != file) return true;
        crashed.store(true);
        return false;  // the run dies here: neither renamed nor deleted
    });
    {
        ModularRun run = open_streaming();
        auto r = unpack(run, "c3");
        run.join_prefetches();
        ASSERT_TRUE(r) << r.error().to_string();
    }
    settle_gate_for_tests(std::nullopt);
    ASSERT_TRUE(crashed.load());
    EXPECT_EQ(slurp(tmp.path() / "dest" / "f2.txt"), std::string(5002, 'c'));
    EXPECT_FALSE(fs::exists(file)) << "a chunk file that was never synced under its name";
    const fs::path temp = temp_path(file, false);
    ASSERT_TRUE(fs::exists(temp));
    // What the crash left may be short and damaged: the next run resumes
    // from it, finds the digest wrong, deletes it and fetches the chunk anew.
    std::string left = slurp(temp).substr(0, stored["c3"].size() / 2);
    left[left.size() / 3] ^= 0x20;
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << left;
    fs::remove_all(tmp.path() / "dest");
    ModularRun again = open_streaming();
    auto r = unpack(again, "c3");
    again.join_prefetches();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(tmp.path() / "dest" / "f2.txt"), std::string(5002, 'c'));
    EXPECT_EQ(fetches("c3"), 3u);
    EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Warn, "came damaged"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(temp));
}

// Used up before it is settled: the temporary file goes, nothing is renamed;
// settled before it is used up: synced, renamed, then deleted on use. Either way
// nothing is left, and a chunk prefetched and not yet used stays whole
// under its name.
TEST_F(Streaming, AChunkUsedBeforeItIsSettledIsDeletedNotRenamed) {
    const fs::path c1 = built.chunk("game.base", "c1").file;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    settle_gate_for_tests([&](const fs::path& p) {
        if (p != c1) return true;
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
        return true;
    });
    ModularRun run = open_streaming();
    auto r = unpack(run, "c1");  // decoded while its sync waits at the gate
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(fs::exists(c1));
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    run.join_prefetches();
    settle_gate_for_tests(std::nullopt);
    EXPECT_FALSE(fs::exists(c1));
    EXPECT_FALSE(fs::exists(temp_path(c1, false)));
    EXPECT_EQ(slurp(tmp.path() / "dest" / "f0.txt"), std::string(5000, 'a'));
    // The prefetched c2 and c3 are whole under their names.
    for (const char* id : {"c2", "c3"}) EXPECT_EQ(slurp(built.chunk("game.base", id).file), stored[id]) << id;
    for (const auto& e : fs::directory_iterator(c1.parent_path()))
        EXPECT_EQ(e.path().extension(), ".zst") << "left behind: " << e.path();
}

}  // namespace

namespace {

// A raw chunk decoded while it still downloads: its reads wait at the
// written end, and its end comes only once the download is whole and
// checked.
class Following : public ServedPackage {
protected:
    qf::TempDir tmp{"qf-follow"};
    qf::log::CaptureSink cap;
    std::string plain;   // the raw file's bytes
    std::string stored;  // its chunk file's bytes

    void SetUp() override {
        server.accept_token("tok");
        std::mt19937_64 rng(7);
        plain.resize(3 << 20);
        for (auto& c : plain) c = static_cast<char>(rng() % 16);  // compresses, still decodes in many blocks
        qf::testkit::PackageSpec spec;
        spec.game_id = "game";
        spec.expected = {"game.base"};
        qf::testkit::ModuleSpec m;
        m.id = "game.base";
        qf::testkit::ChunkSpec t;
        t.id = "t1";
        t.entries = {qf::testkit::TarEntry::file("small.txt", "small")};
        qf::testkit::ChunkSpec r;
        r.id = "r1";
        r.container = qf::testkit::Container::Raw;
        r.raw = plain;
        r.frame_bytes = 256 << 10;
        m.chunks = {t, r};
        m.files.push_back(qf::testkit::FileSpec{"big.bin", {"r1"}, "stream", {}, {}});
        spec.modules = {m};
        auto b = qf::testkit::build_package(spec, tmp.path() / "pkg");
        ASSERT_TRUE(b) << b.error().to_string();
        built = *b;
        for (const char* id : {"t1", "r1"}) {
            const fs::path file = built.chunk("game.base", id).file;
            if (std::string(id) == "r1") stored = slurp(file);
            server.put_file(served(id), slurp(file));
            fs::remove(file);
        }
    }
    // The raw chunk read as it downloads: the result and the bytes it gave.
    std::pair<qf::IoResult<void>, std::string> read_following(const ModularRun& run) {
        std::string got;
        auto r = run.decompress_chunk_following("r1", [&](std::string_view block) -> qf::IoResult<void> {
            got.append(block);
            return {};
        });
        return {std::move(r), std::move(got)};
    }
    void expect_nothing_left(const ModularRun& run) {
        const fs::path file = built.chunk("game.base", "r1").file;
        EXPECT_FALSE(fs::exists(file));
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("r1.")) ADD_FAILURE() << "left behind: " << e.path();
        EXPECT_TRUE(run.in_flight()->ids.empty());
    }
};

// The first answer breaks off halfway; the download resumes only after its
// back-off pause, and the first half is decoded before that.
TEST_F(Following, ARawChunkIsDecodedAsItComes) {
    server.push_fault(Fault::cut(stored.size() / 2).for_path(served("r1")));
    ModularRun run = open_streaming();
    std::string got;
    std::size_t asked_at_first_block = 0;
    auto r = run.decompress_chunk_following("r1", [&](std::string_view block) -> qf::IoResult<void> {
        if (got.empty()) asked_at_first_block = fetches("r1");
        got.append(block);
        return {};
    });
    run.join_prefetches();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(got.size(), plain.size());
    EXPECT_TRUE(got == plain);
    EXPECT_EQ(asked_at_first_block, 1u) << "decoded before the download resumed";
    EXPECT_EQ(fetches("r1"), 2u);
    expect_nothing_left(run);
}

// The first answer breaks off halfway and the resumed one starts the file
// over (the share ignored the range): the bytes read so far came from the
// first answer, so the read fails asking for a new download rather than
// mixing two. Asked again, the chunk is read from the finished, checked
// download, without fetching it a third time.
TEST_F(Following, ADownloadThatStartsOverUnderItsReaderFailsTheRead) {
    server.push_fault(Fault::cut(stored.size() / 2).for_path(served("r1")));
    server.push_fault(Fault::ignore_range().for_path(served("r1")));
    ModularRun run = open_streaming();
    auto [r, taken] = read_following(run);
    ASSERT_FALSE(r);
    EXPECT_FALSE(taken.empty()) << "the first half was read before the download went on";
    EXPECT_TRUE(worth_a_new_download(r.error())) << r.error().to_string();
    EXPECT_EQ(r.error().message, "the download started over under its reader");
    auto [again, got] = read_following(run);
    run.join_prefetches();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(got == plain);
    EXPECT_EQ(fetches("r1"), 2u);
    expect_nothing_left(run);
}

// A download that turns out damaged at its end fails the read there, with
// fetch_again set, whether the damage broke the decode first or not; the
// damaged bytes are not kept, and asked for again the chunk is fetched
// anew. Without following, the same chunk is checked before it is read.
TEST_F(Following, ADamagedDownloadFailsAtItsEndAndIsFetchedAnew) {
    struct Case {
        const char* name;
        std::uint64_t offset;
    };
    for (const Case& c : {Case{"in_its_data", stored.size() / 2}, Case{"in_its_frame_header", 1}}) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        server.push_fault(Fault::flip(c.offset).for_path(served("r1")));
        ModularRun run = open_streaming();
        auto r = read_following(run).first;
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().corrupt_data);
        EXPECT_TRUE(r.error().fetch_again);
        EXPECT_NE(r.error().message.find("the fetched chunk file game/base/chunks/r1.zst is corrupt: the package "
                                         "records sha256 " + built.chunk("game.base", "r1").sha256),
                  std::string::npos)
            << r.error().message;
        run.join_prefetches();
        expect_nothing_left(run);
        auto [again, got] = read_following(run);
        run.join_prefetches();
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_TRUE(got == plain);
        EXPECT_EQ(fetches("r1"), 2u);
        expect_nothing_left(run);
    }
}

// A tar chunk of several files unpacked while it downloads. A first pass
// that turns out damaged at its end, or whose download starts over under
// it, is unpacked once more over what it wrote, and only one pass is told:
// the bytes told add up to the chunk's decoded size whatever happened.
class FollowingTar : public ServedPackage {
protected:
    qf::TempDir tmp{"qf-follow-tar"};
    std::vector<std::string> contents;
    std::string stored;

    void SetUp() override {
        server.accept_token("tok");
        std::mt19937_64 rng(11);
        qf::testkit::ChunkSpec t;
        t.id = "t1";
        for (int i = 0; i < 8; ++i) {
            std::string bytes(512 << 10, '\0');
            for (auto& c : bytes) c = static_cast<char>('a' + rng() % 16);
            t.entries.push_back(qf::testkit::TarEntry::file(fmt::format("d/f{}.bin", i), bytes));
            contents.push_back(std::move(bytes));
        }
        qf::testkit::PackageSpec spec;
        spec.game_id = "game";
        spec.expected = {"game.base"};
        qf::testkit::ModuleSpec m;
        m.id = "game.base";
        m.chunks = {t};
        spec.modules = {m};
        auto b = qf::testkit::build_package(spec, tmp.path() / "pkg");
        ASSERT_TRUE(b) << b.error().to_string();
        built = *b;
        const fs::path file = built.chunk("game.base", "t1").file;
        stored = slurp(file);
        server.put_file(served("t1"), stored);
        fs::remove(file);
    }
};

TEST_F(FollowingTar, IsUnpackedAsItComesAndToldOnce) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        bool ok;
        std::size_t fetches;
        const char* again;  // what the second pass was for, when there was one
    };
    const std::uint64_t half = stored.size() / 2;
    const std::vector<Case> cases{
        {"cut_and_resumed", {Fault::cut(half)}, true, 2, nullptr},
        // The first pass punched out what it had read: the download it
        // followed is not read again, the second pass fetches its own.
        {"started_over", {Fault::cut(half), Fault::ignore_range()}, true, 3, "the download started over under its reader"},
        {"damaged_late", {Fault::flip(stored.size() * 3 / 4)}, true, 2, "is corrupt: the package records sha256"},
        {"damaged_twice", {Fault::flip(stored.size() * 3 / 4), Fault::flip(stored.size() * 3 / 4)}, false, 2,
         "is corrupt: the package records sha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        qf::log::CaptureSink cap;
        fs::remove_all(tmp.path() / "dest");
        for (const Fault& f : c.faults) server.push_fault(Fault(f).for_path(served("t1")));
        ModularRun run = open_streaming();
        std::uint64_t told = 0;
        std::size_t asked_at_first_bytes = 0;
        auto r = run.extract_chunk_to_progress("t1", tmp.path() / "dest", [&](std::uint64_t n) {
            if (told == 0) asked_at_first_bytes = fetches("t1");
            told += n;
        });
        run.join_prefetches();
        EXPECT_EQ(asked_at_first_bytes, 1u) << "unpacked before the first answer ended";
        EXPECT_EQ(fetches("t1"), c.fetches);
        EXPECT_EQ(cap.contains("qf_source::modular_run", qf::log::Level::Warn, "unpacking it again from a new download"),
                  c.again != nullptr);
        if (c.again) {
            EXPECT_TRUE(cap.contains("qf_source::modular_run", qf::log::Level::Warn, c.again));
        }
        const fs::path file = built.chunk("game.base", "t1").file;
        EXPECT_FALSE(fs::exists(file));
        for (const auto& e : fs::directory_iterator(file.parent_path())) ADD_FAILURE() << "left behind: " << e.path();
        EXPECT_TRUE(run.in_flight()->ids.empty());
        if (!c.ok) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().corrupt_data) << r.error().to_string();
            continue;
        }
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(told, built.chunk("game.base", "t1").size_decompressed);
        for (std::size_t i = 0; i < contents.size(); ++i)
            EXPECT_TRUE(slurp(tmp.path() / "dest" / fmt::format("d/f{}.bin", i)) == contents[i]) << i;
    }
}

// The read of a followed chunk, on a thread of its own: its result, or
// nullopt when it did not end within `limit`. A read that hangs cannot be
// joined, so the test binary ends there.
std::optional<qf::IoResult<void>> follow_within(const ModularRun& run, const std::string& id,
                                                const std::function<void()>& meanwhile, std::chrono::seconds limit) {
    auto read = std::async(std::launch::async, [&run, id] {
        return run.decompress_chunk_following(id, [](std::string_view) -> qf::IoResult<void> { return {}; });
    });
    meanwhile();
    if (read.wait_for(limit) == std::future_status::ready) return read.get();
    ADD_FAILURE() << "the read of " << id << " did not end within " << limit.count() << " s";
    std::fflush(stdout);
    std::_Exit(1);
}

bool within(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
}

// A followed download that fails (an error status, a damaged body) deletes
// its temporary file before it gives up its claim under the in-flight lock.
// A reader that comes to that file in between finds it gone and waits for
// the download's end: never while it holds the lock the download needs to
// get there. The window is held open here: the test takes the lock as soon
// as the claim is made and keeps it until the download has deleted its file
// and both threads wait for the lock.
TEST_F(Following, AFailingFollowedDownloadEndsEveryReaderWithItsError) {
    struct Case {
        const char* name;
        Fault fault;
        bool corrupt;
    };
    const fs::path temp = temp_path(built.chunk("game.base", "r1").file, false);
    for (const Case& c : {Case{"not_found", Fault::status_code(404), false},
                          Case{"damaged_body", Fault::flip(stored.size() / 2), true}}) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 40; ++round) {
            server.push_fault(Fault(c.fault).for_path(served("r1")));
            ModularRun run = open_streaming();
            const auto start = std::chrono::steady_clock::now();
            const auto r = follow_within(
                run, "r1",
                [&] {
                    if (!within([&] { return fs::exists(temp); }, std::chrono::milliseconds(1000))) return;
                    std::unique_lock lk(run.in_flight()->mutex);
                    within([&] { return !fs::exists(temp); });
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                },
                std::chrono::seconds(20));
            ASSERT_TRUE(r.has_value());
            ASSERT_FALSE(*r) << "round " << round;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "round " << round;
            EXPECT_EQ(r->error().corrupt_data, c.corrupt) << r->error().to_string();
            EXPECT_TRUE(r->error().fetch_again) << r->error().to_string();
            run.join_prefetches();
            expect_nothing_left(run);
        }
    }
}

// The user's stop (the access's stop flag) ends a download that brings
// nothing, and with it the read that waits for its bytes.
TEST_F(Following, TheUsersStopEndsAReadWaitingOnAStalledDownload) {
    server.push_fault(Fault::stall(30000).for_path(served("r1")));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ModularRun run = open_streaming(stop);
    const auto start = std::chrono::steady_clock::now();
    const auto r = follow_within(
        run, "r1",
        [&] {
            within([&] { return fetches("r1") == 1; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop->store(true);
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind, qf::IoErrorKind::Interrupted) << r->error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    run.join_prefetches();
    EXPECT_TRUE(run.in_flight()->ids.empty());
}

// Whether the file has a hole before its end.
bool holed(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const off_t hole = ::fstat(fd, &st) == 0 ? ::lseek(fd, 0, SEEK_HOLE) : -1;
    ::close(fd);
    return hole >= 0 && hole < st.st_size;
}

// A fetched chunk read once is punched out behind its reader (its pages are
// dropped, never written out). A reader that fails after that leaves a file
// that is not the chunk's bytes: it is never renamed into place, not even
// once the hold has passed, and asked for again the chunk is fetched anew,
// never decoded from the holes. Read as it downloads or after it came.
TEST_F(Following, AChunkItsReaderPunchedIsNeverKeptAndIsFetchedAnew) {
    struct Case {
        const char* name;
        bool follow;
        bool past_hold;  // asked for again after the hold, or within it
    };
    ASSERT_GT(stored.size(), FileReader::kPunchStep + 4096) << "too small to be punched while it is read";
    const fs::path file = built.chunk("game.base", "r1").file;
    const fs::path temp = temp_path(file, false);
    for (const Case& c : {Case{"followed_within_the_hold", true, false}, Case{"followed_past_the_hold", true, true},
                          Case{"fetched_within_the_hold", false, false}, Case{"fetched_past_the_hold", false, true}}) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        auto clock = std::make_shared<qf::ManualClock>();
        ModularRun run = open_with(access().with_clock(clock));
        auto decode = [&](const BlockSink& sink) {
            return c.follow ? run.decompress_chunk_following("r1", sink) : run.decompress_chunk_streaming("r1", sink);
        };
        std::uint64_t taken = 0;
        bool punched = false;
        auto r = decode([&](std::string_view block) -> qf::IoResult<void> {
            taken += block.size();
            if (taken < plain.size()) return {};
            punched = holed(temp);
            return std::unexpected(qf::IoError::other("no room left on the disk"));
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "no room left on the disk");
        EXPECT_TRUE(punched) << "read and not punched";
        if (c.past_hold) {
            // The hold starts once the download is over: the clock moves on
            // until the file is settled.
            EXPECT_TRUE(within([&] {
                clock->advance(std::chrono::seconds(11));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return !fs::exists(temp);
            })) << "still there past the hold";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(file)) << "a punched file renamed into place";
        }
        std::string got;
        auto again = decode([&](std::string_view block) -> qf::IoResult<void> {
            got.append(block);
            return {};
        });
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_TRUE(got == plain) << "decoded from what was punched";
        EXPECT_EQ(fetches("r1"), 2u);
        run.join_prefetches();
        expect_nothing_left(run);
    }
}

// A run killed while it read a chunk once leaves a temporary file with holes
// where its reader punched: the next download does not resume from it (it
// would take the holes for the chunk's bytes) but starts over.
TEST_F(Following, AHoledLeftoverIsStartedOverNotResumedFrom) {
    const fs::path temp = temp_path(built.chunk("game.base", "r1").file, false);
    fs::create_directories(temp.parent_path());
    {
        std::ofstream(temp, std::ios::binary) << stored.substr(0, stored.size() * 3 / 4);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 20), 0);
        ::close(fd);
        ASSERT_TRUE(holed(temp));
    }
    ModularRun run = open_streaming();
    std::string got;
    auto r = run.decompress_chunk_following("r1", [&](std::string_view block) -> qf::IoResult<void> {
        got.append(block);
        return {};
    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(got == plain);
    std::vector<std::string> ranges;
    for (const auto& q : server.requests())
        if (q.path_param == served("r1")) ranges.push_back(q.range);
    EXPECT_EQ(ranges, std::vector<std::string>{""}) << "resumed from the holes";
    EXPECT_FALSE(cap.contains("qf_source::modular_run", qf::log::Level::Warn, "came damaged"));
    run.join_prefetches();
    expect_nothing_left(run);
}

// A download that fails for good fails the read with its own error; the
// chunk is left to the next ask, which fetches it anew.
TEST_F(Following, AFailedDownloadFailsTheRead) {
    server.push_fault(Fault::status_code(410).for_path(served("r1")));
    ModularRun run = open_streaming();
    auto r = run.decompress_chunk_following("r1", [](std::string_view) -> qf::IoResult<void> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "игра сейчас недоступна на раздаче — её закрыли или пакет обновился: game/base/chunks/r1.zst");
    EXPECT_TRUE(r.error().fetch_again);
    run.join_prefetches();
    EXPECT_TRUE(run.in_flight()->ids.empty());
    std::uint64_t taken = 0;
    auto again = run.decompress_chunk_following("r1", [&](std::string_view block) -> qf::IoResult<void> {
        taken += block.size();
        return {};
    });
    run.join_prefetches();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(taken, plain.size());
    expect_nothing_left(run);
}

// How many of a file's pages the page cache holds, and how many of those
// are dirty (cachestat); nullopt where the kernel cannot tell.
struct Cached {
    std::uint64_t pages = 0;
    std::uint64_t dirty = 0;
};
std::optional<Cached> cached(const fs::path& p) {
    struct {
        std::uint64_t off, len;
    } range{0, 0};  // the whole file
    struct {
        std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
    } cs{};
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    constexpr long kCachestat = 451;
    const long r = ::syscall(kCachestat, fd, &range, &cs, 0);
    ::close(fd);
    if (r != 0) return std::nullopt;
    return Cached{cs.nr_cache, cs.nr_dirty};
}

// A prefetched chunk's download writes into the empty file made for its
// readers: when it ends, its bytes stay in memory, not sent to the disk,
// so that a chunk used and deleted soon never costs a write. (ext4 writes a
// file out on close when it was truncated to nothing and written again.)
// Another program's sync on a busy machine may write the pages out first:
// the run is tried afresh up to three times, and a fault that writes them
// out itself shows in every round.
TEST_F(Streaming, APrefetchEndsWithItsBytesStillInMemory) {
    const fs::path temp = temp_path(built.chunk("game.base", "c2").file, false);
    std::uint64_t dirty = 0;
    for (int round = 0; round < 3 && dirty == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const auto& id : ids) {
            const fs::path file = built.chunk("game.base", id).file;
            fs::remove(file);
            fs::remove(temp_path(file, false));
            fs::remove(temp_path(file, true));
        }
        auto clock = std::make_shared<qf::ManualClock>();
        ModularRun run = open_with(access().with_clock(clock));
        ASSERT_TRUE(unpack(run, "c1"));  // prefetches c2 and c3, each into an empty file made first
        const auto came = [&] {
            for (int i = 0; i < 500; ++i) {
                {
                    std::lock_guard lk(run.in_flight()->mutex);
                    if (run.in_flight()->ids.empty()) return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        };
        ASSERT_TRUE(came());
        ASSERT_EQ(slurp(temp), stored["c2"]);
        const auto c = cached(temp);
        if (!c) GTEST_SKIP() << "the kernel does not tell what it caches (cachestat)";
        EXPECT_GT(c->pages, 0u);
        dirty = c->dirty;
        run.join_prefetches();
    }
    EXPECT_GT(dirty, 0u) << "the prefetched chunk was sent to the disk when its download ended";
}

}  // namespace

namespace {

// A prefetched chunk nobody uses stays under its temporary name for the
// hold, read on the access's clock; once that has passed it is synced and
// renamed to its chunk file's name.
TEST_F(Streaming, AChunkUnusedForTheHoldIsSettledByTheAccessClock) {
    auto clock = std::make_shared<qf::ManualClock>();
    ModularRun run = open_with(access().with_clock(clock));
    ASSERT_TRUE(unpack(run, "c1"));  // prefetches c2 and c3
    const fs::path c2 = built.chunk("game.base", "c2").file;
    const auto within = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(within([&] { return fs::exists(temp_path(c2, false)) && slurp(temp_path(c2, false)) == stored["c2"]; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(c2)) << "held under its temporary name";
    clock->advance(std::chrono::seconds(11));
    EXPECT_TRUE(within([&] { return fs::exists(c2) && !fs::exists(temp_path(c2, false)); }));
    EXPECT_EQ(slurp(c2), stored["c2"]);
    run.join_prefetches();
}

}  // namespace
