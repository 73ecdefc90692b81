// The wizard window on a real X server (Xvfb): found by its title, its size
// floor in the window manager hints following the input mode at once, its
// background colour on screen. Skipped when Xvfb, xdotool or xprop is
// missing.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "qf/common/process.hpp"
#include "qf/testkit/xvfb.hpp"
#include "qf/installer/gui/window.hpp"
#include "qt_messages.hpp"

namespace gui = qf::installer::gui;
namespace fs = std::filesystem;

namespace {

// A test during which the window printed a Qt warning fails.
[[maybe_unused]] const bool watched = qf::installer::qt_messages::fail_google_tests();

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string run(const std::string& program, std::vector<std::string> args) {
    auto out = qf::process::run(qf::process::Command{program, std::move(args)});
    if (!out || !out->status.success()) return {};
    return out->out;
}

// The minimum size in WM_NORMAL_HINTS, as "W x H".
std::string minimum_size(const std::string& window_id) {
    const auto hints = run("xprop", {"-id", window_id, "WM_NORMAL_HINTS"});
    std::smatch m;
    static const std::regex re("minimum size: (\\d+) by (\\d+)");
    if (!std::regex_search(hints, m, re)) return "none in: " + hints;
    return m[1].str() + " x " + m[2].str();
}

}  // namespace

TEST(WindowOnXvfb, FoundByTitleWithItsSizeFloorAndBackground) {
    for (const char* tool : {"Xvfb", "xdotool", "xprop"}) {
        if (!qf::testkit::in_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages xvfb, xdotool, x11-utils)";
    }
    qf::testkit::Xvfb server;
    ASSERT_TRUE(server.start("1600x1000x24")) << "Xvfb did not start:\n" << server.failure();
    const std::string& name = server.name();

    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);

    auto created = gui::WizardWindow::create();
    ASSERT_TRUE(created) << created.error().message << "\nthe X server's standard error:\n" << server.log();
    auto& w = **created;
    w.window()->show();

    std::string id;
    for (int i = 0; i < 60 && id.empty(); ++i) {
        spin(50);
        const auto found = run("xdotool", {"search", "--name", "QuenFax Installer"});
        id = found.substr(0, found.find('\n'));
    }
    ASSERT_FALSE(id.empty()) << "xdotool found no window named \"QuenFax Installer\"; the X server's standard error:\n"
                              << server.log();

    // Gamepad mode first (the default), then mouse mode, then back.
    EXPECT_EQ(minimum_size(id), "1280 x 800");
    w.state().set_mouse_mode(true);
    spin(100);
    EXPECT_EQ(minimum_size(id), "1024 x 640");
    w.state().set_mouse_mode(false);
    spin(100);
    EXPECT_EQ(minimum_size(id), "1280 x 800");

    spin(200);
    const QImage shot = w.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    // The page area above the language page's content shows the window's
    // background; the gamepad frame's title bar lies over the top.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 150).name(), QStringLiteral("#08090c"));
    EXPECT_EQ(shot.pixelColor(3, 3).name(), QStringLiteral("#0b0e12"));
    w.window()->hide();
}
