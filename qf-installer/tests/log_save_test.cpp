/*
 * Checks how the installer saves its log: the file name made from the game title and the time, the
 * text of the file, and the choice of folder. LogSave carries the inputs, content() and
 * file_name() turn them into text, write_log() tries the folders in turn, and save_log() wraps it,
 * logging the outcome and returning the line to show. The folder tests share a fixture with a
 * temporary home and package folder, neither of which exists until a test creates it. The last
 * test covers LogSave::now, which fills the inputs from the published package summary, HOME and
 * the clock.
 */
#include "qf/installer/log_save.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/testkit/env_guard.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::installer::log_save;
using qf::installer::summary::ModuleSummary;

// Binary mode keeps line ends as they are on disk. A file that can't be opened yields an empty
// string, which fails against the non-empty texts it is compared with here.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LogSave, Slugs) {
    struct Case {
        std::string title, slug;
    };
    // Each character that is neither a letter, a number nor "-" becomes one "-", and dashes at the
    // ends are dropped. So ": " turns into "--", "/../" into "----", and a title of punctuation
    // alone into nothing. The stray byte FF counts as one such character.
    const Case cases[] = {
        {"Night-Ride: Two", "Night-Ride--Two"},
        {"  Игра №2 (ПК)  ", "Игра--2--ПК"},
        {"!!! ...", ""},
        {"a/b/../c", "a-b----c"},
        {"Café ½ Ⅻ", "Café-½-Ⅻ"},  // other and letter numbers count as numeric
        {std::string("x\xFFy"), "x-y"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(slug(c.title), c.slug) << c.title;
    EXPECT_EQ(file_name("Night-Ride: Two", 1700000000), "quenfax-Night-Ride--Two-1700000000.log");
    // An empty slug still leaves a valid name, with both separators side by side.
    EXPECT_EQ(file_name("???", 0), "quenfax--0.log");
}

TEST(LogSave, ContentHeaderThenLines) {
    LogSave s;
    s.game_title = "Night-Ride: Two";
    s.browse_destination = "/home/deck/Games/Night-Ride: Two";
    // Sizes go by powers of 1024: 1,610,612,736 / 1,073,741,824 = 1.5 GB and 2048 / 1024 = 2.0 KB,
    // while 512 stays in bytes without a decimal. The second field, the display name, does not
    // appear in the header.
    s.modules = {{"base", "Base", "basegame", 1'610'612'736}, {"ru", "RU", "localization", 512}, {"hd", "HD", "mod", 2048}};
    EXPECT_EQ(content(s, {"12:00:01 one", "12:00:02 two"}),
              "# QuenFax Installer — Night-Ride: Two\n"
              "# module base (basegame) — 1.5 GB\n"
              "# module ru (localization) — 512 B\n"
              "# module hd (mod) — 2.0 KB\n"
              "# /home/deck/Games/Night-Ride: Two\n"
              "\n"
              "12:00:01 one\n"
              "12:00:02 two\n");
    LogSave bare;
    bare.game_title = "G";
    // The destination line is written even when empty, as "# " with its trailing space, and the
    // blank line after the header stays when there are no log lines.
    EXPECT_EQ(content(bare, {}), "# QuenFax Installer — G\n# \n\n");
}

class WriteLogTest : public ::testing::Test {
protected:
    // Must stay above home and pkg: members are initialised in declaration order, and both paths
    // are built from it.
    qf::TempDir dir{"qf-savelog"};
    fs::path home = dir.path() / "home";
    fs::path pkg = dir.path() / "pkg";

    // Fixed inputs that produce the file name in kName; a change to the title or the seconds has
    // to be made there too.
    LogSave save() const {
        LogSave s;
        s.game_title = "Night-Ride: Two";
        s.home = home;
        s.package_dir = pkg;
        s.unix_seconds = 1234;
        return s;
    }
    static constexpr const char* kName = "quenfax-Night-Ride--Two-1234.log";
};

TEST_F(WriteLogTest, FirstExistingFolderThatTakesTheFile) {
    struct Case {
        const char* name;
        std::vector<fs::path> make;     // folders to create
        std::vector<fs::path> blocked;  // a folder in place of the file: the write fails there
        fs::path want;                  // folder written to
    };
    const fs::path desk = home / "Desktop";
    const fs::path ru_desk = home / "Рабочий стол";
    // The order under test is the package folder, Desktop, the Russian desktop, then home. A
    // folder that is missing is passed over, and so is one that exists but refuses the file.
    const Case cases[] = {
        {"package folder first", {pkg, desk, home}, {}, pkg},
        {"package folder refuses: the desktop", {pkg, desk, home}, {pkg}, desk},
        {"no package folder: the desktop", {desk, home}, {}, desk},
        {"the Russian desktop", {ru_desk, home}, {}, ru_desk},
        {"home itself", {home}, {}, home},
    };
    for (const auto& c : cases) {
        // Folders left by the previous case would be found first and decide this one.
        fs::remove_all(home);
        fs::remove_all(pkg);
        for (const auto& f : c.make) fs::create_directories(f);
        // A directory under the log's own name makes the write fail. Unlike permission bits, this
        // also works when the tests run as root.
        for (const auto& f : c.blocked) fs::create_directories(f / kName);
        auto written = write_log(save(), {"a", "b"});
        ASSERT_TRUE(written) << c.name << ": " << written.error().to_string();
        EXPECT_EQ(*written, c.want / kName) << c.name;
        EXPECT_EQ(slurp(*written), content(save(), {"a", "b"})) << c.name;
    }
}

// Two different failures: no folder exists at all, which gives NotFound with its own message, or
// folders exist but none takes the file, which gives the error of the last attempt.
TEST_F(WriteLogTest, NothingToWriteInto) {
    LogSave no_home = save();
    no_home.home.reset();
    auto nowhere = write_log(no_home, {});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, qf::IoErrorKind::NotFound);
    EXPECT_EQ(nowhere.error().to_string(), "nowhere to write the log");

    // Every folder refuses: the last failure is the answer.
    fs::create_directories(home / kName);
    auto refused = write_log(save(), {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().kind, qf::IoErrorKind::NotFound);

    qf::log::CaptureSink sink;
    // save_log reports failure through the same string that otherwise holds the path, and logs it
    // as a warning.
    EXPECT_EQ(save_log(no_home, {}), "nowhere to write the log");
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, "save-log: nowhere to write the log"));
}

TEST_F(WriteLogTest, ReplacesAnOlderFileAndNeverWritesThroughAPlantedLink) {
    fs::create_directories(pkg);
    const fs::path outside = dir.path() / "victim";
    scratch::write(outside, "precious");
    // The link sits exactly where the log will go. Opening that name for writing would follow it
    // and overwrite the file outside, so the save has to replace the link itself.
    fs::create_symlink(outside, pkg / kName);
    qf::log::CaptureSink sink;
    const std::string shown = save_log(save(), {"line"});
    EXPECT_EQ(shown, (pkg / kName).string());
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "save-log: " + shown));
    EXPECT_EQ(slurp(outside), "precious");
    EXPECT_FALSE(fs::is_symlink(pkg / kName));
    EXPECT_EQ(slurp(pkg / kName), content(save(), {"line"}));

    // A second save of the same second replaces the file with the longer log.
    EXPECT_TRUE(write_log(save(), {"line", "more"}));
    EXPECT_EQ(slurp(pkg / kName), content(save(), {"line", "more"}));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(pkg)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // no temporary left behind
}

