/*
 * Folds the installer's progress events into the state an install screen shows, and turns phases,
 * sizes, clock times and plugin messages into words for the screen and the log. InstallView::apply
 * takes one event at a time and overwrites the view's fields, so events have to arrive in the
 * order they happened. The chips and titles are worked out afresh from the values passed in. apply
 * keeps plugin error lines in the form plugin_failure searches when an install ends with a failed
 * plugin. SavedLog owns the text of its lines, and the time zone behind clock_stamp is
 * process-wide state, read once.
 */
#include "qf/installer/driver/view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "qf/common/process.hpp"
#include "qf/common/text.hpp"
#include "qf/installer/asker.hpp"
#include "qf/installer/i18n.hpp"

namespace qf::installer::driver {

namespace progress = qf::core::install::progress;
using qf::core::install::InstallPhase;
using stages::Stage;

// Each event type changes only its own fields, so a value stays until a later event replaces it: a
// new phase leaves the byte counts alone, and a byte count leaves the status line alone. The
// caller passes the time because the speed is measured between two calls.
void InstallView::apply(const qf::core::install::InstallProgress& event, std::chrono::steady_clock::time_point now) {
    if (const auto* p = std::get_if<progress::PhaseStarted>(&event)) {
        // Without this the last words and the plugin name of the phase before would stay up under
        // the new stage.
        status.clear();
        phase = p->phase;
        plugin.clear();
        switch (p->phase) {
            case InstallPhase::SteamShutdown:
                stage = Stage::ClosingSteam;
                // No later phase resets this, so the view still knows at the end that Steam was
                // closed. The phase group keeps its value here.
                steam_closing = true;
                break;
            case InstallPhase::Preflight:
            case InstallPhase::PreInstallPlugins:
                stage = Stage::Preparing;
                phase_group = 1;
                break;
            case InstallPhase::Verify:
                stage = Stage::Verifying;
                phase_group = 2;
                break;
            case InstallPhase::Unpack:
            case InstallPhase::PostUnpackPlugins:
                stage = Stage::Unpacking;
                phase_group = 2;
                break;
            case InstallPhase::ProtonAcquire:
            case InstallPhase::PrefixSetup:
                stage = Stage::Prefix;
                phase_group = 3;
                break;
            case InstallPhase::Done:
                stage = Stage::Done;
                finished = true;
                break;
            // Takes the phases from PostPrefixSetupPlugins to PostAllPlugins, SteamIntegration and
            // SidecarWrite among them. A phase added to the enum without a case of its own lands
            // here too.
            default:
                stage = Stage::Scripts;
                phase_group = 4;
                break;
        }
    } else if (const auto* b = std::get_if<progress::ByteProgress>(&event)) {
        // One reading gives no speed yet, so the first only sets the starting point.
        if (!last_sample) {
            last_sample = {now, b->done};
        } else {
            const double dt = std::chrono::duration<double>(now - last_sample->first).count();
            // Shorter gaps leave last_sample where it is, so the interval grows until it reaches
            // half a second. With 52428800 bytes moved in 0.5 s the speed is 104857600 bytes a
            // second and the text reads 100 MB/s.
            if (dt >= 0.5) {
                // The counts are unsigned: a count that went down gives 0 here, where a plain
                // subtraction would wrap to a huge speed.
                const std::uint64_t moved = b->done > last_sample->second ? b->done - last_sample->second : 0;
                speed = static_cast<double>(moved) / dt;
                speed_text = fmt::format("{:.0f} {}", std::round(speed / 1048576.0), russian ? "МБ/с" : "MB/s");
                last_sample = {now, b->done};
            }
        }
        done = b->done;
        total = b->total;
    } else if (const auto* placed_event = std::get_if<progress::Placed>(&event)) {
        placed = true;
        placed_over = placed_event->over_before;
    } else if (const auto* started = std::get_if<progress::PluginStarted>(&event)) {
        plugin = started->plugin;
    } else if (const auto* s = std::get_if<progress::PluginStatus>(&event)) {
        // A plugin's lines come once it has exited.
        if (s->plugin == plugin) plugin.clear();
        status = plugin_line(s->plugin, s->text);
        if (s->level == "ok" || s->level == "warn") plugin_notes.emplace_back(s->level, s->text);
        if (s->level == "error") {
            auto& kept = plugin_errors[s->plugin];
            // Two error lines are kept for each plugin and the oldest goes first. plugin_failure
            // needs both: the newest may only repeat the failure message, and the one before it
            // then holds the reason.
            if (kept.size() == 2) kept.erase(kept.begin());
            kept.push_back(s->text);
        }
    } else if (const auto* w = std::get_if<progress::Warning>(&event)) {
        status = w->text;
    } else if (const auto* n = std::get_if<progress::Note>(&event)) {
        status = n->text;
    } else if (const auto* f = std::get_if<progress::Finished>(&event)) {
        finished = true;
        outcome = f->outcome;
    } else if (const auto* e = std::get_if<progress::Failed>(&event)) {
        // The first failure is kept, so one that follows from it cannot replace its message and
        // code.
        if (!error) {
            error = e->message;
            error_code = e->code;
        }
    }
}

// Without a plugin phase a chip's state comes from comparing the number of its Stage with the
// current one: 2 is passed, 1 current, 0 still to come. The Stage enumerators therefore have to
// stay in the order of the work.
std::vector<gui::StageChip> stage_chips(Stage current, std::string_view language, bool scripts, bool verify,
                                        bool steam_closing, std::optional<InstallPhase> plugins_at) {
    const auto catalog = i18n::Catalog::load(language);
    struct Entry {
        Stage stage;
        std::string_view key;
        InstallPhase first;  // the first phase of the chip's work
    };
    std::vector<Entry> entries;
    if (steam_closing) entries.push_back({Stage::ClosingSteam, "stage.closing-steam", InstallPhase::SteamShutdown});
    entries.push_back({Stage::Preparing, "stage.preparing", InstallPhase::Preflight});
    if (verify) entries.push_back({Stage::Verifying, "stage.verifying", InstallPhase::Verify});
    entries.push_back({Stage::Unpacking, "stage.unpacking", InstallPhase::Unpack});
    entries.push_back({Stage::Prefix, "stage.prefix", InstallPhase::ProtonAcquire});
    // A plugin running names its own chip ("Добавление в Steam" once stood
    // lit over a plugin that ran after the unpack).
    if (scripts || plugins_at) entries.push_back({Stage::Scripts, "stage.scripts", InstallPhase::PostUnpackPlugins});
    entries.push_back({Stage::Scripts, "stage.steam", InstallPhase::SteamIntegration});
    std::vector<gui::StageChip> chips;
    const std::size_t n = entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        gui::StageChip chip;
        chip.title = catalog.get(entries[i].key);
        const auto have = static_cast<int>(current), want = static_cast<int>(entries[i].stage);
        chip.state = have > want ? 2 : have < want ? 0 : 1;
        // With a plugin phase given, the order of phases decides instead and only the plugin chip
        // is lit. For PostUnpackPlugins, number 5, the chips starting at Preflight, Verify and
        // Unpack (1, 3, 4) read as passed and those starting at ProtonAcquire and SteamIntegration
        // (6, 9) as still to come.
        if (plugins_at) {
            const bool own = entries[i].key == "stage.scripts";
            chip.state = own ? 1 : static_cast<int>(entries[i].first) < static_cast<int>(*plugins_at) ? 2 : 0;
        }
        // The position counts only the chips in the list: with no Steam-closing chip, with verify
        // and with a plugin running there are six, and the plugin chip is step 5 of 6.
        if (chip.state == 1) chip.step_text = fmt::format("{} {} {}", i + 1, catalog.get("stage.of"), n);
        chips.push_back(std::move(chip));
    }
    return chips;
}

