/*
 * Sends log records to standard streams or a file, and to in-memory captures. A filter parsed from
 * text holds a threshold per target, which callers query through `enabled`; the write function
 * itself does not consult it. Each target gets its own spdlog logger, made on first use, and all
 * of them share one distributing sink, so replacing its outputs reaches existing loggers too. One
 * mutex guards the filter, the loggers and the list of captures, while each capture has its own
 * for its records.
 */
#include "qf/common/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "qf/common/text.hpp"

namespace qf::log {

// Held by shared pointer from both the CaptureSink and the global list, so a write already under
// way can still append after the CaptureSink is destroyed.
struct CaptureSink::State {
    mutable std::mutex mu;
    std::vector<Record> records;
};

namespace {

struct Directive {
    std::string target;  // empty: applies to every target
    Level level = Level::Off;
};
using Filter = std::vector<Directive>;

std::optional<Level> parse_level(std::string_view s) {
    static constexpr std::pair<std::string_view, Level> kNames[] = {
        {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
        {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off},
    };
    const std::string lower = text::ascii_lower(s);
    for (const auto& [name, level] : kNames)
        if (lower == name) return level;
    return std::nullopt;
}

// Parses a comma-separated list such as "warn,net=debug": a bare level sets the threshold for
// every target, and target=level sets one for that target and those below it. A bare word that is
// no level, or a target with nothing after "=", means Trace. An unknown level after "=", a missing
// target or a second "=" rejects the whole text. Empty items are skipped, so empty text gives an
// empty filter.
std::optional<Filter> parse_filter(std::string_view spec) {
    Filter filter;
    for (std::string_view part : text::split(spec, ',')) {
        part = text::trim(part);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part)) filter.push_back({"", *level});
            else filter.push_back({std::string(part), Level::Trace});
            continue;
        }
        const std::string_view target = text::trim(part.substr(0, eq));
        const std::string_view value = text::trim(part.substr(eq + 1));
        if (target.empty() || value.find('=') != std::string_view::npos) return std::nullopt;
        if (value.empty()) {
            filter.push_back({std::string(target), Level::Trace});
            continue;
        }
        const auto level = parse_level(value);
        if (!level) return std::nullopt;
        filter.push_back({std::string(target), *level});
    }
    return filter;
}

// A prefix matches only at a "::" boundary: "net" covers "net" and "net::tcp" but not "network".
// The empty prefix covers everything.
bool matches(std::string_view prefix, std::string_view target) {
    if (!target.starts_with(prefix)) return false;
    const std::string_view rest = target.substr(prefix.size());
    return prefix.empty() || rest.empty() || rest.starts_with("::");
}

// The threshold for a target: the longest matching directive, the later of
// two equally long ones.
Level threshold(const Filter& filter, std::string_view target) {
    // Stays Off when no directive matches, so an empty filter silences every target.
    Level level = Level::Off;
    std::size_t best = 0;
    bool found = false;
    for (const Directive& d : filter) {
        // With "info,net=warn,net::tcp=debug", the target net::tcp::rx gets Debug, net::udp gets
        // Warn and disk gets Info. Using >= and not > is what lets the later of two equal
        // directives win.
        if (matches(d.target, target) && (!found || d.target.size() >= best)) {
            level = d.level;
            best = d.target.size();
            found = true;
        }
    }
    return level;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
        case Level::Off: return spdlog::level::off;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::Trace;
        case spdlog::level::debug: return Level::Debug;
        case spdlog::level::info: return Level::Info;
        case spdlog::level::warn: return Level::Warn;
        // Also takes in spdlog's critical and off, which have no counterpart that a record here is
        // written with.
        default: return Level::Error;
    }
}

// %* in the pattern: the upper-case level name.
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(from_spdlog(msg.level));
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog copies custom flags through this when a pattern formatter is cloned.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// Writes each formatted record with one write(2), so nothing waits in a buffer.
class FdSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // With `owned` set, the sink closes the descriptor when destroyed. Standard streams are passed
    // with false so that they stay open for the rest of the process.
    FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {
        auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        // The flag has to be registered before set_pattern, which compiles the pattern and looks
        // up custom flags at that moment. Times are in UTC, matching the literal Z.
        f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
        set_formatter_(std::move(f));
    }
    ~FdSink() override {
        if (owned_) ::close(fd_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // A record is one line: the texts a message carries (names, paths,
        // plugin and package lines) cannot start lines of their own on the
        // terminal or in the file, nor send it escape sequences.
        const std::string shown = text::escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
        spdlog::details::log_msg one_line = msg;
        // The payload only points at `shown`, which must therefore outlive the format call.
        one_line.payload = spdlog::string_view_t(shown.data(), shown.size());
        spdlog::memory_buf_t buf;
        formatter_->format(one_line, buf);
        const char* p = buf.data();
        std::size_t left = buf.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            // Gives up on the rest of the record: the log has nowhere to report its own failure.
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Nothing to do, as sink_it_ hands each record straight to the descriptor.
    void flush_() override {}

private:
    int fd_;
    bool owned_;
};

struct State {
    std::mutex mu;
    // The default filter must parse, since the result is used without a check.
    Filter filter = *parse_filter(kDefaultFilter);
    // Has no sinks until init sets them; before that, records reach only the captures.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::vector<std::shared_ptr<CaptureSink::State>> captures;
};

// Never destroyed: records may still be written while statics go away.
State& state() {
    static State* s = new State;
    return *s;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::Off: return "OFF";
    }
    return "OFF";
}

