#include "qf/core/resume.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using qf::core::resume::Ledger;
using qf::core::resume::ledger_path;
using qf::core::resume::package_digest;
using namespace std::chrono_literals;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}


class LedgerTest : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-ledger"};
    std::shared_ptr<qf::ManualClock> clock = std::make_shared<qf::ManualClock>();
    fs::path dir() const { return tmp.path(); }
};

}  // namespace

TEST(PackageDigest, SortsAndTerminatesEachIdWithALineFeed) {
    const std::string ab = qf::testkit::sha256_hex("a\nb\n");
    EXPECT_EQ(package_digest({"b", "a"}), ab);
    EXPECT_EQ(package_digest({"a", "b"}), ab);
    EXPECT_EQ(package_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Duplicates count; a prefix sorts first.
    EXPECT_EQ(package_digest({"ab", "a", "a"}), qf::testkit::sha256_hex("a\na\nab\n"));
}

TEST_F(LedgerTest, GoldenTextForOneAndThreeKeys) {
    auto l = Ledger::fresh(dir(), "game", "pkg", 100, clock);
    l.done = {"x"};
    l.bytes = 5;
    EXPECT_EQ(l.render(),
              "schema_version = 1\ngame_id = \"game\"\npackage = \"pkg\"\ntotal = 100\nbytes = 5\ndone = [\"x\"]\n");
    l.done = {"c", "a", "b"};
    EXPECT_EQ(l.render(),
              "schema_version = 1\ngame_id = \"game\"\npackage = \"pkg\"\ntotal = 100\nbytes = 5\n"
              "done = [\n    \"a\",\n    \"b\",\n    \"c\",\n]\n");
}

// When the install began is kept in whole seconds and read back; a ledger
// without it has none.
TEST_F(LedgerTest, TheStartOfTheInstallIsKept) {
    auto l = Ledger::fresh(dir(), "game", "pkg", 100, clock);
    l.started = std::chrono::system_clock::time_point(1700000000s + 600ms);
    EXPECT_EQ(l.render(),
              "schema_version = 1\ngame_id = \"game\"\npackage = \"pkg\"\ntotal = 100\nbytes = 0\ndone = []\n"
              "started = 1700000000\n");
    l.save();
    auto back = Ledger::read(dir(), clock);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->started, std::chrono::system_clock::time_point(1700000000s));
    Ledger moved = std::move(*back);
    EXPECT_EQ(moved.started, std::chrono::system_clock::time_point(1700000000s));

    Ledger::fresh(dir(), "game", "pkg", 100, clock).save();
    auto none = Ledger::read(dir(), clock);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->started.has_value());
}

TEST_F(LedgerTest, FirstFinishedCheckpointsThenEveryThirtySeconds) {
    qf::log::CaptureSink logs;
    {
        auto l = Ledger::fresh(dir(), "game", "pkg", 100, clock);
        EXPECT_FALSE(fs::exists(ledger_path(dir())));  // fresh writes nothing
        l.finished("a", 10);
        ASSERT_TRUE(fs::exists(ledger_path(dir())));
        EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Info, "[resume] synced 10 B in "));
        EXPECT_EQ(l.pending(), 0u);

        l.finished("b", 20);
        l.finished("b", 20);  // counted once
        EXPECT_EQ(l.bytes, 30u);
        EXPECT_EQ(l.pending(), 20u);
        auto back = Ledger::read(dir(), clock);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->done, std::set<std::string>{"a"});  // not yet due

        clock->advance(30s);
        l.finished("c", 1);
        EXPECT_EQ(l.pending(), 0u);
        back = Ledger::read(dir(), clock);
        EXPECT_EQ(back->done, (std::set<std::string>{"a", "b", "c"}));

        l.finished("d", 7);  // pending when the ledger goes away
    }
    auto back = Ledger::read(dir(), clock);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->done.contains("d"));
    EXPECT_EQ(back->bytes, 38u);
    EXPECT_TRUE(back->matches("game", "pkg"));
    EXPECT_FALSE(back->matches("game", "other"));
}

