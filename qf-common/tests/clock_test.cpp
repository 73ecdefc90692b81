/*
 * Checks a manual clock, whose sleeps move its time forward without waiting, and the real system
 * clock. The manual one is driven through the Clock interface, while its own methods advance it,
 * reset its wall time and list the sleeps it was asked for.
 */
#include "qf/common/clock.hpp"

#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qf {
namespace {

TEST(ManualClock, SleepsAdvanceTimeAtOnce) {
    const auto wall0 = std::chrono::sys_days{std::chrono::year{2030} / 6 / 15};
    ManualClock manual(wall0);
    Clock& clock = manual;
    const auto t0 = clock.now();

    const auto real_start = std::chrono::steady_clock::now();
    clock.sleep_for(10min);
    clock.sleep_for(250ms);
    // Over ten minutes of manual sleep must cost less than a second of real time.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 1s);

    manual.advance(5s);  // advancing is not a sleep
    EXPECT_EQ(clock.now() - t0, 10min + 250ms + 5s);
    EXPECT_EQ(clock.wall_now() - wall0, 10min + 250ms + 5s);
    EXPECT_EQ(manual.sleeps(), (std::vector<std::chrono::nanoseconds>{10min, 250ms}));

    manual.set_wall(wall0);
    EXPECT_EQ(clock.wall_now(), wall0);
    EXPECT_EQ(clock.now() - t0, 10min + 250ms + 5s);  // steady time never goes back
}

TEST(ManualClock, SharedBetweenThreads) {
    ManualClock clock;
    const auto t0 = clock.now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) clock.sleep_for(1ms);
        });
    for (auto& th : threads) th.join();
    // Four threads of 500 sleeps at 1ms add up to 2s; a lost update would leave the total short.
    EXPECT_EQ(clock.now() - t0, 2s);
    EXPECT_EQ(clock.sleeps().size(), 2000u);
}

TEST(SystemClock, IsRealTime) {
    auto clock = system_clock();
    // Repeated calls must hand out the same clock.
    EXPECT_EQ(clock, system_clock());
    const auto t0 = clock->now();
    clock->sleep_for(15ms);
    EXPECT_GE(clock->now() - t0, 15ms);
    // The wide margin allows for delay between the two readings.
    EXPECT_LT(std::chrono::abs(clock->wall_now() - std::chrono::system_clock::now()), 5s);
}

}  // namespace
}  // namespace qf
