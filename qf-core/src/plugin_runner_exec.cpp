// Running one plugin as a child process.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/process.hpp"
#include "qf/common/text.hpp"
#include "qf/core/plugin_runner.hpp"

namespace qf::core::plugin_runner {

namespace fs = std::filesystem;

namespace {

// Splits on blanks and drops empty pieces. The views point into s, so the text behind it must
// outlive them. A newline does not count as a blank; the caller has already cut the line there.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r')) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Compares whole path parts, so "/a/bc" is not within "/a/b" although the text begins alike. No
// links are resolved here; the caller passes resolved paths.
bool within(const fs::path& base, const fs::path& p) {
    auto b = base.begin(), q = p.begin();
    for (; b != base.end(); ++b, ++q) {
        if (b->empty()) continue;  // a trailing separator
        if (q == p.end() || *b != *q) return false;
    }
    return true;
}

// "-S" makes sudo read the password from standard input, and "-v" just renews its cached
// credentials without running a command. True means sudo accepted the password.
bool sudo_with_password(const std::string& password) {
    qf::process::Command cmd{"sudo", {"-S", "-p", "", "-v"}, {}, std::nullopt, false};
    auto child = qf::process::Child::spawn(cmd, true, true, true);
    if (!child) return false;
    const std::string line = password + "\n";
    std::size_t done = 0;
    // A write may take less than was asked, so it goes on from the bytes already written.
    while (done < line.size()) {
        const ssize_t n = ::write(child->stdin_fd(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a failed write is ignored
        done += static_cast<std::size_t>(n);
    }
    // Closing the input gives sudo an end of file, so after a wrong password it does not wait for
    // another try. The output is then drained before the wait, so that a full pipe cannot hold it
    // up.
    child->close_stdin();
    (void)qf::process::drain(*child, [](qf::process::Stream, std::string_view) -> qf::IoResult<void> { return {}; });
    auto status = child->wait();
    return status && status->success();
}

// A line without a known tag is kept whole as Info, so plain output is shown too; blank lines are
// dropped.
void add_line(std::vector<ProgressLine>& lines, std::string_view line) {
    if (auto p = parse_progress_line(line)) {
        lines.push_back(std::move(*p));
        return;
    }
    const std::string_view t = qf::text::trim(line);
    if (!t.empty()) lines.push_back(ProgressLine{std::string(t), LineLevel::Info});
}

}  // namespace

std::string_view word(LineLevel level) {
    switch (level) {
        case LineLevel::Info: return "info";
        case LineLevel::Warn: return "warn";
        case LineLevel::Error: return "error";
        case LineLevel::Ok: return "ok";
    }
    return "info";
}

// Reads "[tag] message": "[WARNING] low space" gives Warn and "low space". An unknown tag, as in
// "[12:30] start", gives nullopt, and add_line then keeps the full text.
std::optional<ProgressLine> parse_progress_line(std::string_view line) {
    const std::string_view t = qf::text::trim(line);
    if (!t.starts_with('[')) return std::nullopt;
    const std::size_t close = t.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string tag = qf::text::to_lower(t.substr(1, close - 1));
    const std::string message(qf::text::trim(t.substr(close + 1)));
    LineLevel level;
    if (tag == "info") level = LineLevel::Info;
    else if (tag == "warn" || tag == "warning") level = LineLevel::Warn;
    else if (tag == "err" || tag == "error") level = LineLevel::Error;
    else if (tag == "ok" || tag == "success") level = LineLevel::Ok;
    else return std::nullopt;
    return ProgressLine{message, level};
}

// "-n" makes sudo fail instead of asking, so this tells whether it works without a password right
// now.
bool PluginRunner::check_sudo() {
    auto out = qf::process::run(qf::process::Command{"sudo", {"-n", "true"}, {}, std::nullopt, false});
    return out && out->status.success();
}

// Builds the argument list, program first and script last. For Auto the script's first line
// decides, and bash is the fallback whenever that line cannot be read or names no interpreter.
std::vector<std::string> PluginRunner::command_for(const fs::path& script, Interpreter interpreter) {
    const std::string path = script.native();
    switch (interpreter) {
        case Interpreter::Bash: return {"bash", path};
        case Interpreter::Python3: return {"python3", path};
        case Interpreter::Sh: return {"sh", path};
        case Interpreter::Direct: return {path};
        case Interpreter::Auto: break;
    }
    const int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"bash", path};
    char buf[256];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {"bash", path};
    // The buffer has no terminating zero, so its length must come from read.
    const std::string_view head(buf, static_cast<std::size_t>(n));
    if (!qf::text::is_utf8(head)) return {"bash", path};
    std::string_view first = head.substr(0, head.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    if (first.size() <= 1 || !first.starts_with("#!")) return {"bash", path};
    // The words after "#!" become separate arguments: "#!/usr/bin/env python3 -u" gives
    // "/usr/bin/env", "python3", "-u" and then the script. Linux itself would pass "python3 -u" as
    // a single argument.
    const auto parts = words(qf::text::trim(first.substr(2)));
    if (parts.empty()) return {"bash", path};
    std::vector<std::string> out(parts.begin(), parts.end());
    out.push_back(path);
    return out;
}

// Runs the plugin to its end and gathers its output. A nonzero exit is still a value in PluginRun;
// the error result is for failures to start, read or wait.
std::expected<PluginRun, CoreError> PluginRunner::execute(const fs::path& dir, std::string_view entrypoint,
                                                          Interpreter interpreter, const EnvMap& env,
                                                          bool require_sudo,
                                                          const std::optional<std::string>& sudo_password) {
    // Missing sudo rights are a skip, not a failure: exit code 0 with one warning line lets
    // run_phase go on, even for a required plugin.
    if (require_sudo && !check_sudo()) {
        if (!sudo_password)
            return PluginRun{{ProgressLine{"sudo not available, skipping plugin", LineLevel::Warn}}, 0};
        if (!sudo_with_password(*sudo_password))
            return PluginRun{{ProgressLine{"sudo password rejected, skipping plugin", LineLevel::Warn}}, 0};
    }

    const fs::path script = dir / fs::path(entrypoint);
    auto spawn_error = [&](std::string_view why) {
        return std::unexpected(CoreError::other(fmt::format("failed to spawn plugin {}: {}", script.string(), why)));
    };

    // The entry point is outside input: it must lead to a file of the plugin's own folder.
    {
        std::error_code ec;
        // Both paths are made absolute and have links and ".." resolved before the comparison, so
        // "../x" or a link leading out is refused. An entry point that resolves to the folder
        // itself, such as ".", is refused as well.
        const fs::path real_dir = fs::weakly_canonical(fs::absolute(dir, ec), ec);
        const fs::path real_script = ec ? fs::path() : fs::weakly_canonical(fs::absolute(script, ec), ec);
        if (ec || fs::path(entrypoint).is_absolute() || !within(real_dir, real_script) || real_script == real_dir)
            return spawn_error("entry point outside the plugin folder");
    }

    const auto argv = command_for(script, interpreter);
    qf::process::Command cmd;
    cmd.program = argv.front();
    cmd.args.assign(argv.begin() + 1, argv.end());
    // The plugin starts in its own folder, so its relative paths find the files beside it.
    cmd.cwd = dir;
    for (const auto& [name, value] : env) cmd.env.emplace_back(name, value);
    cmd.env.emplace_back(std::string(qf::process::kSecretEnvVar), std::nullopt);

    auto child = qf::process::Child::spawn(cmd, true, false, true);
    if (!child) return spawn_error(child.error().to_string());

    PluginRun run;
    // Holds the unfinished tail between chunks, as a chunk may end inside a line: "[ok] do" and
    // then "ne" plus a newline give one line, "[ok] done".
    std::string pending;
    // stderr is read and dropped, so a chatty plugin can never fill its pipe and stall.
    auto take = [&](qf::process::Stream stream, std::string_view chunk) -> qf::IoResult<void> {
        if (stream != qf::process::Stream::Stdout) return {};
        pending.append(chunk);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line = std::string_view(pending).substr(start, nl - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // UTF-8 is tested on whole lines, because a chunk may end in the middle of a
            // character.
            if (!qf::text::is_utf8(line)) return std::unexpected(qf::IoError::invalid_data("stream did not contain valid UTF-8"));
            add_line(run.lines, line);
        }
        // Erased after the loop, not inside it, since the line views point into pending.
        pending.erase(0, start);
        return {};
    };
    if (auto r = qf::process::drain(*child, take); !r) return std::unexpected(CoreError::io(r.error()));
    // The last line may come without a newline and gets the same treatment here.
    if (!pending.empty()) {
        std::string_view line = pending;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!qf::text::is_utf8(line))
            return std::unexpected(CoreError::io(qf::IoError::invalid_data("stream did not contain valid UTF-8")));
        add_line(run.lines, line);
    }
    auto status = child->wait();
    if (!status) return std::unexpected(CoreError::io(status.error()));
    // A process without an exit code is reported as -1, so run_phase counts it as failed.
    run.exit_code = status->code ? *status->code : -1;
    return run;
}

}  // namespace qf::core::plugin_runner
