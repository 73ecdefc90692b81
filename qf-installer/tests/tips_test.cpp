/*
 * Checks the tips shown during an install: where their lines come from and in which order they are
 * handed out. A seeded generator shuffles the list for every pass, and the collecting function
 * draws a fixed run of 64 from it after choosing between a file and the published package. Tests
 * of the order therefore fix the seed, while tests of the source compare sets and the log line.
 * Files are found relative to the working directory, which lies one level below the temporary
 * root.
 */
#include "qf/installer/tips.hpp"

#include <gtest/gtest.h>

#include <set>

#include "qf/common/log.hpp"
#include "qf/installer/content.hpp"
#include "scratch.hpp"

namespace {

using qf::installer::tips::collect_for;
using qf::installer::tips::splitmix64;
using qf::installer::tips::Tips;

// Needs a non-empty list: next_tip() gives nothing for an empty one, and the result is
// dereferenced unchecked.
std::vector<std::string> draw(Tips& t, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(*t.next_tip());
    return out;
}

TEST(Tips, SplitMix64Reference) {
    std::uint64_t state = 0;
    EXPECT_EQ(splitmix64(state), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(splitmix64(state), 0x6E789E6AA1B965F4ULL);
    // The state moves by a fixed step per call and the mixed output is not fed back into it; the
    // product wraps modulo 2^64 just as the state does.
    EXPECT_EQ(state, 2 * 0x9E3779B97F4A7C15ULL);
}

TEST(Tips, EmptyAndSingle) {
    Tips empty;
    EXPECT_FALSE(empty.next_tip());
    auto one = Tips::with_seed({"only"}, 42);
    // A single tip has to repeat, so the rule against neighbours being equal starts at two tips.
    EXPECT_EQ(draw(one, 5), std::vector<std::string>(5, "only"));
}

TEST(Tips, EveryPassHandsOutEachTipOnceWithoutRepeatsAtTheSeams) {
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        // Two is the tightest case: a pass ending in one tip must be followed by the other, so
        // every pass has the same order.
        for (std::size_t n : {2u, 3u, 7u}) {
            std::vector<std::string> list;
            for (std::size_t i = 0; i < n; ++i) list.push_back("tip " + std::to_string(i));
            auto t = Tips::with_seed(list, seed);
            const auto seq = draw(t, n * 6);
            for (std::size_t pass = 0; pass < 6; ++pass) {
                // The set drops duplicates, so n distinct tips among n draws means that none was
                // missed or repeated.
                std::set<std::string> seen(seq.begin() + pass * n, seq.begin() + (pass + 1) * n);
                ASSERT_EQ(seen.size(), n) << "seed " << seed;
            }
            // Within a pass this follows from the check above; what it adds is the seams, for n =
            // 3 the pairs at 2 and 3, 5 and 6, and so on.
            for (std::size_t i = 1; i < seq.size(); ++i) ASSERT_NE(seq[i], seq[i - 1]) << "seed " << seed;
        }
    }
}

TEST(Tips, SameSeedSameOrder) {
    auto a = Tips::with_seed({"a", "b", "c", "d"}, 7);
    auto b = Tips::with_seed({"a", "b", "c", "d"}, 7);
    EXPECT_EQ(draw(a, 12), draw(b, 12));
    // No seed is given here, so just the count is checked and not the order.
    EXPECT_EQ(Tips::create({"x", "y"}).tips.size(), 2u);
}

class CollectTest : public ::testing::Test {
protected:
    scratch::InTempDir dir;
    // Keeps an inherited folder from being searched ahead of the ones the tests write.
    scratch::Env no_dir{"QF_TIPS_DIR", std::nullopt};
    void TearDown() override { qf::installer::content::publish_meta(nullptr); }
};

TEST_F(CollectTest, FileFirstThenPackageThenNothing) {
    qf::log::CaptureSink sink;
    EXPECT_TRUE(collect_for("ru").empty());
    EXPECT_TRUE(sink.contains("qf_installer::tips", qf::log::Level::Info, "tips: 0 lines in ru from nowhere"));

    auto meta = std::make_shared<qf::installer::content::Meta>();
    meta->tips = {{"ru", {"один", "два", "три"}}, {"en", {"one"}}};
    qf::installer::content::publish_meta(meta);
    const auto carried = collect_for("ru");
    // 64 = 21 * 3 + 1, so every tip is certain to be among them whatever the seed.
    EXPECT_EQ(carried.size(), 64u);  // 21 passes and one more
    EXPECT_EQ(std::set<std::string>(carried.begin(), carried.end()), (std::set<std::string>{"один", "два", "три"}));
    EXPECT_TRUE(sink.contains("qf_installer::tips", qf::log::Level::Info, "tips: 3 lines in ru from the package"));
    EXPECT_TRUE(collect_for("de").empty());  // no English fallback

    // One file covers the line rules: the byte order mark and the carriage returns go, blank lines
    // are dropped, spaces are trimmed, and '#' starts no comment. The package is still published,
    // so the file winning shows the order.
    scratch::write("assets/tips/tips.ru.txt", "\xEF\xBB\xBF" "# a tip too\r\n\r\n  second  \n");
    const auto from_file = collect_for("ru");
    EXPECT_EQ(std::set<std::string>(from_file.begin(), from_file.end()),
              (std::set<std::string>{"# a tip too", "second"}));

    // A blank file ends the folder search; the package's tips come next.
    scratch::write("tips/tips.ru.txt", " \n\n");
    // The file in assets/tips still holds two good lines; they stay unread because the blank file
    // in tips/ was found first.
    const auto after_blank = collect_for("ru");
    EXPECT_EQ(std::set<std::string>(after_blank.begin(), after_blank.end()),
              (std::set<std::string>{"один", "два", "три"}));
}

}  // namespace