TEST_F(LedgerTest, ReadingDefaultsAndRefusals) {
    qf::log::CaptureSink logs;
    EXPECT_FALSE(Ledger::read(dir()));
    Ledger::clear(dir());
    EXPECT_TRUE(logs.records().empty());

    write(ledger_path(dir()), "game_id = \"g\"\ndone = [\"k\"]\nextra = 1\n");
    auto l = Ledger::read(dir());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->schema_version, 1u);
    EXPECT_EQ(l->package, "");
    EXPECT_EQ(l->done, std::set<std::string>{"k"});

    write(ledger_path(dir()), "schema_version = 2\n");
    EXPECT_FALSE(Ledger::read(dir()));
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Warn, "has schema 2, which this installer does not know"));

    write(ledger_path(dir()), "total = \"many\"\n");
    EXPECT_FALSE(Ledger::read(dir()));
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Warn, "is unreadable: "));

    Ledger::clear(dir());
    EXPECT_FALSE(fs::exists(ledger_path(dir())));
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Info, "[resume] ledger cleared"));
}

TEST_F(LedgerTest, FailedFlushIsRetriedByTheNextFinished) {
    qf::log::CaptureSink logs;
    const fs::path gone = dir() / "gone";
    auto l = Ledger::fresh(gone, "g", "p", 0, clock);
    l.finished("a", 1);  // the folder does not exist: no sync, no file
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Warn, "[resume] cannot sync "));
    EXPECT_EQ(l.pending(), 1u);
    fs::create_directories(gone);
    l.finished("b", 1);  // within 30 s, but no checkpoint succeeded yet
    EXPECT_EQ(l.pending(), 0u);
    EXPECT_TRUE(fs::exists(ledger_path(gone)));
}

// A checkpoint flushing in the background saves what was recorded when it
// began; what comes during its flush waits for the next checkpoint, and a
// failed flush leaves its units to be flushed again.
TEST_F(LedgerTest, BackgroundFlushSavesOnlyWhatWasRecordedBeforeItBegan) {
    qf::log::CaptureSink logs;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int flushes = 0;
    int fail_next = 0;  // an error number for the next flush
    auto l = Ledger::fresh(dir(), "game", "pkg", 100, clock);
    l.set_flush([&](const fs::path& d) {
        EXPECT_EQ(d, dir());
        std::unique_lock lk(mu);
        ++flushes;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        return std::exchange(fail_next, 0);
    });
    l.flush_in_background(true);
    auto flushes_reach = [&](int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 60s, [&] { return flushes >= n; });
    };

    l.finished("a", 10);  // the first unit: its checkpoint starts and `finished` returns
    ASSERT_TRUE(flushes_reach(1));
    l.finished("b", 20);  // during the flush
    EXPECT_FALSE(fs::exists(ledger_path(dir()))) << "nothing is saved before its flush has ended";
    EXPECT_EQ(l.pending(), 30u);
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    l.flush_in_background(false);  // waits for the running flush
    auto back = Ledger::read(dir(), clock);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done, std::set<std::string>{"a"});
    EXPECT_EQ(back->bytes, 10u);
    EXPECT_EQ(l.pending(), 20u);
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Info, "[resume] synced 10 B in "));

    // A failed background flush: its bytes are pending again, the file stays
    // as it was, and the next `finished` flushes again at once.
    l.flush_in_background(true);
    clock->advance(30s);
    {
        std::lock_guard lk(mu);
        fail_next = EIO;
    }
    l.finished("c", 1);
    l.flush_in_background(false);
    EXPECT_EQ(flushes, 2);
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Warn, "[resume] cannot sync "));
    EXPECT_EQ(Ledger::read(dir(), clock)->done, std::set<std::string>{"a"});
    EXPECT_EQ(l.pending(), 21u);
    l.finished("d", 2);  // in the foreground again: flushes and saves at once
    EXPECT_EQ(flushes, 3);
    EXPECT_EQ(l.pending(), 0u);
    EXPECT_EQ(Ledger::read(dir(), clock)->done, (std::set<std::string>{"a", "b", "c", "d"}));
}

