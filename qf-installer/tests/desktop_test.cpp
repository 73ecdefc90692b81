/*
 * Exercises the code that registers the installer's icon, desktop entry and file type in the
 * user's data folder and then refreshes the desktop's caches. HOME, the XDG folders and PATH point
 * into a temporary directory, which keeps the user's own files out of the tests. Small shell
 * scripts stand in for the tools and log their arguments, and the tests compare that log with the
 * files on disk and the captured log records. Several tests repeat a call on purpose, because what
 * matters is when a rewrite or a refresh is due and when it is not.
 */
#include "qf/installer/desktop.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/testkit/env_guard.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace desktop = qf::installer::desktop;
using qf::testkit::EnvGuard;

// The tests only compare these bytes, so a PNG signature with filler after it is enough; it is no
// decodable image.
const std::string kIcon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A home, data and cache folder of the test's own and a PATH that holds
// only stand-ins for the desktop's tools, each recording its arguments.
class DesktopTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths and guards below are built from it, and members are
    // initialised in declaration order.
    qf::TempDir dir{"qf-desktop"};
    fs::path data = dir.path() / "data";
    fs::path cache = dir.path() / "cache";
    fs::path bin = dir.path() / "bin";
    fs::path calls = dir.path() / "calls.log";
    EnvGuard home{"HOME", (dir.path() / "home").string()};
    EnvGuard xdg_data{"XDG_DATA_HOME", data.string()};
    EnvGuard xdg_cache{"XDG_CACHE_HOME", cache.string()};
    // Nothing but bin is searched, so a tool that a test did not create counts as not installed,
    // even if the machine has it.
    EnvGuard path{"PATH", bin.string()};

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(cache);
    }

    // A stand-in that appends "<name> <args>" to the call log and exits with `status`.
    void tool(const std::string& name, int status = 0) {
        const fs::path p = bin / name;
        // The script names /bin/sh in full and uses only echo and exit, which shells have built
        // in, so it runs under the emptied PATH. Appending keeps the order of calls across tools.
        scratch::write(p, "#!/bin/sh\necho \"" + name + " $*\" >> '" + calls.string() + "'\nexit " +
                              std::to_string(status) + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> out;
        std::ifstream in(calls);
        // Before any tool has run there is no log, the stream fails to open and the result is
        // empty; tests remove the file to start counting afresh.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void start() {
        desktop::desk_entry(kIcon);
        desktop::mime_entry(kIcon);
    }
    desktop::Paths paths() const { return desktop::paths_in(data); }
};

bool logged_any_of_ours(const qf::log::CaptureSink& sink) {
    // Only these two prefixes count, so records from other code cannot upset a check for silence.
    for (const auto& r : sink.records())
        if (r.message.starts_with("icon: ") || r.message.starts_with("mime: ")) return true;
    return false;
}

