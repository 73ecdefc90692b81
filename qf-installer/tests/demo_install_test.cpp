/*
 * Runs the demonstration install schedule and checks the order, figures and timing of the events
 * it sends. The schedule takes its sleep as a callback, so a test can pass one that notes the
 * requested duration and returns at once, and 38.8 seconds of schedule finish without waiting.
 * record() merges those waits with the events read from the channel into one timeline, which the
 * checks then query. The same callback lets a test set the cancel flag at a chosen point. The last
 * test starts the real thread instead and does wait.
 */
#include "qf/installer/demo_install.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace demo = qf::installer::demo_install;
namespace progress = qf::core::install::progress;
using qf::core::install::InstallPhase;
using qf::core::install::InstallProgress;

// One entry of the timeline: an event, or a wait of the schedule.
struct Wait {
    std::chrono::nanoseconds d;
};
using Entry = std::variant<InstallProgress, Wait>;

// Runs the schedule, recording events and waits in the order they happen.
// `on_wait` may set the cancel flag.
struct Recorded {
    std::vector<Entry> timeline;

    std::vector<InstallProgress> events() const {
        std::vector<InstallProgress> out;
        for (const auto& e : timeline)
            if (auto* p = std::get_if<InstallProgress>(&e)) out.push_back(*p);
        return out;
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events())
            if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
        return out;
    }
    std::vector<InstallPhase> phases() const {
        std::vector<InstallPhase> out;
        for (const auto& p : all<progress::PhaseStarted>()) out.push_back(p.phase);
        return out;
    }
    std::chrono::nanoseconds slept() const {
        std::chrono::nanoseconds sum{};
        for (const auto& e : timeline)
            if (auto* w = std::get_if<Wait>(&e)) sum += w->d;
        return sum;
    }
    // Index of the first event equal to `ev` in the timeline.
    std::size_t index_of(const InstallProgress& ev) const {
        for (std::size_t i = 0; i < timeline.size(); ++i)
            if (auto* p = std::get_if<InstallProgress>(&timeline[i]); p && *p == ev) return i;
        // A miss gives timeline.size(), one past the last index, which callers compare against to
        // prove that an event came or never did.
        return timeline.size();
    }
};

Recorded record(bool fail, bool verify,
                const std::function<void(std::chrono::nanoseconds, const Recorded&, qf::core::install::Flag&)>&
                    on_wait = {}) {
    Recorded r;
    auto [tx, rx] = qf::make_channel<InstallProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The init capture makes rx an ordinary reference, since some compilers refuse to let a lambda
    // capture a structured binding by default.
    auto drain = [&, &rx = rx] {
        while (true) {
            // A zero timeout keeps this from blocking: tx is still open here, so a plain recv() on
            // an empty channel would wait forever.
            auto got = rx.recv_for(0ms);
            if (got.status != qf::RecvStatus::Value) break;
            r.timeline.emplace_back(std::move(*got.value));
        }
    };
    demo::run(tx, cancel, fail, verify, [&](std::chrono::nanoseconds d) {
        // Events sent before this wait must enter the timeline ahead of it; draining after the
        // push would reverse the two.
        drain();
        r.timeline.emplace_back(Wait{d});
        if (on_wait) on_wait(d, r, cancel);
    });
    // Picks up what was sent after the last wait, such as the closing Done event.
    drain();
    return r;
}

constexpr progress::ByteProgress kLast{demo::kTotalBytes, demo::kTotalBytes};

TEST(DemoInstall, SegmentFigures) {
    const std::uint64_t ticks[] = {90, 70, 60, 80};
    const std::uint64_t bytes[] = {23'068'672, 1'887'436, 0, 35'651'584};
    // The bound comes from kSegments, so both arrays above need one entry for each segment.
    for (std::size_t i = 0; i < std::size(demo::kSegments); ++i) {
        EXPECT_EQ(demo::segment_ticks(demo::kSegments[i]), ticks[i]) << i;
        EXPECT_EQ(demo::segment_bytes_per_tick(demo::kSegments[i]), bytes[i]) << i;
    }
    // Rates that do not fit are clamped at both ends, because converting a double outside the
    // range of uint64_t is undefined in C++.
    EXPECT_EQ(demo::segment_bytes_per_tick({"", -5, 1}), 0u);
    EXPECT_EQ(demo::segment_bytes_per_tick({"", 1e300, 1}), UINT64_MAX);
}

