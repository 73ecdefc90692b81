// Key walks through the wizard as a user makes them: the program's own
// start-up with the sample package, the real window offscreen and the real
// driver, keys sent to the window.

// Before Qt: the install header has a function named like a Qt keyword.
#include "qf/installer/cli_startup.hpp"
#include "qf/installer/driver/run.hpp"
#include "qf/installer/driver/wizard.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/poster.hpp"
#include "qf/installer/gui/window.hpp"
#include "qf/testkit/env_guard.hpp"
#include "qt_messages.hpp"

namespace fs = std::filesystem;
namespace gui = qf::installer::gui;
namespace driver = qf::installer::driver;

namespace {

// A walk during which the window printed a Qt warning fails.
[[maybe_unused]] const bool watched = qf::installer::qt_messages::fail_google_tests();

// Keeps the event loop turning for at least `ms` milliseconds, whatever happens meanwhile.
// processEvents comes back early when nothing is pending, so the loop polls until the time is up,
// and tasks posted or timers due in that span still get their turn.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The driver's side of the window, with real tasks and timers, while fullscreen, resize and move
// requests do nothing. It holds a plain reference, so the window has to outlive it; run_walk
// creates the window first for that reason.
class WalkPort final : public driver::Port {
public:
    explicit WalkPort(gui::WizardWindow& window) : window_(window) {}
    // The poster's answer goes back unchanged, so the driver learns whether its task was taken.
    bool post(std::function<void()> task) override { return window_.poster()->post(std::move(task)); }
    std::unique_ptr<driver::Timer> make_timer() override { return driver::make_qt_timer(); }
    void quit() override { ++quits; }
    void set_fullscreen(bool) override {}
    driver::Geometry geometry() override { return {window_.window()->width(), window_.window()->height(), 1.0}; }
    void resize(int, int) override {}
    void move(int, int) override {}
    bool copy_to_clipboard() override { return false; }
    // A file that Qt cannot read gives a null image, whose width is 0.
    int picture_width(const fs::path& file) override { return QImage(QString::fromStdString(file.string())).width(); }
    int quits = 0;

private:
    gui::WizardWindow& window_;
};

// One walk: the program starts with `args` and the sample package; `walk`
// gets the window once the first screen is shown.
void run_walk(std::vector<std::string> args, const std::function<void(gui::WizardWindow&)>& walk) {
    // The process id keeps test processes that run side by side apart. Walks of one process share
    // the path, so leftovers are cleared before each walk.
    const fs::path home = fs::temp_directory_path() / ("qf-walk-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    // The guards are locals of this function, so the settings hold for the whole of run_main. Qt
    // picks its platform when the application object is made, so these have to stand before the
    // start-up runs.
    qf::testkit::EnvGuard home_guard("HOME", home.string());
    qf::testkit::EnvGuard data_guard("XDG_DATA_HOME", (home / "data").string());
    qf::testkit::EnvGuard platform_guard("QT_QPA_PLATFORM", "offscreen");
    qf::testkit::EnvGuard backend_guard("QT_QUICK_BACKEND", "software");
    qf::testkit::EnvGuard sheet_guard("QF_SHEET_GO", std::nullopt);
    // Tells a real walk from a start-up that returned 0 without reaching the window; the check
    // after run_main needs it.
    bool walked = false;
    // This lambda is stored here and runs inside run_main further down. It captures locals by
    // reference, which holds because run_main returns before they go, and the road is emptied
    // afterwards.
    qf::installer::startup::set_window_road([&](const qf::installer::Cli& cli, const std::optional<fs::path>&) {
        auto created = gui::WizardWindow::create();
        if (!created) {
            ADD_FAILURE() << created.error().message;
            return 1;
        }
        auto& window = **created;
        WalkPort port(window);
        driver::Options options;
        options.language = cli.lang;
        options.page = cli.page;
        options.package_known = true;
        options.input_mode = cli.gui.value_or(qf::installer::GuiMode::Auto);
        options.demo_blocks = cli.demo_blocks;
        auto shared = std::make_shared<driver::Shared>();
        shared->cli = cli;
        driver::Services services;
        // Fixed answers keep the walk independent of the machine: a default platform value and no
        // Steam running.
        services.platform = [] { return qf::installer::platform::Platform{}; };
        services.steam_running = [] { return false; };
        {
            // The inner block ends the wizard's life while the port, the window and its state
            // still exist. The install routine is an empty function, so these walks cover screens
            // and keys, not an install.
            driver::Wizard wizard(window.state(), port, options, shared, [](auto, auto, auto) {}, services);
            wizard.start();
            window.window()->show();
            spin(100);
            // An ASSERT that fails inside `walk` leaves just that lambda. The wizard is still shut
            // down and `walked` still becomes true, so the failure is reported once, by the assert
            // itself.
            walk(window);
            walked = true;
            wizard.shut_down();
        }
        window.window()->hide();
        return 0;
    });
    // The program name goes in front, as in a real argument list. {"--gui", "mouse"} becomes:
    // qf-installer --gui mouse --pack and the sample package.
    args.insert(args.begin(), "qf-installer");
    args.push_back("--pack");
    args.push_back(QF_DEMO_PACKAGE);
    EXPECT_EQ(qf::installer::startup::run_main(args), 0);
    EXPECT_TRUE(walked);
    qf::installer::startup::set_window_road({});
    fs::remove_all(home);
}

// sendEvent delivers at once and does not take ownership, so the events can live on the stack. The
// 20 ms after each key let the driver's answer arrive before the next key is sent.
void press(gui::WizardWindow& w, std::initializer_list<int> keys) {
    for (int key : keys) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w.window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w.window(), &up);
        spin(20);
    }
}

}  // namespace

