/*
 * Builds progress events, renders each as a single marked line, and escapes ordinary text so that
 * it cannot pass for such a line. The step overloads all end in the one that takes an rvalue
 * string.
 */
#include "qf/selfextract/progress.hpp"

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::selfextract::progress {

std::string_view level_word(EventLevel level) {
    switch (level) {
        case EventLevel::Step: return "step";
        case EventLevel::Ok: return "ok";
        case EventLevel::Warn: return "warn";
        case EventLevel::Error: return "error";
        case EventLevel::Info: return "info";
    }
    return "step";
}

Event Event::step(std::string_view stage, std::string_view message) {
    return step(stage, std::string(message));
}

// Without this overload a string literal would be ambiguous, as it converts equally well to
// string_view and to std::string.
Event Event::step(std::string_view stage, const char* message) {
    return step(stage, std::string(message));
}

Event Event::step(std::string_view stage, std::string&& message) {
    Event e;
    e.stage = std::string(stage);
    e.level = EventLevel::Step;
    e.message = std::move(message);
    return e;
}

std::string human_text(std::string_view text) {
    std::string out = qf::text::escape_controls(text);
    // The mark's first character becomes its visible escape (0x40 is '@'), so the output no longer
    // starts with the mark.
    if (out.starts_with(kLineMark)) out.replace(0, 1, "\\u{40}");
    return out;
}

std::string Event::line() const {
    std::string out = std::string(kLineMark) + " stage=";
    out += stage;
    out += " level=";
    out += level_word(level);
    // A zero total drops both done and total; a zero of does the same for the byte pair.
    if (total != 0) out += fmt::format(" done={} total={}", done, total);
    if (of != 0) out += fmt::format(" bytes={} of={}", bytes, of);
    out += " :: ";
    // CR and LF never occur inside a multi-byte UTF-8 sequence, so a byte
    // scan replaces exactly those characters and leaves the rest unchanged.
    const std::size_t start = out.size();
    out += message;
    for (std::size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    return out;
}

}  // namespace qf::selfextract::progress
