/*
 * Supplies time in two forms: a process-wide clock backed by the operating system, and a manual
 * one whose time moves only when told to. The manual clock guards its steady time, wall time and
 * list of sleeps with one mutex, so threads can share it. Its sleeps return at once and move both
 * times forward instead.
 */
#include "qf/common/clock.hpp"

#include <thread>

namespace qf {
namespace {

class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now();
    }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock::~Clock() = default;

std::shared_ptr<Clock> system_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

// 2024-01-01T00:00:00Z: a fixed, readable start for tests.
ManualClock::ManualClock()
    : ManualClock(std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}) {}

// Steady time starts an hour past its epoch, so subtracting up to an hour still gives no negative
// time point.
ManualClock::ManualClock(std::chrono::system_clock::time_point wall)
    : steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)), wall_(wall) {}

std::chrono::steady_clock::time_point ManualClock::now() {
    std::lock_guard lock(mu_);
    return steady_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() {
    std::lock_guard lock(mu_);
    return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    // Every request is recorded, even a zero or negative one, which moves neither time.
    sleeps_.push_back(d);
    if (d > std::chrono::nanoseconds::zero()) {
        steady_ += d;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    steady_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

// Steady time stays put, as when a real system clock is reset.
void ManualClock::set_wall(std::chrono::system_clock::time_point wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
}

}  // namespace qf
