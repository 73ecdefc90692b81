#pragma once

// Every timed wait or clock read that a rule depends on goes through a Clock,
// so tests can drive time by hand.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace qf {

class Clock {
public:
    virtual ~Clock();
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The real clocks; one shared instance.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told: sleep_for returns at once, advancing
// both times by the duration and recording it.
class ManualClock : public Clock {
public:
    ManualClock();
    explicit ManualClock(std::chrono::system_clock::time_point wall);

    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    void sleep_for(std::chrono::nanoseconds d) override;

    void advance(std::chrono::nanoseconds d);
    void set_wall(std::chrono::system_clock::time_point wall);
    std::vector<std::chrono::nanoseconds> sleeps() const;

private:
    mutable std::mutex mu_;
    std::chrono::steady_clock::time_point steady_;
    std::chrono::system_clock::time_point wall_;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace qf
