/*
 * Turns the installer's progress events into lines for people and lines for programs.
 * progress_thread takes events from a channel, lets Pulse note them, prints them through a
 * LineSink and passes them on to a second receiver if there is one. When nothing arrives for a
 * while, Pulse makes up a note with the last label and the seconds since it was announced, so a
 * long step still shows life. Phase names, titles and step numbers for both kinds of line come
 * from the one table in row.
 */
#include "qf/installer/pulse.hpp"

#include <atomic>
#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "qf/installer/stages.hpp"

namespace qf::installer {

namespace {
// One flag for the whole process, atomic so that threads may read it while another sets it.
// progress_thread does not look at it: it goes by the events field of its own inputs.
std::atomic<bool> g_events{false};
}

void set_events(bool on) { g_events.store(on); }
bool events() { return g_events.load(); }

namespace pulse {

namespace p = qf::core::install::progress;
using qf::selfextract::progress::Event;
using qf::selfextract::progress::EventLevel;

namespace {

// What is shown for one install phase: the name goes into lines for people, the word into machine
// lines, and the stage selects the title. Several phases share a stage or a step.
struct Row {
    std::string_view name;
    std::string_view word;
    stages::Stage stage;
    int step;  // 0: none
};

const Row& row(InstallPhase phase) {
    using S = stages::Stage;
    // The phase's numeric value is the index, so the rows must stand in the order of InstallPhase.
    // A new phase needs its row at the matching position.
    static const Row rows[] = {
        {"steam_shutdown", "steam_shutdown", S::ClosingSteam, 0},
        {"preflight", "preflight", S::Preparing, 1},
        {"pre_install plugins", "pre_install_plugins", S::Preparing, 1},
        {"verify", "verify", S::Verifying, 2},
        {"unpack", "unpack", S::Unpacking, 2},
        {"post_unpack plugins", "post_unpack_plugins", S::Unpacking, 2},
        {"proton_acquire", "proton_acquire", S::Prefix, 3},
        {"prefix_setup", "prefix_setup", S::Prefix, 3},
        {"post_prefix_setup plugins", "post_prefix_setup_plugins", S::Scripts, 4},
        {"steam_integration", "steam_integration", S::Scripts, 4},
        {"post_steam plugins", "post_steam_plugins", S::Scripts, 4},
        {"sidecar_write", "sidecar_write", S::Scripts, 4},
        {"post_all plugins", "post_all_plugins", S::Scripts, 4},
        {"done", "done", S::Done, 0},
    };
    const auto i = static_cast<std::size_t>(phase);
    // A value outside the table gets the "done" row. The 13 is that row's index and has to change
    // when rows are added or removed before it.
    return rows[i < std::size(rows) ? i : 13];
}

// Titles are read from the catalogue once per language.
const std::string& cached_title(stages::Stage stage, bool russian) {
    // Titles are stored in the order of kAllStages but looked up by the stage's numeric value, so
    // that list must follow the order of the enum.
    static const auto load = [](const char* code) {
        std::array<std::string, stages::kAllStages.size()> t;
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = stages::title_in(stages::kAllStages[i], code);
        return t;
    };
    // Both languages are loaded on the first call, whichever is asked for. Static initialisation
    // lets concurrent first callers wait for one load, and the references handed out stay valid
    // afterwards.
    static const auto ru = load("ru");
    static const auto en = load("en");
    return (russian ? ru : en)[static_cast<std::size_t>(stage)];
}

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10: "Язык" has 8
// bytes and counts as 4.
std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Fills up by code points, so Cyrillic titles line up with Latin ones. A text longer than the
// width is kept whole.
std::string pad(std::string_view s, std::size_t width) {
    std::string out(s);
    for (std::size_t n = chars(s); n < width; ++n) out += ' ';
    return out;
}

std::string join_ids(const std::vector<std::uint32_t>& ids, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += sep;
        out += std::to_string(ids[i]);
    }
    return out;
}

// Words other than these three count as plain information, so an unknown level from a plugin is
// not lost.
EventLevel plugin_level(std::string_view w) {
    if (w == "ok") return EventLevel::Ok;
    if (w == "warn") return EventLevel::Warn;
    if (w == "error") return EventLevel::Error;
    return EventLevel::Info;
}

}  // namespace

LineSink standard_sink() {
    return [](Stream s, std::string_view line) {
        std::FILE* f = s == Stream::Err ? stderr : stdout;
        ::flockfile(f);
        // The stream stays locked over the text, the newline and the flush, so another thread
        // writing to it cannot get between a line and its end.
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        // Without the flush, output into a pipe would sit in the buffer and a reader would see the
        // lines late.
        std::fflush(f);
        ::funlockfile(f);
    };
}

std::string stage_title(InstallPhase phase, bool russian) { return cached_title(row(phase).stage, russian); }
std::string_view phase_name(InstallPhase phase) { return row(phase).name; }
std::string_view phase_word(InstallPhase phase) { return row(phase).word; }

// Each event puts off the next heartbeat, but only a phase start or a note changes the label and
// restarts its seconds. Byte progress during unpacking therefore leaves the count running.
void Pulse::saw(const InstallProgress& event, Instant now) {
    last = now;
    if (const auto* ps = std::get_if<p::PhaseStarted>(&event)) {
        label = stage_title(ps->phase, russian);
        announced = now;
    } else if (const auto* n = std::get_if<p::Note>(&event)) {
        label = n->text;
        announced = now;
    }
}

// Gives a note once the silence has lasted long enough and there is a label to show; before the
// first phase or note it gives nothing.
std::optional<InstallProgress> Pulse::beat(Instant now, std::chrono::nanoseconds silence) {
    using namespace std::chrono;
    if (label.empty() || now - last < silence) return std::nullopt;
    // Counts the heartbeat itself as a sign of life, so the next one waits for a full silence
    // again. The time of announcement stays, so with a silence of 10 seconds the notes read about
    // 10, 20, 30.
    last = now;
    const auto secs = duration_cast<seconds>(now - announced).count();
    return InstallProgress(p::Note{fmt::format("{} · {} {}", label, secs, russian ? "с" : "s")});
}

// Gives no value for events that have no line for people. The flag behind err, which may be null,
// becomes true only in the last branch, the failure; an event type not named in the branches above
// it would land there too.
std::optional<std::string> human_line(const InstallProgress& event, bool* err) {
    if (err) *err = false;
    return std::visit(
        [&](const auto& e) -> std::optional<std::string> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, p::PhaseStarted>) {
                const Row& r = row(e.phase);
                // Three spaces stand in for a missing step, as wide as "1/4", so the columns stay
                // aligned.
                const std::string step = r.step ? fmt::format("{}/4", r.step) : "   ";
                const bool dots = e.phase != InstallPhase::Unpack && e.phase != InstallPhase::PostUnpackPlugins;
                return fmt::format("[{}] {} {} starting{}", step, pad(cached_title(r.stage, true), 22),
                                   pad(r.name, 30), dots ? "…" : "");
            } else if constexpr (std::is_same_v<T, p::ByteProgress>) {
                // The product is formed in 128 bits because a byte count times 100 can exceed 64.
                // Division rounds down, 2 of 3 gives 66, and a total of zero gives 0 instead of
                // dividing by it.
                const std::uint64_t pct = e.total == 0 ? 0 : static_cast<std::uint64_t>(
                                                                 static_cast<unsigned __int128>(e.done) * 100 / e.total);
                // Shifting by 20 gives whole MiB, rounded down: 1572864 bytes show as 1.
                return fmt::format("[unpack] {:>6} / {:>6} MiB {:>20}%", e.done >> 20, e.total >> 20, pct);
            } else if constexpr (std::is_same_v<T, p::PluginStatus>) {
                return fmt::format("[{}]  {}: {}", e.level, e.plugin, e.text);
            } else if constexpr (std::is_same_v<T, p::Warning>) {
                return fmt::format("[warn]   {}", e.text);
            } else if constexpr (std::is_same_v<T, p::ChunkStarted> || std::is_same_v<T, p::PluginStarted> ||
                                 std::is_same_v<T, p::Placed>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, p::Note>) {
                return fmt::format("[note]   {}", e.text);
            } else if constexpr (std::is_same_v<T, p::Finished>) {
                // Without app ids there is no closing line for people; machine_event still reports
                // the end, with nothing behind "appids=".
                if (e.outcome.app_ids.empty()) return std::nullopt;
                return fmt::format("[done]   appids={}", join_ids(e.outcome.app_ids, ","));
            } else {
                if (err) *err = true;
                if (e.code.empty()) return fmt::format("[FAIL]   {}", e.message);
                return fmt::format("[FAIL]   {}: {}", e.code, e.message);
            }
        },
        event);
}

