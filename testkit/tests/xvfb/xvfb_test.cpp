// The X server a test starts: reachable at once and over and over (a bare
// server that starts over when its last client leaves drops clients that
// come meanwhile), and a server that names no display or cannot be reached
// leaves start() to try a fresh one, its standard error in the failure.
// The misbehaving servers are small scripts named Xvfb put first in PATH.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qf/common/paths.hpp"
#include "qf/testkit/env_guard.hpp"
#include "qf/testkit/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

bool reachable(const std::string& name) {
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

// A number no server listens on (nor left its socket file at).
std::string unserved_number() {
    std::ifstream in("/proc/net/unix");
    const std::string sockets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int n = 64999;; --n) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        if (sockets.find(path + "\n") == std::string::npos && !fs::exists(path)) return std::to_string(n);
    }
}

TEST(TestXvfb, TakesConnectionsOneAfterAnother) {
    if (!qf::testkit::in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    qf::testkit::Xvfb server;
    ASSERT_TRUE(server.start("640x480x24")) << server.failure();
    int failed = 0;
    for (int i = 0; i < 200; ++i) failed += reachable(server.name()) ? 0 : 1;
    EXPECT_EQ(failed, 0) << "of 200 connections; the server's standard error:\n" << server.log();
    server.stop();
    EXPECT_EQ(server.name(), "");
}

TEST(TestXvfb, AServerThatCannotBeReachedIsReplaced) {
    const auto real = qf::testkit::in_path("Xvfb");
    const std::string unserved = unserved_number();
    struct Case {
        const char* name;
        std::string script;  // the fake server's body; $tries counts its starts
        bool started;
        std::vector<std::string> in_failure;
    };
    const std::vector<Case> cases = {
        {"names a display nobody serves", "echo 'fake: listening' >&2; echo " + unserved + "; exec sleep 30", false,
         {"try 3: a connection to :" + unserved + " failed", "fake: listening"}},
        {"ends without naming one", "echo 'fake: no screen' >&2; exit 1", false,
         {"try 1: it named no display;", "try 3: it named no display;", "fake: no screen"}},
        {"names something else", "echo 'display zero'; exec sleep 30", false,
         {"it named no display but \"display zero\""}},
        {"the second is a real one",
         "[ \"$tries\" -gt 1 ] && exec " + (real ? real->string() : std::string("false")) + " \"$@\"; echo " +
             unserved + "; exec sleep 30",
         true, {"try 1: a connection to :" + unserved + " failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.started && !real) continue;
        qf::TempDir bin{"qf-fake-xvfb"};
        const fs::path script = bin.path() / "Xvfb";
        {
            std::ofstream out(script);
            out << "#!/bin/sh\ncount=\"" << (bin.path() / "count").string() << "\"\n"
                << "echo x >>\"$count\"; tries=$(wc -l <\"$count\")\n"
                << c.script << "\n";
        }
        fs::permissions(script, fs::perms::owner_all);
        qf::testkit::EnvGuard path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        qf::testkit::Xvfb server;
        EXPECT_EQ(server.start("640x480x24"), c.started);
        for (const auto& part : c.in_failure) EXPECT_NE(server.failure().find(part), std::string::npos) << server.failure();
        if (c.started) {
            EXPECT_NE(server.name(), ":" + unserved);
            EXPECT_TRUE(reachable(server.name()));
        } else {
            EXPECT_EQ(server.name(), "");
        }
    }
}

}  // namespace