// Parses before taking the lock and swaps only a valid result in, so rejected text leaves the
// current filter in force.
bool set_filter(std::string_view spec) {
    auto filter = parse_filter(spec);
    if (!filter) return false;
    State& s = state();
    std::lock_guard lock(s.mu);
    s.filter = std::move(*filter);
    return true;
}

bool enabled(std::string_view target, Level level) {
    if (level == Level::Off) return false;
    State& s = state();
    std::lock_guard lock(s.mu);
    const Level limit = threshold(s.filter, target);
    // Off is tested apart from the comparison, so a target switched off stays silent wherever Off
    // stands in the enum's order.
    return limit != Level::Off && level >= limit;
}

// Chooses the filter and the outputs. An environment value that is unset, blank or unparsable
// falls back to the default filter. True means the log file was opened; false covers both a failed
// open and no file asked for.
bool init(std::optional<std::filesystem::path> log_file) {
    const char* env = std::getenv(kEnvVar);
    if (!env || text::trim(env).empty() || !set_filter(env)) set_filter(kDefaultFilter);

    std::vector<spdlog::sink_ptr> sinks;
    bool opened = false;
    if (log_file) {
        // O_APPEND puts each write at the current end of the file, so processes sharing the log do
        // not overwrite one another.
        const int fd = ::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            opened = true;
            sinks.push_back(std::make_shared<FdSink>(fd, true));
            sinks.push_back(std::make_shared<FdSink>(STDERR_FILENO, false));
        } else {
            // The file could not be opened: records go to standard output instead, and the false
            // result tells the caller.
            sinks.push_back(std::make_shared<FdSink>(STDOUT_FILENO, false));
        }
    } else {
        sinks.push_back(std::make_shared<FdSink>(STDERR_FILENO, false));
    }
    state().outputs->set_sinks(std::move(sinks));
    return opened;
}

namespace detail {

// Looks up the logger and copies the capture list under the lock, then writes without it, so slow
// output does not hold up threads checking the filter.
void write(std::string_view target, Level level, std::string message) {
    State& s = state();
    std::shared_ptr<spdlog::logger> logger;
    std::vector<std::shared_ptr<CaptureSink::State>> captures;
    {
        std::lock_guard lock(s.mu);
        auto it = s.loggers.find(target);
        if (it == s.loggers.end()) {
            auto made = std::make_shared<spdlog::logger>(std::string(target), s.outputs);
            // A new spdlog logger drops anything below info by default; filtering is this module's
            // job, so the logger must let everything through.
            made->set_level(spdlog::level::trace);
            it = s.loggers.emplace(std::string(target), std::move(made)).first;
        }
        logger = it->second;
        captures = s.captures;
    }
    // Passed as a ready string and not as a format, so braces in the message are printed as they
    // are.
    logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    for (const auto& c : captures) {
        std::lock_guard lock(c->mu);
        // Captures get the raw message, without the escaping that FdSink applies to control
        // characters.
        c->records.push_back(Record{level, std::string(target), message});
    }
}

}  // namespace detail

CaptureSink::CaptureSink() : state_(std::make_shared<State>()) {
    auto& s = log::state();
    std::lock_guard lock(s.mu);
    s.captures.push_back(state_);
}

CaptureSink::~CaptureSink() {
    auto& s = log::state();
    std::lock_guard lock(s.mu);
    // Compares pointers, so only this sink's entry goes and other captures carry on.
    std::erase(s.captures, state_);
}

std::vector<Record> CaptureSink::records() const {
    std::lock_guard lock(state_->mu);
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // logging.
    return state_->records;
}

bool CaptureSink::contains(std::string_view target, Level level,
                           std::string_view substring) const {
    std::lock_guard lock(state_->mu);
    return std::any_of(state_->records.begin(), state_->records.end(), [&](const Record& r) {
        return r.target == target && r.level == level &&
               r.message.find(substring) != std::string::npos;
    });
}

}  // namespace qf::log