// Tab moves the focus from row 0 to row 1 and Return picks it. In mouse mode picking a language
// does not leave the screen, unlike in the gamepad walk below.
TEST(KeyWalk, MouseLanguageTabReturnPicksEnglishAndStays) {
    run_walk({"--gui", "mouse", "--page", "language"}, [](gui::WizardWindow& w) {
        auto& s = w.state();
        ASSERT_EQ(s.screen(), "language");
        ASSERT_FALSE(s.sheet_open());
        press(w, {Qt::Key_Tab, Qt::Key_Return});
        EXPECT_EQ(s.lang(), "en");
        EXPECT_EQ(s.focus_index(), 1) << "the picked row keeps the focus";
        EXPECT_EQ(s.screen(), "language");
        EXPECT_EQ(s.words().next, "Next");
        // a second Return keeps English
        press(w, {Qt::Key_Return});
        EXPECT_EQ(s.lang(), "en");
    });
}

// One Tab more than in the walk above goes past the English row, so Return continues instead of
// picking. The new screen starts with its focus at 0 again.
TEST(KeyWalk, MouseLanguageContinueByKeysMovesTheRail) {
    run_walk({"--gui", "mouse", "--page", "language"}, [](gui::WizardWindow& w) {
        auto& s = w.state();
        press(w, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return});
        EXPECT_NE(s.screen(), "language");
        EXPECT_EQ(s.step_index(), 1) << "rail entry 2 active";
        EXPECT_EQ(s.focus_index(), 0);
    });
}

TEST(KeyWalk, MouseEscapeOnTheFirstScreenAsksToQuit) {
    run_walk({"--gui", "mouse", "--page", "language"}, [](gui::WizardWindow& w) {
        press(w, {Qt::Key_Escape});
        EXPECT_TRUE(w.state().modal_open());
        EXPECT_EQ(w.state().modal_kind(), "quit");
    });
}

// Here a single Return both picks the language and moves on. step_index counts from 0 and
// step_text from 1, so index 1 reads "step 2 of" the count.
TEST(KeyWalk, GamepadLanguageRightReturnPicksEnglishAndMovesOn) {
    run_walk({"--gui", "gamepad"}, [](gui::WizardWindow& w) {
        auto& s = w.state();
        ASSERT_EQ(s.screen(), "language");
        press(w, {Qt::Key_Right, Qt::Key_Return});
        EXPECT_EQ(s.lang(), "en");
        EXPECT_EQ(s.step_index(), 1);
        EXPECT_EQ(s.step_text(), "step 2 of " + std::to_string(s.step_count()));
    });
}

// With two slots the focus wraps: 0, then 1, then 0 again.
TEST(KeyWalk, GamepadLanguageRightRightComesBackToRussian) {
    run_walk({"--gui", "gamepad"}, [](gui::WizardWindow& w) {
        press(w, {Qt::Key_Right, Qt::Key_Right});
        EXPECT_EQ(w.state().focus_index(), 0);
        EXPECT_EQ(w.state().focus_count(), 2) << "no slot for the missing B button";
    });
}

