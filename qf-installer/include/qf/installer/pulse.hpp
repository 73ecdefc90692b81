#pragma once

// Progress printing: the thread that receives a run's events, prints a
// human line (and with --events a machine line) for each, forwards them to
// the wizard, and keeps a heartbeat going through long silent stretches.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common/channel.hpp"
#include "qf/common/clock.hpp"
#include "qf/core/install.hpp"
#include "qf/selfextract/progress.hpp"

namespace qf::installer {

// The process-wide --events flag: set once at start-up, before any other
// thread exists, read afterwards.
void set_events(bool on);
bool events();

namespace pulse {

using qf::core::install::InstallPhase;
using qf::core::install::InstallProgress;
using Instant = std::chrono::steady_clock::time_point;

enum class Stream { Out, Err };
// Where lines go; the default writes each line to stdout or stderr and flushes.
using LineSink = std::function<void(Stream, std::string_view)>;
LineSink standard_sink();

// The stage title of a phase ("ru" or "en").
std::string stage_title(InstallPhase phase, bool russian);
// "preflight", "pre_install plugins", ...; and the machine words.
std::string_view phase_name(InstallPhase phase);
std::string_view phase_word(InstallPhase phase);

// Heartbeat state.
struct Pulse {
    std::string label;
    Instant announced;
    Instant last;
    bool russian = true;

    void saw(const InstallProgress& event, Instant now);
    // The heartbeat due at `now`, if any (and then `last` moves to now).
    std::optional<InstallProgress> beat(Instant now, std::chrono::nanoseconds silence = std::chrono::seconds(3));
};

// The human line of an event (no line end); none when the event has none.
// `err` is set when the line belongs on standard error.
std::optional<std::string> human_line(const InstallProgress& event, bool* err = nullptr);
// The machine progress event of an event.
qf::selfextract::progress::Event machine_event(const InstallProgress& event);

void print_progress(const InstallProgress& event, const LineSink& sink);
void print_event(const InstallProgress& event, const LineSink& sink);

struct ThreadInputs {
    qf::Receiver<InstallProgress> receiver;
    std::optional<qf::Sender<InstallProgress>> forward;
    bool russian = true;
    bool quiet = false;
    bool events = false;
    std::shared_ptr<Clock> clock;                   // system clock when null
    std::chrono::milliseconds tick{3000};           // how long one wait lasts
    std::chrono::milliseconds silence{3000};        // silence before a heartbeat
    LineSink sink;                                  // standard_sink() when empty
};

// The thread body: runs until every sender is gone or the wizard's end of
// the forward channel disappears.
void progress_thread(ThreadInputs inputs);

}  // namespace pulse
}  // namespace qf::installer