// Maps each kind of event to one machine event. Unlike human_line it has an answer for all of
// them, so leaving some out is up to print_event.
Event machine_event(const InstallProgress& event) {
    return std::visit(
        [&](const auto& e) -> Event {
            using T = std::decay_t<decltype(e)>;
            Event ev;
            if constexpr (std::is_same_v<T, p::PhaseStarted>) {
                const Row& r = row(e.phase);
                ev.stage = std::string(r.word);
                ev.level = EventLevel::Step;
                // Phases without a step, closing Steam and done, leave the step count unset.
                if (r.step) {
                    ev.done = static_cast<std::uint64_t>(r.step);
                    ev.total = 4;
                }
                ev.message = cached_title(r.stage, true);
            } else if constexpr (std::is_same_v<T, p::ByteProgress>) {
                ev.stage = "unpack";
                ev.level = EventLevel::Info;
                ev.bytes = e.done;
                // A total of zero is reported as 1, so an empty unpack reads as 0 of 1.
                ev.of = e.total == 0 ? 1 : e.total;
            } else if constexpr (std::is_same_v<T, p::PluginStatus>) {
                ev.stage = "plugin";
                ev.level = plugin_level(e.level);
                ev.message = fmt::format("{}: {}", e.plugin, e.text);
            } else if constexpr (std::is_same_v<T, p::Warning>) {
                ev.stage = "note";
                ev.level = EventLevel::Warn;
                ev.message = e.text;
            } else if constexpr (std::is_same_v<T, p::ChunkStarted>) {
                ev.stage = "chunk";
                ev.level = EventLevel::Info;
                ev.bytes = 0;
                // Same rule as for byte progress: the total sent out is at least 1, even for a
                // chunk of no bytes.
                ev.of = e.bytes == 0 ? 1 : e.bytes;
                ev.message = fmt::format("{} · {}", e.chunk, e.text);
            } else if constexpr (std::is_same_v<T, p::Note>) {
                ev.stage = "note";
                ev.level = EventLevel::Info;
                ev.message = e.text;
            } else if constexpr (std::is_same_v<T, p::PluginStarted>) {
                // Not printed (print_event leaves it out): the plugin's own
                // lines say what it did.
                ev.stage = "plugin";
                ev.level = EventLevel::Info;
                ev.message = e.plugin;
            } else if constexpr (std::is_same_v<T, p::Placed>) {
                // Not printed (print_event leaves it out): for the window's
                // stop question.
                ev.stage = "unpack";
                ev.level = EventLevel::Info;
            } else if constexpr (std::is_same_v<T, p::Finished>) {
                ev.stage = "done";
                ev.level = EventLevel::Ok;
                ev.message = "appids=" + join_ids(e.outcome.app_ids, ",");
            } else {
                ev.stage = "fail";
                ev.level = EventLevel::Error;
                ev.message = e.code.empty() ? e.message : fmt::format("{}: {}", e.code, e.message);
            }
            return ev;
        },
        event);
}