TEST(DemoInstall, SuccessWithoutVerification) {
    const auto r = record(false, false);
    EXPECT_EQ(r.phases(), (std::vector<InstallPhase>{InstallPhase::Preflight, InstallPhase::Unpack,
                                                     InstallPhase::ProtonAcquire, InstallPhase::PrefixSetup,
                                                     InstallPhase::SteamIntegration, InstallPhase::Done}));
    const auto bytes = r.all<progress::ByteProgress>();
    // The third segment moves no bytes, so its 60 ticks send no count; the other three give 240,
    // and nine more lead up to the total.
    ASSERT_EQ(bytes.size(), 90u + 70u + 80u + 9u);
    for (const auto& b : bytes) EXPECT_EQ(b.total, demo::kTotalBytes);
    // 90 * 23,068,672 + 70 * 1,887,436 + 80 * 35,651,584 = 5,060,427,720, reached at index 90 + 70
    // + 80 - 1 = 239.
    EXPECT_EQ(bytes[239].done, 5'060'427'720u);  // the end of the segments
    EXPECT_EQ(bytes.back(), kLast);
    EXPECT_EQ(r.all<progress::Warning>().size(), 1u + 4u + 1u);
    EXPECT_TRUE(r.all<progress::Failed>().empty());
    EXPECT_TRUE(r.all<progress::Finished>().empty());
    // The first byte count follows the unpack phase.
    EXPECT_LT(r.index_of(progress::PhaseStarted{InstallPhase::Unpack}), r.index_of(bytes.front()));
    // Done is the very last event.
    EXPECT_EQ(std::get<InstallProgress>(r.timeline.back()), InstallProgress(progress::PhaseStarted{InstallPhase::Done}));
    EXPECT_EQ(r.slept(), 1200ms + 30900ms + 6700ms);
}

TEST(DemoInstall, VerificationPassRunsBeforeTheUnpackAndTheCountRestarts) {
    const auto r = record(false, true);
    const auto bytes = r.all<progress::ByteProgress>();
    ASSERT_EQ(bytes.size(), 100u + 249u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(bytes[i].done, (i + 1) * demo::kVerifyStep) << i;
    EXPECT_EQ(bytes[99], kLast);
    EXPECT_EQ(bytes[100].done, 23'068'672u);
    const auto unpack = r.index_of(progress::PhaseStarted{InstallPhase::Unpack});
    EXPECT_LT(r.index_of(bytes[99]), unpack);
    EXPECT_GT(r.index_of(bytes[100]), unpack);
    EXPECT_EQ(r.index_of(progress::PhaseStarted{InstallPhase::Verify}), r.timeline.size());  // no phase event
    EXPECT_EQ(bytes.back(), kLast);
    EXPECT_EQ(r.slept(), 1200ms + 10600ms + 30900ms + 6700ms);
}

TEST(DemoInstall, TheStallSendsItsTextThenSixSecondsOfNothing) {
    const auto r = record(false, false);
    const auto at = r.index_of(progress::Warning{"и тут всё встало"});
    ASSERT_LT(at, r.timeline.size());
    // 60 waits of 100 ms make the 6 s. An event sent in between would take one of these places and
    // fail the null check.
    for (std::size_t i = 1; i <= 60; ++i) {
        const auto* w = std::get_if<Wait>(&r.timeline[at + i]);
        ASSERT_NE(w, nullptr) << i;
        EXPECT_EQ(w->d, 100ms);
    }
    EXPECT_EQ(std::get<InstallProgress>(r.timeline[at + 61]), InstallProgress(progress::Warning{"снова поехало"}));
}

TEST(DemoInstall, FailureEndsAfterTheUnpackWithProtonUnavailable) {
    const auto r = record(true, false);
    EXPECT_EQ(r.phases(), (std::vector<InstallPhase>{InstallPhase::Preflight, InstallPhase::Unpack}));
    const auto events = r.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], InstallProgress(kLast));
    const auto* failed = std::get_if<progress::Failed>(&events.back());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code, "PROTON_UNAVAILABLE");
    EXPECT_EQ(failed->message, "Не удалось создать префикс: Proton 11 не найден");
}

