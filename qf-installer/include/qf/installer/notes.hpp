#pragma once

// Notes a package adds to the finish screen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::installer::notes {

struct NoteSpec {
    std::string tone;  // "error", "warn" or "ok"
    std::string title;
    std::string text;
    std::string action;  // with a target only
    std::string target;  // with an action only

    friend bool operator==(const NoteSpec&, const NoteSpec&) = default;
};

// "tone | title | text | action | target" from one trimmed, non-comment line;
// the target is the rest of the line.
std::optional<NoteSpec> parse_line(std::string_view line);
std::vector<NoteSpec> parse(std::string_view text);

// "notes.<code>.txt" (else "notes.en.txt") from $QF_NOTES_DIR, then from
// the package; never from other folders.
std::vector<NoteSpec> load(std::string_view code);

}  // namespace qf::installer::notes