namespace {

TEST_F(CollectTest, UnreadableFileGivesNoTipsAndSaysWhyInTheDebugLog) {
    // The reason is logged at debug level, so the filter has to be opened before the read. It
    // applies to the whole process and is put back straight after.
    qf::log::set_filter("qf_installer=debug");
    qf::log::CaptureSink sink;
    const auto tips = Tips::from_file(dir.work() / "tips.xx.txt");
    qf::log::set_filter(qf::log::kDefaultFilter);
    EXPECT_TRUE(tips.tips.empty());
    // Error 2 is ENOENT, the file does not exist.
    EXPECT_TRUE(sink.contains("qf_installer::tips", qf::log::Level::Debug, "(os error 2)"));
}

}  // namespace

namespace {

TEST_F(CollectTest, TheFirstFolderWithTheFileIsTheOnlyOneRead) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path below the test's root, text
        bool tips_dir;                                         // QF_TIPS_DIR names root/env-tips
        std::string code;
        std::set<std::string> tips;
        std::string source;  // the log line's end, relative to the working directory
    };
    // The last case differs from finding no file at all: the log names the empty file as the
    // source of 0 lines, where a failed search says "nowhere".
    const Case cases[] = {
        {"QF_TIPS_DIR first",
         {{"env-tips/tips.en.txt", "from env\n"}, {"work/tips/tips.en.txt", "from tips\n"}},
         true,
         "en",
         {"from env"},
         "env-tips/tips.en.txt"},
        {"assets before ../assets",
         {{"work/assets/tips/tips.ru.txt", "near\n"}, {"assets/tips/tips.ru.txt", "far\n"}},
         false,
         "ru",
         {"near"},
         "assets/tips/tips.ru.txt"},
        {"../assets last", {{"assets/tips/tips.ru.txt", "far\n"}}, false, "ru", {"far"}, "../assets/tips/tips.ru.txt"},
        {"an empty file and no package tips", {{"work/tips/tips.ru.txt", ""}}, false, "ru", {}, "tips/tips.ru.txt"},
    };
    for (const auto& c : cases) {
        // The cases share one temporary root, and a file left by an earlier case could be found
        // first in the next.
        std::filesystem::remove_all(dir.root() / "env-tips");
        std::filesystem::remove_all(dir.root() / "assets");
        std::filesystem::remove_all(dir.work() / "tips");
        std::filesystem::remove_all(dir.work() / "assets");
        for (const auto& [path, text] : c.files) scratch::write(dir.root() / path, text);
        scratch::Env env("QF_TIPS_DIR",
                         c.tips_dir ? std::optional<std::string>((dir.root() / "env-tips").string()) : std::nullopt);
        // A new sink per case, so a line logged by an earlier one cannot satisfy the check.
        qf::log::CaptureSink sink;
        const auto tips = collect_for(c.code);
        EXPECT_EQ(std::set<std::string>(tips.begin(), tips.end()), c.tips) << c.name;
        // Even a single tip is drawn 64 times; an empty list stays empty.
        EXPECT_EQ(tips.size(), c.tips.empty() ? 0u : 64u) << c.name;
        // A folder from the variable is logged with its full path, the built-in ones as the
        // relative path that was tried.
        const std::string source = c.tips_dir ? (dir.root() / c.source).string() : c.source;
        // The log counts the lines of the source, 1 for "near", not the 64 tips drawn from it.
        const std::string line =
            "tips: " + std::to_string(c.tips.size()) + " lines in " + c.code + " from " + source;
        EXPECT_TRUE(sink.contains("qf_installer::tips", qf::log::Level::Info, line)) << c.name << ": " << line;
    }
}

}  // namespace