// LogSave::now takes no package argument; the modules come from the summary published for the
// whole process.
TEST(LogSave, NowTakesTheSummaryHomeAndClock) {
    qf::testkit::EnvGuard home("HOME", "/home/tester");
    auto pkg = std::make_shared<qf::installer::summary::PackageSummary>();
    pkg->modules = {ModuleSummary{"base", "Base", "basegame", 10}};
    qf::installer::summary::set_package(pkg);
    const auto s = LogSave::now("T", "/dest", fs::path("/pkg"));
    // Cleared before the checks so that no later test sees this package; the modules in s stay
    // comparable because now() has already filled them in.
    qf::installer::summary::set_package(nullptr);
    EXPECT_EQ(s.modules, pkg->modules);
    EXPECT_EQ(s.home, fs::path("/home/tester"));
    EXPECT_EQ(s.package_dir, fs::path("/pkg"));
    // This many Unix seconds fall in September 2020, so a clock field left at zero would fail.
    EXPECT_GT(s.unix_seconds, 1'600'000'000);

    // With HOME unset the home field is empty, the case that write_log meets in
    // NothingToWriteInto.
    qf::testkit::EnvGuard no_home("HOME", std::nullopt);
    EXPECT_FALSE(LogSave::now("T", "", std::nullopt).home);
}

}  // namespace
