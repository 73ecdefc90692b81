// The wizard on the real window, offscreen: run_inner with the scripted
// install of --demo-install (its waits skipped), the test pressing the
// install screen's start through the window's bridge and reading the
// window's state until the install has ended.

// The driver's headers come before Qt's: they use the word emit.
#include "qf/installer/driver/run.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/i18n.hpp"
#include "qf/testkit/env_guard.hpp"
#include "qt_messages.hpp"

namespace {

// A run during which the window printed a Qt warning fails.
[[maybe_unused]] const bool watched = qf::installer::qt_messages::fail_google_tests();

namespace fs = std::filesystem;
using namespace qf::installer;

gui::MainWindow* bridge() {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(w))
            if (auto* ui = qobject_cast<gui::MainWindow*>(quick->property("ui").value<QObject*>())) return ui;
    }
    return nullptr;
}

class OffscreenRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qf-driver-qt-tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        if (QCoreApplication::instance() == nullptr) app_ = new QGuiApplication(argc, argv);
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qf-driver-qt-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        for (const auto& [name, value] : {std::pair{"HOME", dir_ / "home"}, std::pair{"XDG_DATA_HOME", dir_ / "data"},
                                          std::pair{"XDG_CACHE_HOME", dir_ / "cache"}})
            env_.push_back(std::make_unique<qf::testkit::EnvGuard>(name, value.string()));
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"));
        // The scripted install writes nothing: its folder is not refused for
        // the room of the game it pretends, whatever this disk has left.
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("QF_SKIP_DISK_PREFLIGHT", "1"));
        for (const char* v : {"QF_SHEET_GO", "XDG_CURRENT_DESKTOP"})
            env_.push_back(std::make_unique<qf::testkit::EnvGuard>(v, std::nullopt));
    }
    void TearDown() override {
        env_.clear();
        fs::remove_all(dir_);
    }

    // Runs the wizard on the install screen; `until` is asked every 50 ms
    // with the window's state, and the window closes once it says yes.
    std::expected<void, driver::RunError> run(bool fail, const std::function<bool(gui::WindowState&)>& until) {
        Cli cli;
        cli.lang = "en";
        cli.demo_install = true;
        cli.demo_fail = fail;
        cli.page = "install";
        cli.gui = GuiMode::Mouse;
        auto start = driver::Start::from(cli, std::nullopt, [](std::chrono::nanoseconds) {});
        bool fired = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* ui = bridge();
            if (ui == nullptr) return;
            if (!fired) {
                ui->state().set_verify_install(true);
                fired = QMetaObject::invokeMethod(ui, "start_install");
                return;
            }
            if (until(ui->state())) {
                done_ = true;
                QCoreApplication::quit();
            }
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
        poll.start();
        guard.start(20000);
        return driver::run_inner(std::move(start.options), start.shared, std::move(start.routine),
                                 std::move(start.services));
    }

    static inline QGuiApplication* app_ = nullptr;
    fs::path dir_;
    std::vector<std::unique_ptr<qf::testkit::EnvGuard>> env_;
    bool done_ = false;
};

TEST_F(OffscreenRun, DemoInstallEndsWithTheFinishNotes) {
    std::vector<std::string> notes;
    int state = 0;
    auto ran = run(false, [&](gui::WindowState& w) {
        state = w.install_state();
        notes.clear();
        for (const auto& n : w.finish_notes()) notes.push_back(n.title);
        return !w.install_running() && w.install_state() == 5;
    });
    ASSERT_TRUE(ran) << ran.error().to_string();
    ASSERT_TRUE(done_) << "the scripted install did not end; install-state " << state;
    // the verify option was on: the scripted install verified, and the
    // finish notes say so
    EXPECT_EQ(notes, std::vector<std::string>{i18n::Catalog::load("en").get("finish.note-verified")});
    EXPECT_TRUE(fs::is_regular_file(dir_ / "data/applications/io.quenfax.installer.desktop"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "data/icons/hicolor/256x256/apps/io.quenfax.installer.png"))
        << "the program's icon went with the entry";
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "io.quenfax.installer");
}

TEST_F(OffscreenRun, DemoFailShowsTheErrorScreen) {
    std::string code;
    auto ran = run(true, [&](gui::WindowState& w) {
        if (!w.error_shown()) return false;
        for (const auto& f : w.error_facts()) code += f.value + ";";
        return true;
    });
    ASSERT_TRUE(ran) << ran.error().to_string();
    ASSERT_TRUE(done_) << "no error screen";
    EXPECT_NE(code.find("PROTON_UNAVAILABLE"), std::string::npos) << code;
}

// The install screen through mode switches both ways while the install
// runs: each frame builds its own install page (a warning from either fails
// the test) and the run still ends on the finish.
TEST_F(OffscreenRun, ModeSwitchesOnTheInstallScreenRebuildEachFramesPage) {
    std::vector<bool> modes;
    auto ran = run(false, [&](gui::WindowState& w) {
        if (w.screen() != "install") return false;
        if (modes.size() < 3) {
            modes.push_back(w.mouse_mode());
            if (modes.size() < 3) QMetaObject::invokeMethod(bridge(), "switchMode");
            return false;
        }
        return !w.install_running() && w.install_state() == 5;
    });
    ASSERT_TRUE(ran) << ran.error().to_string();
    ASSERT_TRUE(done_) << "the scripted install did not end";
    EXPECT_EQ(modes, (std::vector<bool>{true, false, true}));
}

}  // namespace
