#pragma once

// Machine progress lines: one line per progress event, for programs that
// follow an install run on the command line.

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::selfextract::progress {

enum class EventLevel : std::uint8_t {
    Step = 0,
    Ok = 1,
    Warn = 2,
    Error = 3,
    Info = 4,
};

// "step", "ok", "warn", "error", "info".
std::string_view level_word(EventLevel level);

struct Event {
    std::string stage;
    EventLevel level = EventLevel::Step;
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0: no item count
    std::uint64_t bytes = 0;
    std::uint64_t of = 0;     // 0: no byte count
    std::string message;

    // A step event with no counts. The message is copied from borrowed text
    // or moved in from an owned string.
    static Event step(std::string_view stage, std::string_view message);
    static Event step(std::string_view stage, const char* message);
    static Event step(std::string_view stage, std::string&& message);

    // "@qf stage=S level=L[ done=D total=T][ bytes=B of=O] :: MESSAGE", with
    // each CR and LF of the message turned into a space; no line end.
    std::string line() const;

    friend bool operator==(const Event&, const Event&) = default;
};

// The machine lines' mark: every machine line begins with it.
inline constexpr std::string_view kLineMark = "@qf";

// A text made fit for a human line on the stream the machine lines share:
// its control characters escaped (qf::text::escape_controls), and the mark
// at its start written "\u{40}qf", so no human line passes for a machine line.
std::string human_text(std::string_view text);

}  // namespace qf::selfextract::progress