// Looked up by the phase's number, so the table must follow the order of InstallPhase. A value
// past its end gives a question mark, not a read out of bounds.
std::string_view phase_name(InstallPhase phase) {
    static constexpr std::string_view kNames[] = {
        "SteamShutdown", "Preflight",        "PreInstallPlugins",           "Verify",       "Unpack",
        "PostUnpackPlugins", "ProtonAcquire", "PrefixSetup",                 "PostPrefixSetupPlugins",
        "SteamIntegration",  "PostSteamIntegrationPlugins", "SidecarWrite", "PostAllPlugins", "Done"};
    const auto i = static_cast<std::size_t>(phase);
    return i < std::size(kNames) ? kNames[i] : std::string_view("?");
}

// Both tables here are indexed like the one in phase_name. A phase inserted into the enum needs an
// entry at the same place in all three, or the titles after it shift by one.
std::string_view phase_title(InstallPhase phase, bool russian) {
    if (!russian) {
        // In words, as the Russian log has them (the log once read the
        // phases' code names).
        static constexpr std::string_view kWords[] = {"Closing Steam",
                                                      "Preparing",
                                                      "Plugins before the install",
                                                      "Checking the archives",
                                                      "Unpacking",
                                                      "Plugins after the unpack",
                                                      "Proton",
                                                      "Prefix",
                                                      "Plugins after the prefix set-up",
                                                      "Adding to Steam",
                                                      "Plugins after adding to Steam",
                                                      "Writing the install's data",
                                                      "Plugins at the end of the install",
                                                      "Done"};
        const auto i = static_cast<std::size_t>(phase);
        return i < std::size(kWords) ? kWords[i] : std::string_view("?");
    }
    static constexpr std::string_view kTitles[] = {"Закрытие Steam",
                                                   "Подготовка",
                                                   "Плагины перед установкой",
                                                   "Проверка архивов",
                                                   "Распаковка",
                                                   "Плагины после распаковки",
                                                   "Proton",
                                                   "Префикс",
                                                   "Плагины после настройки префикса",
                                                   "Добавление в Steam",
                                                   "Плагины после добавления в Steam",
                                                   "Запись данных установки",
                                                   "Плагины в конце установки",
                                                   "Готово"};
    const auto i = static_cast<std::size_t>(phase);
    return i < std::size(kTitles) ? kTitles[i] : std::string_view("?");
}

