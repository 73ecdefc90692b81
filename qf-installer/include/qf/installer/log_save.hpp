#pragma once

// Saving the install log where the user finds it without a file browser:
// next to the package, else on the desktop, else in the home folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/installer/summary.hpp"

namespace qf::installer::log_save {

// What the saved file says besides the log lines, and where it may go.
struct LogSave {
    std::string game_title;          // the window's `game-title`
    std::string browse_destination;  // the window's `browse-destination`
    std::vector<summary::ModuleSummary> modules;
    std::optional<std::filesystem::path> package_dir;  // the folder of the package head file
    std::optional<std::filesystem::path> home;         // $HOME, when set
    std::int64_t unix_seconds = 0;                     // when the save starts

    // The given texts plus the package summary's modules, $HOME and the wall
    // clock now (0 before 1970).
    static LogSave now(std::string game_title, std::string browse_destination,
                       std::optional<std::filesystem::path> package_dir);
};

// The title with every character that is neither alphabetic nor numeric
// replaced by '-', then '-' stripped from both ends ("Night-Ride: Two" gives
// "Night-Ride--Two").
std::string slug(std::string_view title);

// "quenfax-<slug>-<seconds>.log"
std::string file_name(std::string_view title, std::int64_t unix_seconds);

// The header lines, an empty line, then every log line, each ended by "\n".
std::string content(const LogSave& save, const std::vector<std::string>& lines);

// The folders tried, in order: the package's, HOME/Desktop, HOME/Рабочий стол, HOME.
std::vector<std::filesystem::path> folders(const LogSave& save);

// Writes the log into the first existing folder that takes it (a new file
// renamed into place, so nothing is written through a link planted under
// the name). The written path, else the last failure, else NotFound
// "nowhere to write the log" when no folder exists. Logs nothing.
qf::IoResult<std::filesystem::path> write_log(const LogSave& save, const std::vector<std::string>& lines);

// The save buttons: writes the log, logs "save-log: " with the path (info)
// or the error (warn), and returns the text for `finish-log-path`.
std::string save_log(const LogSave& save, const std::vector<std::string>& lines);

}  // namespace qf::installer::log_save
