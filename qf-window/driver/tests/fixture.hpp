#pragma once

// The wizard driver's test fixture: the real WindowState, a fake port
// (timers fired by hand, posts queued) and stub services.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "qf/core/resume.hpp"
#include "qf/installer/components.hpp"
#include "qf/installer/content.hpp"
#include "qf/installer/driver/wizard.hpp"
#include "qf/installer/summary.hpp"
#include "qf/testkit/env_guard.hpp"

namespace qf::installer::driver::testing {


namespace fs = std::filesystem;
namespace progress = qf::core::install::progress;
namespace ir = qf::installer::interruption;
using namespace qf::installer;
using driver::Wizard;
using gui::Prop;
using qf::core::install::InstallPhase;
using qf::core::install::InstallProgress;

struct FakeTimer final : driver::Timer {
    // The port's list of live timers, which a timer leaves when it goes (a
    // test that starts the wizard again drops the first one's timers).
    std::vector<FakeTimer*>* live = nullptr;
    ~FakeTimer() override {
        if (live) std::erase(*live, this);
    }
    std::chrono::milliseconds period{0};
    bool repeat = false;
    bool running = false;
    int starts = 0;
    std::function<void()> tick;
    void start(std::chrono::milliseconds p, bool r, std::function<void()> t) override {
        period = p;
        repeat = r;
        tick = std::move(t);
        running = true;
        ++starts;
    }
    void stop() override { running = false; }
    void fire() {
        if (!running) return;
        if (!repeat) running = false;
        tick();
    }
};

struct FakePort final : driver::Port {
    std::vector<FakeTimer*> timers;
    std::deque<std::function<void()>> posted;
    int quits = 0;
    std::vector<bool> fullscreen;
    bool clipboard_ok = true;
    driver::Geometry geo{1280, 800, 1.0};
    std::vector<std::pair<int, int>> sizes, moves;

    bool post(std::function<void()> task) override {
        posted.push_back(std::move(task));
        return true;
    }
    std::unique_ptr<driver::Timer> make_timer() override {
        auto t = std::make_unique<FakeTimer>();
        t->live = &timers;
        timers.push_back(t.get());
        return t;
    }
    void quit() override { ++quits; }
    void set_fullscreen(bool on) override { fullscreen.push_back(on); }
    driver::Geometry geometry() override { return geo; }
    void resize(int w, int h) override { sizes.emplace_back(w, h); }
    void move(int x, int y) override { moves.emplace_back(x, y); }
    bool copy_to_clipboard() override { return clipboard_ok; }
    int picture_width(const fs::path&) override { return 10; }