// Changes the unit of the first size only and keeps its number: "3.5 GB free" becomes "3.5 ГБ
// free". In "5 MB/s" the slash after the unit rules out a match.
std::string russian_units(std::string text) {
    // "<digits>[.<digit>] <unit>" with the unit whole: followed by the end,
    // a space or a comma.
    static constexpr std::pair<std::string_view, std::string_view> kUnits[] = {
        {"KB", "КБ"}, {"MB", "МБ"}, {"GB", "ГБ"}, {"TB", "ТБ"}, {"B", "Б"}};
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (!digit(text[i]) || text[i + 1] != ' ') continue;
        // The loop condition keeps this no greater than the text's length, where compare sees an
        // empty rest and does not throw.
        const std::size_t at = i + 2;
        for (const auto& [en, ru] : kUnits) {
            if (text.compare(at, en.size(), en) != 0) continue;
            const std::size_t end = at + en.size();
            if (end < text.size() && text[end] != ' ' && text[end] != ',') continue;
            text.replace(at, en.size(), ru);
            return text;
        }
    }
    return text;
}

// Rewrites the first size in place and returns whether it did. A size in KB or more goes back to
// bytes and is worded anew by fine_size_text, so "1.5 GB" passes through 1610612736 bytes.
bool to_window_units(std::string& text, bool russian) {
    static constexpr struct {
        std::string_view en, ru;
        double factor;
    } kUnits[] = {{"KB", "КБ", 1024.0},
                  {"MB", "МБ", 1048576.0},
                  {"GB", "ГБ", 1073741824.0},
                  {"TB", "ТБ", 1099511627776.0},
                  {"B", "Б", 1.0}};
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A size is "<digit> <unit>": only the spaces are looked at, and a note
    // without one is left untouched (no copy, no allocation).
    for (std::size_t i = text.find(' ', 1); i != std::string::npos && i + 1 < text.size(); i = text.find(' ', i + 1)) {
        if (!digit(text[i - 1])) continue;
        const std::size_t at = i + 1;
        for (const auto& u : kUnits) {
            if (text.compare(at, u.en.size(), u.en) != 0) continue;
            const std::size_t end = at + u.en.size();
            if (end < text.size() && text[end] != ' ' && text[end] != ',') continue;
            std::size_t from = i;
            while (from > 0 && (digit(text[from - 1]) || text[from - 1] == '.')) --from;
            // Plain bytes keep their digits and only the unit is swapped, which leaves nothing to
            // do in English.
            if (u.factor == 1.0) {
                if (!russian) return false;
                text.replace(at, u.en.size(), u.ru);
                return true;
            }
            double value = 0;
            const auto [stop, ec] = std::from_chars(text.data() + from, text.data() + i, value);
            // The number must be read right up to the space. "1.2.3 GB" stops at the second dot,
            // and the text then stays as it came.
            if (ec != std::errc() || stop != text.data() + i) return false;
            const auto bytes = static_cast<std::uint64_t>(std::llround(value * u.factor));
            text.replace(from, end - from, asker::fine_size_text(bytes, russian));
            return true;
        }
    }
    return false;
}

