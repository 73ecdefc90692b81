#pragma once

// The wizard's own record of a running install, fed every progress event on
// the interface thread, and the stage chips and clock stamps of the install
// screens.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/core/install.hpp"
#include "qf/installer/gui/window_state.hpp"
#include "qf/installer/stages.hpp"

namespace qf::installer::driver {

// Every line an install logged, as the saved log will hold it ("<stamp>
// <text>"). Lines are packed into fixed blocks that never move, so a flood
// of lines costs no allocation per line and no growing copy of what is
// already held.
class SavedLog {
public:
    void push_back(std::string_view stamp, std::string_view text);
    void clear();
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    std::string_view operator[](std::size_t i) const { return lines_[i]; }
    std::string back() const { return std::string(lines_.back()); }
    // The newest `n` lines (all when fewer), oldest first.
    std::vector<std::string> last(std::size_t n) const;
    std::vector<std::string> all() const { return last(lines_.size()); }

    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlock;  // of the newest block
    std::deque<std::string_view> lines_;
};

struct InstallView {
    std::string status;
    std::string error_code;
    std::vector<std::pair<std::string, std::string>> plugin_notes;  // (level, text)
    // Each plugin's last two lines of the error level, by plugin id (the
    // runner ends a failed run with a line of its own).
    std::map<std::string, std::vector<std::string>> plugin_errors;
    std::string speed_text;
    std::optional<std::string> error;
    std::optional<qf::core::install::InstallOutcome> outcome;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> last_sample;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double speed = 0;
    std::int32_t phase_group = 0;
    bool steam_closing = false;
    // The modules' files are at their places; `placed_over`: over what the
    // folder held before the run, which a stop can no longer give back.
    bool placed = false;
    bool placed_over = false;
    bool stopped = false;
    bool finished = false;
    bool russian = true;
    stages::Stage stage = stages::Stage::Preparing;
    std::optional<qf::core::install::InstallPhase> phase;  // the newest phase started
    // The plugin whose process runs now (its lines come once it exits),
    // empty when none does.
    std::string plugin;
    // While a plugin runs: the phase it runs in; none otherwise.
    std::optional<qf::core::install::InstallPhase> plugins_at() const {
        return plugin.empty() ? std::nullopt : phase;
    }

    bool ended() const { return finished || stopped || error.has_value(); }

    // Applies one event, taking `now` as the moment it arrived.
    void apply(const qf::core::install::InstallProgress& event, std::chrono::steady_clock::time_point now);
};

// The stage chips of the install screens. While a plugin runs
// (`plugins_at` its phase) the scripts chip is the lit one, whatever the
// stage: the chips of the work before that phase are done, the others to
// come.
std::vector<gui::StageChip> stage_chips(stages::Stage current, std::string_view language, bool scripts, bool verify,
                                        bool steam_closing,
                                        std::optional<qf::core::install::InstallPhase> plugins_at = std::nullopt);

// The name of a phase as the live log shows it ("SteamShutdown", ...).
std::string_view phase_name(qf::core::install::InstallPhase phase);
// The same in the log's language: the Russian log names its phases in
// Russian ("Плагины после распаковки"), the English one as above.
std::string_view phase_title(qf::core::install::InstallPhase phase, bool russian);

// A pipeline text for the Russian log: the size the pipeline's notes name
// (in English units, "10.0 KB") in Russian units ("10.0 КБ"). Only the
// first size is taken, the one the pipeline itself wrote: what follows it
// (a file's name) is the package's and stays as it is.
std::string russian_units(std::string text);

// A pipeline note for the log, its size in the window's own measure: the
// first size the note names (the pipeline's, 1024-based: "1.9 MB" for a
// 2,000,000-byte file) as every screen writes sizes (decimal: "2 MB"), in
// the log's language; a size in bytes keeps its figure. What follows it is
// the package's and stays as it is.
std::string window_units(std::string text, bool russian);
// The same in place: whether the note named a size it rewrote. A note that
// names none is not touched.
bool to_window_units(std::string& text, bool russian);

// A plugin's line as the log shows it: behind the plugin's id, unless the
// plugin already begins its line with it.
std::string plugin_line(std::string_view plugin, std::string_view text);

// The reason a failed plugin stopped the install, in the window's language:
// its own last error line, else what its run ended with. `message` is the
// install's failure text ("plugin <id> failed: <why>"); none when it names
// no plugin.
struct PluginFailure {
    std::string plugin;
    std::string why;      // the run's end as the message gives it
    std::string reason;   // the plugin's own last error line, when it gave one
};
std::optional<PluginFailure> plugin_failure(std::string_view message,
                                            const std::map<std::string, std::vector<std::string>>& plugin_errors);

// "HH:MM:SS" of the wall-clock time with the local offset; " UTC" after it
// when the local offset could not be read.
std::string clock_stamp();
// The same for given epoch seconds, offset and flag.
std::string clock_stamp_at(std::int64_t epoch_seconds, std::optional<std::int64_t> offset, bool local);
// The local offset from the text "date +%z" printed (trimmed, five bytes).
std::optional<std::int64_t> parse_offset(std::string_view text);

}  // namespace qf::installer::driver