// The sample package asks for components but has no settings screen; the
// settings page's Next is in the window logic's tables.
TEST(KeyWalk, GamepadComponentsLeaveByTheFocusedPrimary) {
    run_walk({"--gui", "gamepad"}, [](gui::WizardWindow& w) {
        auto& s = w.state();
        press(w, {Qt::Key_Return});  // Russian, then the next screen
        ASSERT_EQ(s.screen(), "components");
        EXPECT_EQ(s.pad_primary_label(), s.words().next);
        // The bound of ten Tabs turns a primary button that cannot be reached into a failed assert
        // instead of an endless loop.
        for (int i = 0; i < 10 && !s.primary_focused(); ++i) press(w, {Qt::Key_Tab});
        ASSERT_TRUE(s.primary_focused());
        // Content items take the indexes from 0 to content_count - 1, so the primary button is the
        // next one.
        EXPECT_EQ(s.focus_index(), s.content_count());
        // Each press spins for just 20 ms, so this Return follows closely on the screen change.
        // The same key works after the longer spin below.
        press(w, {Qt::Key_Return});
        EXPECT_EQ(s.screen(), "components") << "a step takes no press before it has settled";
        spin(500);
        press(w, {Qt::Key_Return});
        EXPECT_EQ(s.step_index(), 2);
        EXPECT_NE(s.screen(), "components");
    });
}

// Without --page the mouse window opens with the start sheet. Escape must not raise the quit
// question here, as it does on the language screen, or the Return after it could answer that
// question unseen.
TEST(KeyWalk, MouseStartSheetTakesEscapeDownAndReturnAsContinue) {
    run_walk({"--gui", "mouse"}, [](gui::WizardWindow& w) {
        auto& s = w.state();
        ASSERT_TRUE(s.sheet_open());
        press(w, {Qt::Key_Escape, Qt::Key_Down, Qt::Key_Return});
        EXPECT_FALSE(s.sheet_open());
        EXPECT_FALSE(s.modal_open()) << "no hidden question was asked or answered";
        EXPECT_TRUE(s.mouse_mode());
    });
}

// --- the demonstration page of blocks ------------------------------------------------

namespace {

// Searches depth first and returns the first match, the starting item included. Null in gives null
// out, so a nested lookup whose outer item is missing ends in null, which the caller asserts on.
QQuickItem* item_named(QQuickItem* from, const QString& name) {
    if (from == nullptr) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = item_named(child, name)) return found;
    }
    return nullptr;
}

double viewport_y(QQuickItem* log) { return log->property("viewportY").toDouble(); }
// The viewportY at which the newest line is in view. With 120 visible and 300 of content it is
// -180.
double tail_of(QQuickItem* log) {
    return log->property("visibleHeight").toDouble() - log->property("contentHeight").toDouble();
}

}  // namespace

TEST(BlockWalk, GamepadLogJumpsBackByPillAndReturnAndAButtonMovesOn) {
    run_walk({"--gui", "gamepad", "--demo-blocks"}, [](gui::WizardWindow& w) {
        auto& s = w.state();
        ASSERT_EQ(s.screen(), "blocks");
        QQuickItem* root = w.window()->contentItem();
        QQuickItem* log = item_named(root, "richLogGamepad");
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->height(), 120) << "the gamepad host lays the page out at its preferred height";
        spin(60);
        ASSERT_TRUE(log->property("holding").toBool());
        QQuickItem* scroll = item_named(log, "scroll");
        ASSERT_NE(scroll, nullptr);

        // Away from the newest line, then the pill: the driver raises the
        // jump count and the view comes back to the tail.
        scroll->setProperty("contentY", 0);
        ASSERT_FALSE(log->property("following").toBool());
        // Block 9 of the page is the log. Its count is read beforehand so that the checks compare
        // against a start value: one more after the pill, two more after Return.
        const int jumps = s.page_blocks()[9].jump;
        QQuickItem* pill = qobject_cast<QQuickItem*>(log->property("pill").value<QObject*>());
        ASSERT_NE(pill, nullptr);
        // Raises the signal by name, so the walk does not depend on where the pill is drawn.
        QMetaObject::invokeMethod(pill, "clicked");
        spin(20);
        EXPECT_EQ(s.page_blocks()[9].jump, jumps + 1);
        EXPECT_EQ(s.screen(), "blocks");
        EXPECT_DOUBLE_EQ(viewport_y(log), tail_of(log));
        EXPECT_TRUE(log->property("following").toBool());
        EXPECT_EQ(item_named(root, "richLogGamepad"), log) << "the in-place update keeps the element";

        // Return on the focused log does the same.
        scroll->setProperty("contentY", 0);
        ASSERT_FALSE(log->property("following").toBool());
        // Puts the focus on the log directly, so this part tests Return and not the way there.
        s.set_focus_index(1);
        press(w, {Qt::Key_Return});
        EXPECT_EQ(s.page_blocks()[9].jump, jumps + 2);
        EXPECT_DOUBLE_EQ(viewport_y(log), tail_of(log));
        EXPECT_TRUE(log->property("following").toBool());

        // A button of the button row moves on.
        QQuickItem* button = item_named(item_named(root, "buttonRow"), "button");
        ASSERT_NE(button, nullptr);
        QMetaObject::invokeMethod(button, "clicked");
        spin(20);
        EXPECT_NE(s.screen(), "blocks");
    });
}