TEST(DemoInstall, CancelInThePrefixWaitEndsBeforeSteamIntegration) {
    const auto r = record(false, false, [](auto d, const Recorded&, auto& cancel) {
        // The duration marks a place in the schedule: if the prefix wait stops being exactly 4 s,
        // the flag is never set and the test fails.
        if (d == 4s) cancel->store(true);
    });
    EXPECT_EQ(r.phases().back(), InstallPhase::PrefixSetup);
    // The last things are the prefix warning and the 4 s wait; nothing after.
    ASSERT_TRUE(std::holds_alternative<Wait>(r.timeline.back()));
    EXPECT_EQ(std::get<Wait>(r.timeline.back()).d, 4s);
    EXPECT_EQ(std::get<InstallProgress>(r.timeline[r.timeline.size() - 2]),
              InstallProgress(progress::Warning{"wineboot --init, и он молчит"}));
}

TEST(DemoInstall, CancelAfterTheVerificationStillSendsTheUnpackStart) {
    const auto r = record(false, true, [](auto d, const Recorded&, auto& cancel) {
        // This wait comes after the last verification count. The flag next takes effect once the
        // unpack phase and its first text are out, so those two end the stream and no unpack count
        // follows.
        if (d == 600ms) cancel->store(true);
    });
    const auto events = r.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], InstallProgress(progress::PhaseStarted{InstallPhase::Unpack}));
    EXPECT_EQ(events.back(), InstallProgress(progress::Warning{std::string(demo::kSegments[0].text)}));
    EXPECT_EQ(r.all<progress::ByteProgress>().size(), 100u);
}

TEST(DemoInstall, CancelledBeforeTheFirstCheckSendsOnlyTheOpening) {
    const auto r = record(false, false, [](auto, const Recorded&, auto& cancel) { cancel->store(true); });
    EXPECT_EQ(r.events().size(), 2u);
    // A single 1.2 s wait shows that the flag is checked before the schedule waits again.
    EXPECT_EQ(r.slept(), 1200ms);
}

TEST(DemoInstall, AGoneReceiverDoesNotStopTheSchedule) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    qf::core::install::ProgressSender tx;
    {
        // The receiver dies with this scope while tx keeps a copy of the sender, so each later
        // send has nowhere to go.
        auto channel = qf::make_channel<InstallProgress>();
        tx = channel.first;
    }
    std::chrono::nanoseconds slept{};
    demo::run(tx, cancel, false, false, [&](auto d) { slept += d; });
    EXPECT_EQ(slept, 38800ms);
}

TEST(DemoInstall, TheThreadStopsAtTheFirstCancelCheckAndLetsTheChannelClose) {
    demo::Runner runner;
    runner.verify->store(true);
    auto [tx, rx] = qf::make_channel<InstallProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(true);  // ends at the first check (after 1.2 s)
    // tx is moved in because a sender kept here would leave the recv() loop below waiting forever.
    auto thread = demo::start(runner, std::move(tx), cancel);
    std::vector<InstallProgress> got;
    while (auto ev = rx.recv()) got.push_back(std::move(*ev));  // ends when the thread's sender is gone
    thread.join();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], InstallProgress(progress::PhaseStarted{InstallPhase::Preflight}));
    // Read after join(), when the thread's copy is gone; a higher count would mean that something
    // still held the flag.
    EXPECT_EQ(cancel.use_count(), 1);
}

}  // namespace
