/*
 * Loads the notes for a language from text with one note per line, its fields split by bars.
 * load() tries the folder named by QF_NOTES_DIR first and the carried texts second, each in the
 * asked language and then in English. A source counts only if parse() gets at least one note from
 * it; when none does, the list is empty and no error is raised.
 */
#include "qf/installer/notes.hpp"

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/installer/content.hpp"

namespace qf::installer::notes {

namespace {

constexpr std::string_view kTarget = "qf_installer::notes";
constexpr std::string_view kEnglish = "notes.en.txt";

// Text without a single valid note is treated like missing text, so load() can move on to its next
// source.
std::optional<std::vector<NoteSpec>> usable(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    auto notes = parse(*text);
    if (notes.empty()) return std::nullopt;
    return notes;
}

}  // namespace

std::optional<NoteSpec> parse_line(std::string_view line) {
    std::vector<std::string_view> parts;
    std::string_view rest = line;
    // At most four bars split the line, so the fifth field keeps any further ones:
    // "warn|T|x|open|a|b" gives the target "a|b".
    while (parts.size() < 4) {
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) break;
        parts.push_back(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
    }
    parts.push_back(rest);
    for (auto& p : parts) p = qf::text::trim(p);

    // A title is the one thing a note must have; a line without it is dropped.
    if (parts.size() < 2 || parts[1].empty()) return std::nullopt;
    NoteSpec note;
    // Any tone other than "error" or "warn", an empty one included, becomes "ok".
    note.tone = parts[0] == "error" || parts[0] == "warn" ? std::string(parts[0]) : std::string("ok");
    note.title = std::string(parts[1]);
    if (parts.size() > 2) note.text = std::string(parts[2]);
    // Action and target are set together or not at all: with either one empty, the note stays
    // without both.
    if (parts.size() > 4 && !parts[3].empty() && !parts[4].empty()) {
        note.action = std::string(parts[3]);
        note.target = std::string(parts[4]);
    }
    return note;
}

std::vector<NoteSpec> parse(std::string_view text) {
    std::vector<NoteSpec> notes;
    for (auto line : content::content_lines(text))
        if (auto note = parse_line(line)) notes.push_back(std::move(*note));
    return notes;
}

std::vector<NoteSpec> load(std::string_view code) {
    if (auto dir = content::env_folder("QF_NOTES_DIR")) {
        std::optional<std::string> text;
        if (auto own = content::language_file("notes.", code, ".txt")) text = content::read_utf8(*dir / *own);
        // English replaces a file that couldn't be read, not one that was read but holds no notes;
        // that case goes on to the carried texts.
        if (!text) text = content::read_utf8(*dir / kEnglish);
        if (auto notes = usable(std::move(text))) {
            qf::log::info(kTarget, "notes: {} carried or explicit", notes->size());
            return std::move(*notes);
        }
    }
    auto carried = content::carried_text(fmt::format("notes.{}.txt", code));
    if (!carried) carried = content::carried_text(kEnglish);
    if (auto notes = usable(std::move(carried))) {
        qf::log::info(kTarget, "notes: {} carried or explicit", notes->size());
        return std::move(*notes);
    }
    return {};
}

}  // namespace qf::installer::notes
