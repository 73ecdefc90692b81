/*
 * Plays a scripted installation that sends install progress events without installing anything.
 * start() runs the script on a thread, run() walks through the phases in order, and Schedule
 * bundles the progress sender, the cancel flag and the sleeper that sets the pace. Passing a
 * different sleeper lets the same script run without real delays. The cancel flag is polled
 * between waits, and a run that sees it set stops without a Done or Failed event.
 */
#include "qf/installer/demo_install.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "qf/core/output.hpp"

namespace qf::installer::demo_install {

namespace {

using namespace std::chrono_literals;
using qf::core::install::InstallPhase;
namespace progress = qf::core::install::progress;

// Casting a double that does not fit into 64 bits is undefined, so both ends are cut first:
// negatives give 0, and 2^64 and up give the largest value.
std::uint64_t saturate(double v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Holds references only, so the sender, flag and sleeper have to outlive it.
class Schedule {
public:
    Schedule(const ProgressSender& progress, const Flag& cancel, const Sleeper& sleep)
        : progress_(progress), cancel_(cancel), sleep_(sleep) {}

    void send(qf::core::install::InstallProgress event) const { progress_.send(std::move(event)); }
    void phase(InstallPhase p) const { send(progress::PhaseStarted{p}); }
    void warning(std::string_view text) const { send(progress::Warning{std::string(text)}); }
    void bytes(std::uint64_t done) const { send(progress::ByteProgress{done, kTotalBytes}); }
    void wait(std::chrono::nanoseconds d) const { sleep_(d); }
    bool cancelled() const { return cancel_ && cancel_->load(); }

    // Compares against the room left instead of adding first, so the sum cannot overflow and the
    // count stops exactly at the total. With a total of 100, 95 plus 10 gives 100.
    static std::uint64_t add(std::uint64_t count, std::uint64_t step) {
        if (count >= kTotalBytes || step >= kTotalBytes - count) return kTotalBytes;
        return count + step;
    }

private:
    const ProgressSender& progress_;
    const Flag& cancel_;
    const Sleeper& sleep_;
};

}  // namespace

// Rounded because 0.3 / 0.1 comes out just under 3 and would be cut to 2 ticks. The tenth of a
// second here and in segment_bytes_per_tick() has to agree with kTick.
std::uint64_t segment_ticks(const Segment& s) { return saturate(std::round(s.seconds / 0.1)); }

std::uint64_t segment_bytes_per_tick(const Segment& s) { return saturate(s.mib_per_second * 1024 * 1024 * 0.1); }

void run(const ProgressSender& progress, const Flag& cancel, bool fail, bool verify, const Sleeper& sleep) {
    const Schedule s(progress, cancel, sleep);

    s.phase(InstallPhase::Preflight);
    s.warning("Проверка места и Steam — понарошку");
    s.wait(1200ms);
    if (s.cancelled()) return;

    if (verify) {
        s.warning("Проверка архивов — сверяем sha256 каждого куска");
        std::uint64_t verified = 0;
        for (int i = 0; i < kVerifyTicks; ++i) {
            if (s.cancelled()) return;
            s.wait(kTick);
            verified = Schedule::add(verified, kVerifyStep);
            s.bytes(verified);
        }
        s.warning("Все куски совпали с записанными цифрами");
        s.wait(600ms);
    }

    s.phase(InstallPhase::Unpack);
    // Starts from zero again after the verify pass, which kept its own count.
    std::uint64_t count = 0;
    for (const Segment& seg : kSegments) {
        s.warning(seg.text);
        const std::uint64_t ticks = segment_ticks(seg);
        const std::uint64_t step = segment_bytes_per_tick(seg);
        for (std::uint64_t i = 0; i < ticks; ++i) {
            if (s.cancelled()) return;
            s.wait(kTick);
            // A segment without speed still uses up its time, as a stall in which no byte progress
            // is sent.
            if (step == 0) continue;
            count = Schedule::add(count, step);
            s.bytes(count);
        }
    }
    // Tops up whatever the segments left short, so unpacking ends on exactly kTotalBytes whatever
    // their speeds add up to. It needs a kClosingStep above zero to finish.
    while (count < kTotalBytes) {
        if (s.cancelled()) return;
        s.wait(kTick);
        count = Schedule::add(count, kClosingStep);
        s.bytes(count);
    }

    // The staged failure comes after the full byte count and is the last event; Done is not sent.
    if (fail) {
        s.send(progress::Failed{std::string(kFailMessage),
                                std::string(qf::core::error_code_name(qf::core::ErrorCode::ProtonUnavailable))});
        return;
    }

    s.phase(InstallPhase::ProtonAcquire);
    s.wait(1500ms);
    if (s.cancelled()) return;
    s.phase(InstallPhase::PrefixSetup);
    s.warning("wineboot --init, и он молчит");
    s.wait(4s);
    if (s.cancelled()) return;
    s.phase(InstallPhase::SteamIntegration);
    s.wait(1200ms);
    s.phase(InstallPhase::Done);
}

void run(const ProgressSender& progress, const Flag& cancel, bool fail, bool verify) {
    run(progress, cancel, fail, verify, [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
}

// Copies what it needs out of runner, so the thread does not refer back to it. The caller has to
// join or detach the result, since destroying a joinable std::thread ends the program.
std::thread start(const Runner& runner, ProgressSender progress, Flag cancel) {
    return std::thread([verify_flag = runner.verify, fail = runner.fail, progress = std::move(progress),
                        cancel = std::move(cancel)]() mutable {
        // Read on the new thread, so a change made shortly after start() may still count, while
        // fail was fixed at the call.
        const bool verify = verify_flag && verify_flag->load();
        verify_flag.reset();
        run(progress, cancel, fail, verify);
        progress = ProgressSender();  // the channel sees this end go at once
        cancel.reset();
    });
}

}  // namespace qf::installer::demo_install
