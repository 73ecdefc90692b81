// The wizard window created offscreen, the display check that comes before
// it, and the poster other threads use.

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/poster.hpp"
#include "qf/installer/gui/window.hpp"

namespace gui = qf::installer::gui;

namespace {

// Runs the event loop for the full time whatever happens. It suits checks that something does not
// happen, where there is no condition to wait for.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

struct DisplayCase {
    const char* name;
    // A name missing here counts as unset, which differs from one set to an empty string, as in
    // empty_display.
    std::map<std::string, std::string> env;
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class DisplayCheck : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheck, NeedsAPlatformThatCanStart) {
    const auto& c = GetParam();
    // The lookup answers from the case's map, so a case does not depend on the variables of the
    // machine running the test.
    const auto result = gui::check_display([&](const char* name) -> std::optional<std::string> {
        auto it = c.env.find(name);
        if (it == c.env.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(result.has_value(), c.ok);
    // A refusal has to carry a message that can be shown.
    if (!result) {
        EXPECT_FALSE(result.error().message.empty());
    }
}

// A platform named in QT_QPA_PLATFORM needs its own display variable: xcb fails with just
// WAYLAND_DISPLAY set, and wayland with just DISPLAY. In a list one startable entry is enough, so
// "wayland;xcb" passes with DISPLAY alone. The names become part of the test names, so they are
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Window, DisplayCheck,
    testing::Values(DisplayCase{"nothing", {}, false},
                    DisplayCase{"empty_display", {{"DISPLAY", ""}}, false},
                    DisplayCase{"x11", {{"DISPLAY", ":0"}}, true},
                    DisplayCase{"wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
                    DisplayCase{"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
                    DisplayCase{"xcb_without_display", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
                    DisplayCase{"xcb_with_display", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
                    DisplayCase{"wayland_without_socket", {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, false},
                    DisplayCase{"list_falls_back_to_xcb", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WizardWindow, CreatedHiddenWithItsDefaultsAndLook) {
    auto created = gui::WizardWindow::create();
    ASSERT_TRUE(created) << created.error().message;
    auto& w = **created;
    QQuickWindow* window = w.window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("QuenFax Installer"));
    EXPECT_EQ(window->color(), QColor(0x08, 0x09, 0x0c));
    EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Golos Text"));
    EXPECT_EQ(QGuiApplication::font().pixelSize(), 15);
    EXPECT_EQ(w.state().screen(), "language");

    // gamepad mode by default; the floor follows the mode at once
    EXPECT_EQ(window->minimumSize(), QSize(1280, 800));
    EXPECT_EQ(window->size(), QSize(1280, 800));
    EXPECT_EQ(w.state().window_width(), 1280);
    // Switching the mode moves the minimum, the actual size and the size held in the state
    // together, from 1280x800 to 1024x640. No events are processed in between, so the change has
    // to be made within the call.
    w.state().set_mouse_mode(true);
    EXPECT_EQ(window->minimumSize(), QSize(1024, 640));
    EXPECT_EQ(window->size(), QSize(1024, 640));
    EXPECT_EQ(w.state().window_height(), 640);
    w.state().set_mouse_mode(false);
    EXPECT_EQ(window->minimumSize(), QSize(1280, 800));
}

TEST(WizardWindow, TheRootTakesTheKeys) {
    auto created = gui::WizardWindow::create();
    ASSERT_TRUE(created) << created.error().message;
    auto& w = **created;
    w.window()->show();
    w.window()->requestActivate();
    // Lets the show and activation events arrive before keys are sent.
    spin(50);
    std::vector<std::string> got;
    w.state().callbacks.on_language_picked([&](const std::string& code) { got.push_back(code); });
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // sendEvent delivers synchronously, so the state can be checked on the next line.
    QCoreApplication::sendEvent(w.window(), &down);
    EXPECT_EQ(w.state().focus_index(), 1);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(w.window(), &space);
    // Down moved the focus to index 1 and Space picks the row there, which changes the state and
    // calls the callback once.
    EXPECT_EQ(w.state().lang(), "en");
    EXPECT_EQ(got, (std::vector<std::string>{"en"}));
    // A key the window does not use is passed on.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(w.window(), &other);
    // A QKeyEvent starts out accepted, so this holds only if the window ignored it.
    EXPECT_FALSE(other.isAccepted());
    w.window()->hide();
}

TEST(WizardWindow, ClipboardRoundTrip) {
    auto created = gui::WizardWindow::create();
    ASSERT_TRUE(created) << created.error().message;
    auto& w = **created;
    w.state().set_clipboard_text("UQB wallet 0:ab12");
    // The text travels from the state through the main window to the system clipboard, and true
    // reports that the copy was made.
    EXPECT_TRUE(w.main_window().invoke_copy_to_clipboard());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("UQB wallet 0:ab12"));
}

TEST(WizardWindow, RunEndsWithQuitAndThenRefusesPosts) {
    auto created = gui::WizardWindow::create();
    ASSERT_TRUE(created) << created.error().message;
    auto& w = **created;
    auto poster = w.poster();
    std::atomic<bool> ran_on_ui{false};
    const auto ui_thread = QThread::currentThread();
    // Posts before run() has started, so the task has to wait in the queue until the loop picks it
    // up. It then calls quit() from inside the loop, which is what lets run() return.
    std::thread worker([&] {
        EXPECT_TRUE(poster->post([&] {
            ran_on_ui = QThread::currentThread() == ui_thread;
            w.quit();
        }));
    });
    // Joining first makes sure the task is queued before the loop starts; otherwise run() might
    // wait on a post still to come.
    worker.join();
    auto ran = w.run();
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    EXPECT_TRUE(ran_on_ui);
    EXPECT_FALSE(w.window()->isVisible());
    // The poster handle outlives the loop, and posting through it now reports false instead of
    // queueing a task nobody would run.
    EXPECT_FALSE(poster->post([] {}));
}

TEST(Poster, TasksRunInOrderOnTheWindowThreadAndNotAfterClose) {
    gui::Poster poster;
    std::vector<int> order;
    std::thread a([&] {
        // The counter is captured by value because the tasks run after the loop and the thread
        // have ended.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(poster.post([&order, i] { order.push_back(i); }));
    });
    a.join();
    bool late = false;
    // The worker has been joined, so this task, posted from the window's own thread, is queued
    // behind the three.
    EXPECT_TRUE(poster.post([&] { late = true; }));
    QCoreApplication::processEvents();
    spin(20);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(late);
    // Posted but not yet run when the loop ends: dropped.
    bool dropped = true;
    // The post itself is accepted; only the task would clear the flag, so it stays true if the
    // task does not run.
    EXPECT_TRUE(poster.post([&] { dropped = false; }));
    // Called before any events are processed, while the task is still waiting.
    poster.close();
    // Gives a task left in the queue the chance to run and show itself.
    spin(20);
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(poster.post([] {}));
}
