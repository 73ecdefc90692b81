#include "qf/core/resume.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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
