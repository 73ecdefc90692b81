/*
 * Checks which addresses the installer agrees to open and how it hands them over. open_url, used
 * for notes, takes web addresses only, while open_in_browser, used for tiles, also takes a Steam
 * install link. Both check the address first, then call a launcher and log the result. Most tests
 * pass in a Recorder in place of the launcher; the last one runs the default launcher against a
 * fake xdg-open on PATH.
 */
#include "qf/installer/open_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/testkit/env_guard.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::installer::open_link;

// A launcher that records what it was handed.
struct Recorder {
    std::vector<std::string> opened;
    // The address is recorded before this is looked at, so a failed launch still shows up in
    // opened.
    bool fail = false;
    // The returned function holds a pointer to this Recorder, so the Recorder has to outlive it
    // and must not be moved meanwhile.
    Launcher launcher() {
        return [this](const std::string& a) -> qf::IoResult<void> {
            opened.push_back(a);
            // ENOENT is error 2 on Linux, the source of "No such file or directory (os error 2)"
            // in the expected warning.
            if (fail) return std::unexpected(qf::IoError::from_errno(ENOENT));
            return {};
        };
    }
};

TEST(OpenLink, WhatTilesAndNotesMayOpen) {
    struct Case {
        std::string address;
        bool web;
        bool tile;
    };
    const Case cases[] = {
        {"https://example.org/x", true, true},
        {"http://example.org", true, true},
        {"HTTPS://example.org", false, false},
        {"example.org", false, false},
        {"file:///etc/passwd", false, false},
        {"/home/deck/.bashrc", false, false},
        {"steam://install/1493710", false, true},
        {"steam://install/", false, false},
        {"steam://install/12a", false, false},
        {"steam://install/-1", false, false},
        {"steam://install/99999999999", false, false},
        {"steam://run/1493710", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_web_address(c.address), c.web) << c.address;
        EXPECT_EQ(tile_may_open(c.address), c.tile) << c.address;
    }
    EXPECT_EQ(steam_install_address(1493710), "steam://install/1493710");
    // The largest 32-bit id, so building an address and checking it agree right up to the limit.
    EXPECT_TRUE(tile_may_open(steam_install_address(4294967295u)));
}

TEST(OpenLink, NotesOpenWebAddressesOnly) {
    Recorder r;
    qf::log::CaptureSink sink;
    open_url("example.org", r.launcher());
    // A refused address must not reach the launcher; the warning alone would not prove that.
    EXPECT_TRUE(r.opened.empty());
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, "finish: refusing to open \"example.org\""));
    open_url("https://example.org", r.launcher());
    EXPECT_EQ(r.opened, std::vector<std::string>{"https://example.org"});
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "finish: opened https://example.org (xdg-open)"));
    r.fail = true;
    open_url("http://a.b", r.launcher());
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn,
                              "finish: could not open http://a.b via xdg-open: No such file or directory (os error 2)"));
}

// Messages from tiles lack the "finish: " that starts those from notes, which tells the two
// callers apart in the log.
TEST(OpenLink, TilesRefuseLocalFilesButPassTheSteamInstallLink) {
    Recorder r;
    qf::log::CaptureSink sink;
    open_in_browser("file:///etc/shadow", r.launcher());
    open_in_browser("example.org", r.launcher());
    EXPECT_TRUE(r.opened.empty());
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, "refusing to open \"file:///etc/shadow\""));
    open_in_browser("steam://install/1628350", r.launcher());
    open_in_browser("https://example.org/page?x=1", r.launcher());
    EXPECT_EQ(r.opened, (std::vector<std::string>{"steam://install/1628350", "https://example.org/page?x=1"}));
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "opened steam://install/1628350"));
    r.fail = true;
    open_in_browser("https://x.y", r.launcher());
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, "could not open https://x.y: "));
}

TEST(OpenLink, TheRealLauncherStartsXdgOpenWithTheAddressAlone) {
    qf::TempDir dir("qf-open");
    const fs::path calls = dir.path() / "calls";
    // The fake xdg-open writes its argument count and then each argument, all followed by "|". It
    // writes to a temporary name and renames it, so the waiting loop can't read a half-written
    // file. mv is called by full path because PATH holds nothing but this folder.
    scratch::write(dir.path() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + calls.string() + ".tmp'\n/bin/mv '" +
                                                 calls.string() + ".tmp' '" + calls.string() + "'\n");
    fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
    {
        qf::testkit::EnvGuard path("PATH", dir.path().string());
        // No launcher is passed, so the default one runs. The space and the semicolon would split
        // the address if a shell ever saw it.
        open_in_browser("https://example.org/a b;c");
    }
    // Not waited for: give it a moment to run.
    for (int i = 0; i < 500 && !fs::exists(calls); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(calls);
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, "1|https://example.org/a b;c|");

    // A folder that doesn't exist leaves no xdg-open to find, and the launcher has to report that
    // to its caller.
    qf::testkit::EnvGuard empty_path("PATH", (dir.path() / "nothing").string());
    EXPECT_FALSE(launch_xdg_open("https://example.org"));
}

}  // namespace
