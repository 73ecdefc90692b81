#pragma once

// Logging by target ("qf_core::install", "qf_source::fetched", ...).
//
// The filter is a comma-separated list of `target=level` directives; a bare
// level sets the default for every target and a bare target enables it fully.
// The longest directive whose target is a whole-segment prefix of the record's
// target decides; a target that matches no directive logs nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qf::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

inline constexpr std::string_view kDefaultFilter = "qf_installer=info,qf_core=info,qf_source=info";
inline constexpr const char* kEnvVar = "QF_LOG";

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF".
std::string_view level_name(Level level);

// Replaces the filter; false (keeping the old one) when spec does not parse.
bool set_filter(std::string_view spec);

bool enabled(std::string_view target, Level level);

// Reads the filter from QF_LOG (the default when unset, empty or unparsable) and sends
// records to log_file (appended, created when missing) and to stderr. When the
// file cannot be opened records go to stdout; with no file, to stderr only.
// Returns whether the file was opened.
bool init(std::optional<std::filesystem::path> log_file);

namespace detail {
void write(std::string_view target, Level level, std::string message);
}

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!enabled(target, level)) return;
    detail::write(target, level, fmt::format(f, std::forward<A>(a)...));
}

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    log(Level::Trace, target, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    log(Level::Debug, target, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    log(Level::Info, target, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    log(Level::Warn, target, f, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    log(Level::Error, target, f, std::forward<A>(a)...);
}

struct Record {
    Level level = Level::Info;
    std::string target;
    std::string message;
};

// While alive, receives a copy of every record that passes the filter.
class CaptureSink {
public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Record> records() const;
    bool contains(std::string_view target, Level level, std::string_view substring) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qf::log