std::string window_units(std::string text, bool russian) {
    to_window_units(text, russian);
    return text;
}

// Reads a sign, two digits of hours and two of minutes as seconds: "+0530" gives 5 * 3600 + 30 *
// 60 = 19800 and "-0330" gives -12600. A text of any other length than five gives nothing.
std::optional<std::int64_t> parse_offset(std::string_view text) {
    if (text.size() != 5) return std::nullopt;
    auto number = [](std::string_view two) -> std::optional<std::int64_t> {
        // a sign followed by one digit is read too
        bool negative = false;
        if (two[0] == '+' || two[0] == '-') {
            negative = two[0] == '-';
            two.remove_prefix(1);
        }
        if (two.empty()) return std::nullopt;
        std::int64_t v = 0;
        for (char c : two) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return negative ? -v : v;
    };
    const auto hours = number(text.substr(1, 2));
    const auto minutes = number(text.substr(3, 2));
    if (!hours || !minutes) return std::nullopt;
    const std::int64_t offset = *hours * 3600 + *minutes * 60;
    return text[0] == '-' ? -offset : offset;
}

// Stores stamp, space and text in a block and keeps only a view of them. The blocks are held by
// pointer, so the views stay valid while blocks_ grows, until clear frees the blocks.
void SavedLog::push_back(std::string_view stamp, std::string_view text) {
    const std::size_t n = stamp.size() + 1 + text.size();
    char* at = nullptr;
    if (n > kBlock) {
        // A line longer than a block gets one of its own, kept before the
        // newest block so that block stays open for the lines after it.
        auto own = std::make_unique_for_overwrite<char[]>(n);
        at = own.get();
        blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    } else {
        // A line is not split over two blocks: if the rest of the open block is too short, it is
        // left unused.
        if (kBlock - used_ < n) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            used_ = 0;
        }
        at = blocks_.back().get() + used_;
        used_ += n;
    }
    std::copy(stamp.begin(), stamp.end(), at);
    at[stamp.size()] = ' ';
    std::copy(text.begin(), text.end(), at + stamp.size() + 1);
    lines_.emplace_back(at, n);
}

void SavedLog::clear() {
    lines_.clear();
    blocks_.clear();
    // A full count makes the next line start a block, because a line takes at least one byte, its
    // space.
    used_ = kBlock;
}