// Units that list their files are made durable file by file: each file and
// its folders down to the game folder, each once, all before the ledger
// names the unit, and without flushing the file system while they are few
// (a few thousand in the background while chunks are fetched); a unit that
// lists none, more files than that, or a failed sync bring back the whole
// flush.
TEST_F(LedgerTest, ListedFilesAreSyncedBeforeTheLedgerNamesTheirUnit) {
    using qf::core::resume::kCallerSyncLimit;
    using qf::core::resume::kFileSyncLimit;
    qf::log::CaptureSink logs;
    std::mutex mu;
    int whole = 0;
    std::multiset<std::string> synced;
    std::set<std::string> failing;
    std::vector<std::string> named_too_early;
    auto l = Ledger::fresh(dir(), "game", "pkg", 100, clock);
    l.set_flush([&](const fs::path&) {
        std::lock_guard lk(mu);
        ++whole;
        return 0;
    });
    std::set<std::string> named_now;  // what the ledger file names, read at the checkpoint's first sync
    bool first_sync = true;
    l.set_sync_path([&](const fs::path& d, const std::string& rel) {
        std::lock_guard lk(mu);
        EXPECT_EQ(d, dir());
        synced.insert(rel);
        // Nothing the ledger file names may still wait for its sync.
        if (std::exchange(first_sync, false)) {
            auto back = Ledger::read(dir(), clock);
            named_now = back ? back->done : std::set<std::string>{};
        }
        if (named_now.contains(rel)) named_too_early.push_back(rel);
        return failing.contains(rel) ? EIO : 0;
    });
    auto named = [&] {
        auto back = Ledger::read(dir(), clock);
        return back ? back->done : std::set<std::string>{};
    };
    auto next_checkpoint = [&] {
        synced.clear();
        first_sync = true;
    };

    l.finished("a/b/big.bin", 10, {"a/b/big.bin"});  // the first unit checkpoints
    EXPECT_EQ(synced, (std::multiset<std::string>{"a/b/big.bin", "a/b", "a", ""}));
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(named(), std::set<std::string>{"a/b/big.bin"});
    EXPECT_EQ(l.pending(), 0u);

    next_checkpoint();
    l.finished("a/c.bin", 5, {"a/c.bin"});  // not due: nothing synced yet
    l.finished("d.bin", 5, {"d.bin"});
    EXPECT_TRUE(synced.empty());
    clock->advance(30s);
    l.finished("a/e.bin", 5, {"a/e.bin"});
    EXPECT_EQ(synced, (std::multiset<std::string>{"a/c.bin", "d.bin", "a/e.bin", "a", ""}));
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(named().size(), 4u);

    // A failed sync: the unit is not named, and the next checkpoint flushes
    // the file system.
    next_checkpoint();
    failing = {"f.bin"};
    clock->advance(30s);
    l.finished("f.bin", 3, {"f.bin"});
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Warn, "[resume] cannot sync "));
    EXPECT_FALSE(named().contains("f.bin"));
    EXPECT_EQ(l.pending(), 3u);
    l.finished("g.bin", 3, {"g.bin"});
    EXPECT_EQ(whole, 1);
    EXPECT_TRUE(synced.contains("f.bin"));
    EXPECT_TRUE(named().contains("f.bin"));
    EXPECT_TRUE(named().contains("g.bin"));

    // More than kCallerSyncLimit listed files are flushed whole, on the
    // caller's thread and in the background alike, unless file syncs are
    // preferred.
    next_checkpoint();
    failing.clear();
    for (const bool background : {false, true}) {
        l.flush_in_background(background);
        for (std::size_t i = 0; i <= kCallerSyncLimit; ++i)
            l.finished(fmt::format("few{}/{}", background, i), 1, {fmt::format("few{}/{}", background, i)});
        l.flush_in_background(false);
        l.checkpoint();
        EXPECT_TRUE(named().contains(fmt::format("few{}/{}", background, kCallerSyncLimit)));
    }
    EXPECT_EQ(whole, 3);
    EXPECT_TRUE(synced.empty());
    next_checkpoint();

    // Preferred (chunks are being fetched), a checkpoint in the background
    // syncs up to kFileSyncLimit listed files, each folder once, not the
    // file system; the last one, on the caller's thread, still flushes.
    l.prefer_file_syncs(true);
    EXPECT_EQ(l.file_list_limit(), kFileSyncLimit);
    l.flush_in_background(true);
    for (std::size_t i = 0; i < kFileSyncLimit; ++i) {
        if (i + 1 == kFileSyncLimit) clock->advance(30s);  // the last one makes it due
        l.finished(fmt::format("many/{}/{}", i % 3, i), 1, {fmt::format("many/{}/{}", i % 3, i)});
    }
    l.flush_in_background(false);
    EXPECT_EQ(whole, 3);
    EXPECT_EQ(synced.size(), kFileSyncLimit + 5);  // the files, many/0..2, many and ""
    EXPECT_EQ(synced.count("many"), 1u);
    EXPECT_EQ(synced.count(""), 1u);
    EXPECT_TRUE(named().contains(fmt::format("many/{}/{}", (kFileSyncLimit - 1) % 3, kFileSyncLimit - 1)));
    EXPECT_EQ(l.pending(), 0u);
    next_checkpoint();
    for (std::size_t i = 0; i <= kCallerSyncLimit; ++i) l.finished(fmt::format("end/{}", i), 1, {fmt::format("end/{}", i)});
    l.checkpoint();
    EXPECT_EQ(whole, 4);

    // A unit that lists no files (a tar chunk), and more files than a
    // checkpoint syncs, are flushed whole.
    next_checkpoint();
    l.flush_in_background(true);
    clock->advance(30s);
    l.finished("chunk", 7);
    l.flush_in_background(false);
    EXPECT_EQ(whole, 5);
    l.flush_in_background(true);
    clock->advance(30s);
    l.finished("huge/0", 1, {"huge/0"});  // due, and flushed beside what comes next
    for (std::size_t i = 1; i <= kFileSyncLimit; ++i) l.finished(fmt::format("huge/{}", i), 1, {fmt::format("huge/{}", i)});
    l.flush_in_background(false);
    l.checkpoint();
    EXPECT_EQ(whole, 6);
    EXPECT_EQ(synced, (std::multiset<std::string>{"huge/0", "huge", ""}));
    EXPECT_TRUE(named().contains(fmt::format("huge/{}", kFileSyncLimit)));
    EXPECT_TRUE(named_too_early.empty()) << named_too_early.front();
    EXPECT_EQ(l.pending(), 0u);
}

