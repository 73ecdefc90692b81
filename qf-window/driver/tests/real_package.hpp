#pragma once

// A driver test over a real package built by the testkit and the real
// install worker on its own thread: the package is published as the
// program publishes it, the only medium is the test's folder, and the feed
// is fired by hand until the run ends.

#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "qf/installer/worker.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer::driver::testing {

class RealPackage : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("XDG_DATA_HOME", (dir_ / "data").string()));
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("XDG_CACHE_HOME", (dir_ / "cache").string()));
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("QF_SKIP_STEAM_CHECK", "1"));
        services_.spawn = [](std::function<void()> task) -> std::expected<std::thread, std::string> {
            return std::thread(std::move(task));
        };
        options_.input_mode = GuiMode::Mouse;
    }

    // Builds and publishes the package; the game goes to `game_`.
    void publish(const qf::testkit::PackageSpec& spec, const std::string& folder) {
        game_ = dir_ / "Games" / folder;
        auto built = qf::testkit::build_package(spec, dir_ / "pkg");
        ASSERT_TRUE(built) << built.error().to_string();
        head_ = built->head;
        auto opened = qf::source::modular_run::ModularRun::open(head_);
        ASSERT_TRUE(opened) << opened.error().to_string();
        ASSERT_TRUE(summary::publish(opened->modules(), ""));
        content::publish(head_);
        ASSERT_NE(content::carried_meta(), nullptr);
        services_.identity = driver::package_identity(head_);
        services_.candidates = [this](std::string_view, std::uint64_t) {
            qf::core::media::Candidate c;
            c.label = "Internal";
            c.mount = dir_;
            c.fs_type = "ext4";
            c.target = game_;
            c.free = free_;
            return std::vector<qf::core::media::Candidate>{c};
        };
    }

    // The wizard with the real install worker.
    void start_real() {
        shared_ = std::make_shared<driver::Shared>();
        shared_->package_path = head_.string();
        shared_->language.set(options_.language);
        auto shared = shared_;
        auto routine = [shared](qf::core::install::ProgressSender tx, qf::core::install::Flag cancel,
                                std::shared_ptr<ir::Asker> asker) {
            worker::install_worker(std::move(tx), shared, std::move(cancel), std::move(asker));
        };
        wizard_ = std::make_unique<Wizard>(window_, port_, options_, shared_, routine, services_);
        wizard_->start();
    }

    // "Continue in English" on the start sheet.
    void pick_english() {
        ASSERT_TRUE(window_.sheet_open());
        window_.callbacks.start_pick_lang("en");
        window_.callbacks.start_go();
    }

    void go_to(pages::ScreenKind kind) {
        auto& st = wizard_->state();
        while (st.screen_index + 1 < st.screens.size() && st.screens[st.screen_index].kind != kind)
            window_.callbacks.next_screen();
        ASSERT_EQ(st.screens[st.screen_index].kind, kind);
    }

    // Feeds the running install until `done` holds (by default: the run
    // has ended) or two minutes have passed.
    bool feed_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < until) {
            port_.run_posted();
            if (auto* t = port_.with_period(100)) t->fire();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    void run_to_the_end() {
        ASSERT_TRUE(feed_until([this] { return window_.install_state() == 5; })) << "the install did not end in time";
    }

    std::string name_of(const std::string& id) const {
        for (const auto& m : summary::package()->discovered)
            if (m.id() == id) return m.config.module.name;
        return id;
    }

    fs::path head_, game_;
    std::uint64_t free_ = 100'000'000'000ULL;
};

}  // namespace qf::installer::driver::testing
