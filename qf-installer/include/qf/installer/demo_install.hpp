#pragma once

// The scripted install of --demo-install: a fixed schedule of progress
// events that looks like a 7.4 GB install (fast, then crawling, then stalled,
// then fast again) and touches no file. --demo-fail ends it with a failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "qf/core/install.hpp"

namespace qf::installer::demo_install {

using qf::core::install::Flag;
using qf::core::install::ProgressSender;

inline constexpr std::uint64_t kTotalBytes = 7'400'000'000;
inline constexpr std::chrono::milliseconds kTick{100};
inline constexpr std::uint64_t kVerifyStep = 74'000'000;
inline constexpr int kVerifyTicks = 100;
inline constexpr std::uint64_t kClosingStep = 260ull * 1024 * 1024;

inline constexpr std::string_view kFailMessage = "Не удалось создать префикс: Proton 11 не найден";

struct Segment {
    std::string_view text;
    double mib_per_second;
    double seconds;
};

// The unpack segments in order.
inline constexpr Segment kSegments[] = {
    {"Content/Paks — быстрый кусок", 220, 9},
    {"мелкие файлы, скорость упала", 18, 7},
    {"и тут всё встало", 0, 6},
    {"снова поехало", 340, 8},
};

// Ticks of a segment (its duration over the tick, rounded) and bytes per tick
// (speed × MiB × tick, cut to a whole number); both held within 0 and the
// largest 64-bit value.
std::uint64_t segment_ticks(const Segment& s);
std::uint64_t segment_bytes_per_tick(const Segment& s);

// Every wait of the schedule goes through this.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// Sends the schedule; returns at its end or at the first check that finds
// `cancel` set, after which nothing more is sent. Never fails.
void run(const ProgressSender& progress, const Flag& cancel, bool fail, bool verify, const Sleeper& sleep);
// The same with real sleeps.
void run(const ProgressSender& progress, const Flag& cancel, bool fail, bool verify);

// What the wizard holds in place of the real install routine.
struct Runner {
    Flag verify = std::make_shared<std::atomic<bool>>(false);  // the window's verify option
    bool fail = false;                                        // --demo-fail
};

// The scripted install thread: reads the verify flag once, then runs the
// schedule with real sleeps. The caller joins it.
std::thread start(const Runner& runner, ProgressSender progress, Flag cancel);

}  // namespace qf::installer::demo_install