TEST_F(DesktopTest, FirstStartWritesEverythingOnceAndASecondStartDoesNothing) {
    tool("update-mime-database");
    tool("kbuildsycoca6");
    tool("kbuildsycoca5");
    scratch::write(cache / "icon-cache.kcache", "old");
    qf::log::CaptureSink first;
    start();

    const auto p = paths();
    EXPECT_EQ(p.desktop_entry, data / "applications/io.quenfax.installer.desktop");
    EXPECT_EQ(slurp(p.desktop_entry),
              "[Desktop Entry]\nType=Application\nName=QuenFax Installer\nIcon=io.quenfax.installer\n"
              "Exec=true\nNoDisplay=true\nStartupWMClass=io.quenfax.installer\n");
    EXPECT_EQ(slurp(data / "icons/hicolor/256x256/apps/io.quenfax.installer.png"), kIcon);
    EXPECT_EQ(slurp(data / "icons/hicolor/256x256/mimetypes/application-x-quenfax-run.png"), kIcon);
    const std::string xml = slurp(data / "mime/packages/io.quenfax.installer.xml");
    EXPECT_EQ(xml, desktop::mime_package_text());
    EXPECT_NE(xml.find("  <mime-type type=\"application/x-quenfax-run\">\n"), std::string::npos);
    EXPECT_NE(xml.find("      <match type=\"string\" value=\"# QuenFax Installer\" offset=\"0:80\"/>\n"),
              std::string::npos);
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 12);
    EXPECT_FALSE(fs::exists(cache / "icon-cache.kcache"));

    // desk_entry refreshes once, then mime_entry updates the database and refreshes again.
    // kbuildsycoca5 is installed too but stays unused, since the newer tool succeeded.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"kbuildsycoca6 --noincremental",
                                                    "update-mime-database " + (data / "mime").string(),
                                                    "kbuildsycoca6 --noincremental"}));
    const char* lines[] = {"icon: desktop entry written to ", "icon: kbuildsycoca6 rebuilt the desktop database",
                           "mime: application/x-quenfax-run registered"};
    for (const char* l : lines) EXPECT_TRUE(first.contains("qf_installer::gui", qf::log::Level::Info, l)) << l;

    qf::log::CaptureSink second;
    start();
    EXPECT_EQ(recorded().size(), 3u);  // no command ran
    EXPECT_FALSE(logged_any_of_ours(second));
}

TEST_F(DesktopTest, AnEntryThatDiffersIsRewrittenWholeAndRefreshes) {
    tool("kbuildsycoca6");
    const std::string wanted = desktop::desktop_entry_text();
    struct Case {
        const char* name;
        std::string old;
    };
    std::string crlf;
    for (char c : wanted) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string one_char = wanted;
    // Offset 5 skips Exec= and lands on the t of true. The length stays the same, so only a
    // comparison of content can notice the change.
    one_char[one_char.find("Exec=true") + 5] = 'T';
    const Case cases[] = {{"one character", one_char}, {"windows line ends", crlf}, {"not UTF-8", "\xFF\xFE"}};
    for (const auto& c : cases) {
        fs::remove(calls);
        desktop::desk_entry(kIcon);  // puts the icon in place
        scratch::write(paths().desktop_entry, c.old);
        // Clears calls from the setup run, leaving just the refresh caused by the rewritten entry.
        fs::remove(calls);
        qf::log::CaptureSink sink;
        desktop::desk_entry(kIcon);
        EXPECT_EQ(slurp(paths().desktop_entry), wanted) << c.name;
        EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "icon: desktop entry written to "))
            << c.name;
        EXPECT_EQ(recorded(), std::vector<std::string>{"kbuildsycoca6 --noincremental"}) << c.name;
    }
}

TEST_F(DesktopTest, ANewIconAloneRefreshesNothing) {
    tool("kbuildsycoca6");
    desktop::desk_entry(kIcon);
    fs::remove(calls);
    // The icon file is rewritten, but the entry text still matches, and the refresh depends on the
    // entry.
    desktop::desk_entry(kIcon + "changed");
    EXPECT_EQ(slurp(paths().app_icon), kIcon + "changed");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(DesktopTest, AFolderWhereTheIconGoesStopsTheOperation) {
    tool("kbuildsycoca6");
    // A file cannot replace a directory that stands in its place, so the icon write fails. The
    // icon goes first, and its failure leaves the entry and the package unwritten and runs no
    // tool.
    fs::create_directories(paths().app_icon);
    fs::create_directories(paths().mime_icon);
    qf::log::CaptureSink sink;
    start();
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info,
                              "icon: could not write " + paths().app_icon.string()));
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info,
                              "mime: could not write " + paths().mime_icon.string()));
    EXPECT_FALSE(fs::exists(paths().desktop_entry));
    EXPECT_FALSE(fs::exists(paths().mime_package));
    EXPECT_TRUE(recorded().empty());
}