// The real syncs: a file reached through folders is synced and named; one
// reached through a link planted in the game folder is not synced there
// (nor its unit named) until the file system has been flushed.
TEST_F(LedgerTest, TheFileSyncPassesThroughNoLink) {
    qf::log::CaptureSink logs;
    qf::TempDir outside{"qf-ledger-outside"};
    write(dir() / "a" / "b" / "big.bin", "bytes");
    write(outside.path() / "f.bin", "elsewhere");
    fs::create_directory_symlink(outside.path(), dir() / "lnk");
    int whole = 0;
    auto l = Ledger::fresh(dir(), "game", "pkg", 100, clock);
    l.set_flush([&](const fs::path&) {
        ++whole;
        return 0;
    });
    l.finished("a/b/big.bin", 5, {"a/b/big.bin"});
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(Ledger::read(dir(), clock)->done, std::set<std::string>{"a/b/big.bin"});
    clock->advance(30s);
    l.finished("lnk/f.bin", 9, {"lnk/f.bin"});
    EXPECT_TRUE(logs.contains("qf_core::resume", qf::log::Level::Warn, "[resume] cannot sync "));
    EXPECT_EQ(Ledger::read(dir(), clock)->done, std::set<std::string>{"a/b/big.bin"});
    l.finished("c.bin", 1, {"c.bin"});  // retried whole
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(Ledger::read(dir(), clock)->done, (std::set<std::string>{"a/b/big.bin", "lnk/f.bin", "c.bin"}));

    // A listed name that is itself a link (to a file or to a folder) is not
    // synced through either.
    for (const std::string name : {"to-file", "to-folder"}) {
        SCOPED_TRACE(name);
        fs::create_symlink(name == "to-file" ? outside.path() / "f.bin" : outside.path(), dir() / name);
        clock->advance(30s);
        l.finished(name, 1, {name});
        EXPECT_FALSE(Ledger::read(dir(), clock)->done.contains(name));
        l.finished(name + ".next", 1, {"c.bin"});  // retried whole
        EXPECT_TRUE(Ledger::read(dir(), clock)->done.contains(name));
    }
    EXPECT_EQ(whole, 3);
}