    FakeTimer* with_period(int ms) {
        for (auto* t : timers)
            if (t->period.count() == ms && t->running) return t;
        return nullptr;
    }
    void run_posted() {
        while (!posted.empty()) {
            auto task = std::move(posted.front());
            posted.pop_front();
            task();
        }
    }
};

// What the install routine saw, for the test to drive.
struct Routine {
    std::vector<qf::core::install::ProgressSender> senders;
    std::vector<qf::core::install::Flag> cancels;
    std::shared_ptr<ir::Asker> asker;
};

// A usable ext4 medium mounted at `mount` whose games go to `target`.
inline qf::core::media::Candidate medium(std::string label, fs::path mount, fs::path target, std::uint64_t free) {
    qf::core::media::Candidate c;
    c.label = std::move(label);
    c.mount = std::move(mount);
    c.fs_type = "ext4";
    c.target = std::move(target);
    c.free = free;
    return c;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        summary::set_package(nullptr);
        content::publish_meta(nullptr);
        components::remember_installed({});
        for (const char* v : {"QF_SHEET_GO", "QF_TIPS_DIR", "QF_DEMO_ASSETS", "QF_LICENSE_DIR", "QF_LINKS_DIR",
                              "QF_NOTES_DIR", "QF_I18N_DIR"})
            env_.push_back(std::make_unique<qf::testkit::EnvGuard>(v, std::nullopt));
        // A parameterised test's name holds a '/': it would make a folder
        // inside the folder, and leave the outer one behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / ("qf-driver-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("HOME", dir_.string()));
        options_.language = "en";
        options_.package_known = true;
        options_.input_mode = GuiMode::Gamepad;
        // A new step takes presses at once, unless a test lets it settle.
        options_.settle = std::chrono::milliseconds(0);
        options_.error_settle = std::chrono::milliseconds(0);
        services_.steam_running = [] { return false; };
        services_.debugger_answers = [] { return true; };
        // One roomy medium in the test's folder: the destination step has a
        // folder to go on with.
        services_.candidates = [this](std::string_view, std::uint64_t) {
            return std::vector<qf::core::media::Candidate>{medium("Internal", dir_, dir_ / "Games" / "Game", 100'000'000'000ULL)};
        };
        services_.open = [this](const std::string& a) -> qf::IoResult<void> {
            opened_.push_back(a);
            return {};
        };
        services_.spawn = [this](std::function<void()> task) -> std::expected<std::thread, std::string> {
            if (spawn_error_) return std::unexpected(*spawn_error_);
            task();  // the routine only keeps its ends; the test sends for it
            return std::thread();
        };
        services_.clock_stamp = [] { return std::string("12:00:00"); };
        services_.now = [this] { return now_; };
        services_.platform = [this] { return platform_; };
        services_.steam_root = [] { return std::optional<fs::path>(); };
        // Unmeasured unless a test gives its disks: the rows keep the scan's
        // numbers, and nothing is refused for room.
        services_.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
        services_.medium_of = [](const fs::path&) { return std::optional<qf::core::media::Mount>(); };
    }
    void TearDown() override {
        wizard_.reset();
        summary::set_package(nullptr);
        content::publish_meta(nullptr);
        components::remember_installed({});
        fs::remove_all(dir_);
    }

    Wizard& start() {
        shared_ = std::make_shared<driver::Shared>();
        auto routine = [this](qf::core::install::ProgressSender tx, qf::core::install::Flag cancel,
                              std::shared_ptr<ir::Asker> asker) {
            routine_.senders.push_back(std::move(tx));
            routine_.cancels.push_back(std::move(cancel));
            routine_.asker = std::move(asker);
        };
        wizard_ = std::make_unique<Wizard>(window_, port_, options_, shared_, routine, services_);
        wizard_->start();
        return *wizard_;
    }

    // Moves to the install screen and lets the screen start the install.
    void to_install() {
        auto& st = wizard_->state();
        while (st.screen_index < st.screens.size() && st.screens[st.screen_index].kind != pages::ScreenKind::Install) {
            const auto at = st.screen_index;
            window_.callbacks.next_screen();
            if (st.screen_index == at) {
                ADD_FAILURE() << "Next was refused on screen " << at;
                return;
            }
        }
        window_.callbacks.start_install();
    }
    void send(InstallProgress event) { routine_.senders.back().send(std::move(event)); }
    // The stub worker ends: its sending ends go, as a real worker's do when
    // its thread returns.
    void worker_ends() { routine_.senders.clear(); }
    void tick() { port_.with_period(100)->fire(); }

    std::vector<std::unique_ptr<qf::testkit::EnvGuard>> env_;
    fs::path dir_;
    gui::WindowState window_;
    FakePort port_;
    driver::Options options_;
    driver::Services services_;
    std::shared_ptr<driver::Shared> shared_;
    std::unique_ptr<Wizard> wizard_;
    Routine routine_;
    std::optional<std::string> spawn_error_;
    std::vector<std::string> opened_;
    platform::Platform platform_;
    std::chrono::steady_clock::time_point now_{};
};

inline qf::source::module_discovery::DiscoveredModule base_game(std::string id) {
    qf::source::module_discovery::DiscoveredModule m;
    m.config.module.id = id;
    m.config.module.name = "Name " + id;
    m.config.module.type = qf::config::module::ModuleType::Basegame;
    m.config.display.name_en = "Name " + id;
    m.dir = "/pkg/" + id;
    return m;
}

}  // namespace qf::installer::driver::testing