TEST_F(DesktopTest, AnUnreadableIconIsLeftAloneAndTheEntryStillWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    desktop::desk_entry(kIcon);
    scratch::write(paths().app_icon, "someone else's");
    // With no permissions the old icon cannot be compared, and it is then kept instead of
    // replaced. Unlike a failed write, this does not end the operation, which the return of the
    // removed entry proves.
    fs::permissions(paths().app_icon, fs::perms::none);
    fs::remove(paths().desktop_entry);
    desktop::desk_entry(kIcon);
    fs::permissions(paths().app_icon, fs::perms::owner_all);
    EXPECT_EQ(slurp(paths().app_icon), "someone else's");
    EXPECT_EQ(slurp(paths().desktop_entry), desktop::desktop_entry_text());
}

TEST_F(DesktopTest, APlantedLinkIsReplacedNotWrittenThrough) {
    const fs::path outside = dir.path() / "outside.txt";
    scratch::write(outside, "keep me");
    fs::create_directories(paths().desktop_entry.parent_path());
    fs::create_symlink(outside, paths().desktop_entry);
    desktop::desk_entry(kIcon);
    // slurp() follows links, so the entry's text alone would look right even if it had been
    // written through the link; this check and the next settle it.
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(paths().desktop_entry));
    EXPECT_EQ(slurp(paths().desktop_entry), desktop::desktop_entry_text());
}

TEST_F(DesktopTest, MimeDatabaseToolMissingOrFailing) {
    tool("kbuildsycoca6");
    {
        qf::log::CaptureSink sink;
        desktop::mime_entry(kIcon);
        EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "mime: no update-mime-database ("));
        EXPECT_TRUE(recorded().empty());  // no cache refresh after it
    }
    // The first call left the package file up to date, so without this the second would find
    // nothing to do and never reach the tool.
    fs::remove(paths().mime_package);
    tool("update-mime-database", 3);
    {
        qf::log::CaptureSink sink;
        desktop::mime_entry(kIcon);
        EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info,
                                  "mime: update-mime-database said exit status: 3"));
        // kbuildsycoca6 is installed but absent from the log: a failed database update ends the
        // operation before the refresh.
        EXPECT_EQ(recorded(), std::vector<std::string>{"update-mime-database " + (data / "mime").string()});
    }
}

TEST_F(DesktopTest, CacheRebuildFallsBackToTheOlderTool) {
    struct Case {
        const char* name;
        std::optional<int> six;  // nullopt: not installed
        std::optional<int> five;
        std::vector<std::string> calls;
        const char* line;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"only kbuildsycoca5", std::nullopt, 0, {"kbuildsycoca5 --noincremental"}, "icon: kbuildsycoca5 rebuilt"},
        {"kbuildsycoca6 fails",
         1,
         0,
         {"kbuildsycoca6 --noincremental", "kbuildsycoca5 --noincremental"},
         "icon: kbuildsycoca5 rebuilt"},
        {"neither", std::nullopt, std::nullopt, {}, nullptr},
        {"both fail", 1, 2, {"kbuildsycoca6 --noincremental", "kbuildsycoca5 --noincremental"}, nullptr},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty bin; otherwise the kbuildsycoca6 of the second case would
        // still be found in the third, which expects neither tool.
        fs::remove_all(bin);
        fs::create_directories(bin);
        fs::remove(calls);
        if (c.six) tool("kbuildsycoca6", *c.six);
        if (c.five) tool("kbuildsycoca5", *c.five);
        qf::log::CaptureSink sink;
        desktop::refresh_icon_caches();
        EXPECT_EQ(recorded(), c.calls) << c.name;
        bool any = false;
        // Where no line is expected the check is wider: no record starting with "icon: " may
        // appear, so finding no working tool stays silent.
        for (const auto& r : sink.records()) any = any || r.message.starts_with("icon: ");
        if (c.line) EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, c.line)) << c.name;
        else EXPECT_FALSE(any) << c.name;
    }
}

}  // namespace