// Only a failure goes to the error stream. An event without a line for people prints nothing.
void print_progress(const InstallProgress& event, const LineSink& sink) {
    bool err = false;
    // The events carry outside texts (names, paths, plugin lines, package
    // messages): the line is shown with its controls escaped, so it stays
    // one line and can never pass for a machine line.
    if (auto line = human_line(event, &err))
        sink(err ? Stream::Err : Stream::Out, qf::selfextract::progress::human_text(*line));
}

// Failures go to standard output here as well, so a program reading that one stream sees how the
// run ended.
void print_event(const InstallProgress& event, const LineSink& sink) {
    // A plugin's start is for the window, which says what a stop waits for;
    // the machine lines keep to the plugin's own lines.
    if (std::holds_alternative<p::PluginStarted>(event) || std::holds_alternative<p::Placed>(event)) return;
    sink(Stream::Out, machine_event(event).line());
}

// Runs until the channel is closed or the receiver it forwards to is gone. A missing clock or sink
// is replaced by the system clock and the standard streams.
void progress_thread(ThreadInputs in) {
    auto clock = in.clock ? in.clock : qf::system_clock();
    const LineSink sink = in.sink ? in.sink : standard_sink();
    Pulse pulse;
    pulse.russian = in.russian;
    // Both times start at the present, so the first silence is measured from the start of the
    // thread.
    pulse.announced = pulse.last = clock->now();
    auto show = [&](const InstallProgress& e) {
        // Quiet stops the printing only: events are still noted and forwarded.
        if (in.quiet) return;
        print_progress(e, sink);
        if (in.events) print_event(e, sink);
    };
    for (;;) {
        // The wait is cut off after one tick so the silence can be checked; a heartbeat may thus
        // come up to about a tick late.
        auto got = in.receiver.recv_for(in.tick);
        if (got.status == qf::RecvStatus::Closed) return;
        const Instant now = clock->now();
        if (got.status == qf::RecvStatus::Timeout) {
            if (pulse.label.empty() || now - pulse.last < in.silence) continue;
            // A heartbeat is shown but neither forwarded nor given to saw, which would take its
            // text, seconds included, as the new label and restart the count.
            if (auto hb = pulse.beat(now, in.silence)) show(*hb);
            continue;
        }
        pulse.saw(*got.value, now);
        show(*got.value);
        if (in.forward) {
            if (!in.forward->receiver_alive()) return;
            // Forwarding comes last because it moves the event away; noting and showing need it
            // intact.
            in.forward->send(std::move(*got.value));
        }
    }
}

}  // namespace pulse
}  // namespace qf::installer