// Returns copies, oldest first, which outlive a later clear. Asking for more lines than there are
// gives them all.
std::vector<std::string> SavedLog::last(std::size_t n) const {
    n = std::min(n, lines_.size());
    std::vector<std::string> out;
    out.reserve(n);
    for (auto it = lines_.end() - static_cast<std::ptrdiff_t>(n); it != lines_.end(); ++it) out.emplace_back(*it);
    return out;
}

// The remainder keeps its sign in C++, so a time before midnight UTC has to be lifted by a day:
// 3600 with an offset of -7200 gives -3600, then 82800, shown as 23:00:00.
std::string clock_stamp_at(std::int64_t epoch_seconds, std::optional<std::int64_t> offset, bool local) {
    std::int64_t t = (epoch_seconds < 0 ? 0 : epoch_seconds) + offset.value_or(0);
    t %= 86400;
    if (t < 0) t += 86400;
    std::string out = fmt::format("{:02}:{:02}:{:02}", t / 3600, (t / 60) % 60, t % 60);
    if (!local) out += " UTC";
    return out;
}

namespace {

std::optional<std::string> date_output() {
    qf::process::Command cmd;
    cmd.program = "date";
    cmd.args = {"+%z"};
    auto out = qf::process::run(cmd);
    if (!out) return std::nullopt;
    return out->out;
}

}  // namespace

// The zone is read at the first call and kept for the life of the process. call_once makes other
// threads wait for that reading instead of starting their own.
std::string clock_stamp() {
    static std::once_flag once;
    static std::optional<std::int64_t> offset;
    static bool local = false;
    std::call_once(once, [] {
        if (auto text = date_output(); text && qf::text::is_utf8(*text))
            offset = parse_offset(qf::text::trim(*text));
        if (auto text = date_output()) local = qf::text::trim(qf::text::from_utf8_lossy(*text)).size() == 5;
    });
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return clock_stamp_at(std::chrono::duration_cast<std::chrono::seconds>(now).count(), offset, local);
}

// A text that already opens with the plugin's name and a colon is returned unchanged, so "mods:
// done" does not become "mods: mods: done".
std::string plugin_line(std::string_view plugin, std::string_view text) {
    if (!plugin.empty() && text.starts_with(plugin) && text.substr(plugin.size()).starts_with(":")) return std::string(text);
    std::string out;
    out.reserve(plugin.size() + 2 + text.size());
    out.append(plugin).append(": ").append(text);
    return out;
}

// Splits "plugin mods failed: exit code 1" at the first " failed: " into the name "mods" and the
// end "exit code 1". A message of another form, or one with an empty name, gives nothing.
std::optional<PluginFailure> plugin_failure(std::string_view message,
                                            const std::map<std::string, std::vector<std::string>>& plugin_errors) {
    constexpr std::string_view kStart = "plugin ", kFailed = " failed: ";
    if (!message.starts_with(kStart)) return std::nullopt;
    const auto at = message.find(kFailed, kStart.size());
    if (at == std::string_view::npos || at == kStart.size()) return std::nullopt;
    PluginFailure f;
    f.plugin = std::string(message.substr(kStart.size(), at - kStart.size()));
    f.why = std::string(message.substr(at + kFailed.size()));
    // The runner ends a failed run with an error line of its own, the end
    // it saw: the plugin's own reason is the last other one.
    if (const auto it = plugin_errors.find(f.plugin); it != plugin_errors.end()) {
        // With the lines "no space left" and "exit code 1" the newer one equals why and is passed
        // over, so the reason is "no space left". If each line equals why, no reason is set.
        for (auto line = it->second.rbegin(); line != it->second.rend(); ++line) {
            if (*line == f.why) continue;
            f.reason = *line;
            break;
        }
    }
    return f;
}

}  // namespace qf::installer::driver
