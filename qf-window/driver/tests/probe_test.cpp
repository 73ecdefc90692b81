// The input probe driver on a stand-in window whose event loop delivers a
// scripted list of inputs.

#include <gtest/gtest.h>

#include "qf/common/log.hpp"
#include "qf/installer/driver/probe.hpp"

namespace {

using namespace qf::installer::driver;

// Each test fills a Probe, whose run() hands run_probe a factory that either fails or builds this
// window from the script. The window's run() expects full screen to have been set exactly once,
// then feeds the inputs straight to the registered handler. The lists of lines it is given go into
// a vector owned by the Probe, so they can be read after run_probe returns.
struct StandInProbe final : ProbeWindow {
    std::vector<std::string> inputs;
    std::optional<std::string> run_error;
    int fullscreen = 0;
    // Not owned, and dereferenced unchecked, so it must be set before the first list arrives.
    std::vector<std::vector<std::string>>* shown = nullptr;
    std::function<void(const std::string&)> logged;

    void set_fullscreen() override { ++fullscreen; }
    void set_probe_lines(const std::vector<std::string>& lines) override { shown->push_back(lines); }
    void on_logged(std::function<void(const std::string&)> handler) override { logged = std::move(handler); }
    std::expected<void, std::string> run() override {
        EXPECT_EQ(fullscreen, 1) << "full screen before the loop";
        // The handler must be registered by now: calling an empty std::function throws.
        for (const auto& i : inputs) logged(i);
        // A scripted failure comes only after the inputs are delivered.
        if (run_error) return std::unexpected(*run_error);
        return {};
    }
};

struct Probe {
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> inputs;
    std::optional<std::string> run_error;
    std::optional<std::string> create_error;

    std::expected<void, RunError> run() {
        return run_probe([this]() -> std::expected<std::unique_ptr<ProbeWindow>, std::string> {
            if (create_error) return std::unexpected(*create_error);
            auto w = std::make_unique<StandInProbe>();
            w->inputs = inputs;
            w->run_error = run_error;
            w->shown = &shown;
            return w;
        });
    }
};

TEST(ProbeDriver, FifteenInputsKeepTheNewestFourteenOnTop) {
    Probe p;
    for (int i = 1; i <= 15; ++i) p.inputs.push_back("key " + std::to_string(i));
    // Created before the run so that it is there when the inputs are logged.
    qf::log::CaptureSink logs;
    ASSERT_TRUE(p.run());
    ASSERT_EQ(p.shown.size(), 16u) << "the empty list, then one list per input";
    EXPECT_TRUE(p.shown.front().empty());
    const auto& last = p.shown.back();
    ASSERT_EQ(last.size(), 14u);
    // Newest first: 15 inputs into 14 places push out "key 1", leaving 15 down to 2.
    EXPECT_EQ(last.front(), "key 15");
    EXPECT_EQ(last.back(), "key 2");
    // The input dropped from the list is still in the log.
    EXPECT_TRUE(logs.contains(kLogTarget, qf::log::Level::Info, "probe: key 1"));
}

TEST(ProbeDriver, RepeatsAndEmptyNamesAreListed) {
    Probe p;
    p.inputs = {"Enter", "Enter", ""};
    qf::log::CaptureSink logs;
    ASSERT_TRUE(p.run());
    EXPECT_EQ(p.shown.back(), (std::vector<std::string>{"", "Enter", "Enter"}));
    bool bare = false;
    // Compares the whole message, so "probe: Enter" cannot pass for the empty name.
    for (const auto& r : logs.records()) bare = bare || r.message == "probe: ";
    EXPECT_TRUE(bare);
}

TEST(ProbeDriver, WindowFailuresCarryTheirContext) {
    Probe none;
    none.create_error = "no display";
    auto r = none.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "failed to create the probe window: no display");
    Probe broken;
    broken.run_error = "loop died";
    r = broken.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "probe event loop failed: loop died");
}

}  // namespace
