/*
 * Takes the installer from its raw arguments to an exit code. run_main looks for the output sink
 * before anything is parsed, because the log must stay off a standard output that carries a
 * document. It then opens the log, parses, tests the sink, downloads the package head if asked and
 * settles which package to use. choose_road decides between the command line, the window and the
 * probe. The window and the probe are callables held in function statics, so their setters have to
 * run before run_main reaches its final switch.
 */
#include "qf/installer/cli_startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install.hpp"
#include "qf/installer/cli_docs.hpp"
#include "qf/installer/content.hpp"
#include "qf/installer/fetch_access.hpp"
#include "qf/installer/summary.hpp"
#include "qf/installer/pulse.hpp"
#include "qf/library/atomic.hpp"
#include "qf/selfextract/container.hpp"
#include "qf/selfextract/progress.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/modular_run.hpp"

namespace qf::installer::startup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kToolkitScale = "QT_SCALE_FACTOR";
constexpr const char* kShellX11Scale = "QT_SCREEN_SCALE_FACTORS";
constexpr const char* kLogTarget = "qf_installer";

// Only presence counts: a variable set to an empty string is still set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

void print_line(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    // Flushed line by line, so that a program reading a pipe sees each progress event at once and
    // not when the stdio buffer fills.
    std::fflush(f);
}

void print_machine(const qf::selfextract::progress::Event& ev) { print_line(stdout, ev.line()); }

// What the wizard reads of the package before its window exists: the
// package summary and the carried content, in this thread's slots.
void prepare_window(const fs::path& pack) {
    const std::string shown = qf::text::from_utf8_lossy(pack.native());
    // The package is opened twice, here for its modules and below for its head. A failure here is
    // only logged, and the carried content is still published when the second read works.
    auto opened = qf::source::modular_run::ModularRun::open(pack);
    if (!opened) {
        qf::log::warn("qf_installer::summary", "summary: {} — {}", shown, opened.error().to_string());
    } else {
        std::vector<qf::source::module_discovery::DiscoveredModule> linux_modules;
        // Windows modules stay out of the summary; a module with another platform value is kept.
        for (const auto& m : opened->modules())
            if (m.config.compat.platform != qf::config::module::Platform::Windows) linux_modules.push_back(m);
        auto made = summary::PackageSummary::from_modules(
            std::move(linux_modules), std::string(qf::text::trim(opened->run().meta.run.runtime)));
        // from_modules logs its own "summary: " lines.
        if (!made) summary::set_package(nullptr);
        else summary::set_package(std::make_shared<const summary::PackageSummary>(std::move(*made)));
    }
    auto head = qf::selfextract::modular::ModularRunFile::open(pack);
    if (!head) {
        qf::log::debug("qf_installer::content", "content: cannot read {}: {}", shown, head.error().to_string());
        return;
    }
    // Logged before head->meta is moved into the published object, since the counts are read from
    // it.
    qf::log::info("qf_installer::content", "content: {} file(s), {} language(s) of tips from {}",
                  head->meta.content.size(), head->meta.tips.size(), shown);
    content::publish_meta(std::make_shared<const content::Meta>(std::move(head->meta)));
}

// The static is built on first use, so the setter works even during static initialisation. It is
// returned by reference for the setter to overwrite. No lock guards a later change.
WindowRoad& window_road() {
    static WindowRoad road;
    return road;
}

// Holds the probe in the same way; while it is empty, the probe road prints an error and returns
// 1.
ProbeRoad& probe_road() {
    static ProbeRoad road;
    return road;
}

}  // namespace

void set_window_road(WindowRoad road) { window_road() = std::move(road); }

void set_probe_road(ProbeRoad road) { probe_road() = std::move(road); }

// Finds the sink in the raw words, so that even a command line the parser rejects can be answered
// with an error document. The scan starts at 1 to skip the program name, and the first occurrence
// decides. An empty result means the flag was not given.
std::optional<OutputMode> prescan(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--output-toml") {
            // The parser's own rule: the next word is the path only when it
            // is no option, so "--output-toml -V" writes to standard output.
            if (i + 1 >= args.size() || is_option_word(args[i + 1])) return OutputMode::stdout_sink();
            return OutputMode::from_flag(args[i + 1]);
        }
        // The prefix is 14 characters long, so "--output-toml=out.toml" gives the file "out.toml"
        // and "--output-toml=-" gives standard output.
        if (a.starts_with("--output-toml=")) return OutputMode::from_flag(a.substr(14));
    }
    return std::nullopt;
}

// Returns true only when the log goes to the file in the temporary folder. Otherwise it falls back
// to a standard stream, and run_main carries on without looking at the result.
bool setup_log(bool stdout_is_sink) {
    const fs::path path = qf::temp_dir() / "qf-installer.log";
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, O_APPEND keeps the lines of
    // earlier runs, and mode 0600 limits a newly made file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st {};
        // The temporary folder may be shared, so the name can already belong to something else.
        // Anything but a regular file of the effective user is closed and the fallback is used.
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        if (ours) {
            // The checked descriptor itself, reopened through /proc: no second
            // look-up of the name that could land somewhere else.
            const bool opened = qf::log::init(fs::path(fmt::format("/proc/self/fd/{}", fd)));
            ::close(fd);
            if (opened) {
                qf::log::info(kLogTarget, "log: {}", qf::text::from_utf8_lossy(path.native()));
                return true;
            }
        } else {
            ::close(fd);
        }
    }
    // Log lines on standard output would mix with the document, so a standard output sink sends
    // them to standard error.
    if (stdout_is_sink) {
        qf::log::init(std::nullopt);  // standard error only
    } else {
        qf::log::init(fs::path());  // an unopenable name: standard output
    }
    return false;
}

// Sets the screen scale to 1 on X11 when nobody has chosen one. It leaves the environment alone
// when either scale variable is set, under Wayland, or without a display. It has to run before the
// window toolkit starts, which reads the variable then.
void x11_scale_fixup() {
    if (env_set(kToolkitScale) || env_set(kShellX11Scale) || env_set("WAYLAND_DISPLAY") || !env_set("DISPLAY"))
        return;
    // When xrdb cannot be run, out is empty and the scale is set just as if Xft.dpi were missing.
    auto out = qf::process::run(qf::process::Command{"xrdb", {"-query"}, {}, std::nullopt, false});
    if (out) {
        // The lines below are views into this string, so it has to be a named variable that
        // outlives the loop.
        const std::string text = qf::text::from_utf8_lossy(out->out);
        for (auto line : qf::text::split(text, '\n')) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (qf::text::trim_start(line).starts_with("Xft.dpi:")) {
                qf::log::info(kLogTarget, "gui: Xft.dpi задан — масштаб от системы");
                return;
            }
        }
    }
    ::setenv(kShellX11Scale, "1", 1);
    qf::log::info(kLogTarget, "gui: Xft.dpi не задан — масштаб 1 (иначе оболочка окна сама меряет экран и "
                              "может взять чужой масштаб)");
}

// An explicit --gui value wins over everything else, even a missing display. Without it, any flag
// that describes an unattended install, or the lack of a display, selects the command line. So no
// flags on a desktop gives the wizard, and --dry-run on the same desktop gives the command line.
Road choose_road(const Cli& cli, bool has_display) {
    if (cli.gui) return *cli.gui == GuiMode::Keys ? Road::Probe : Road::Wizard;
    if (cli.output_toml || cli.dry_run || !cli.modules.empty() || !cli.skip_modules.empty() || !has_display)
        return Road::CommandLine;
    return Road::Wizard;
}

// Downloads the package head into a cache folder and points cli.pack at it. The returned hold owns
// the claim on that folder, so the caller must keep it for as long as the folder is used.
std::expected<qf::source::fetched::CacheHold, AppError> fetch_head(Cli& cli, bool machine_lines) {
    using namespace qf::source::fetched;
    // Flags and credentials are checked before the cache folder is taken, so a bad command line
    // leaves no folder behind.
    if (auto refused = fetch_options_refused(cli)) return std::unexpected(std::move(*refused));
    auto made = fetch_access(cli);
    if (!made) return std::unexpected(made.error());
    // The outer result carries a failure, the inner optional says whether credentials were given
    // at all; a missing pair is reported as a flag error.
    if (!*made)
        return std::unexpected(
            AppError{"--fetch-head: нужен --fetch-token или --fetch-user с паролем в QF_FETCH_PASS", {}, qf::core::ErrorCode::InvalidFlags});
    Access access = std::move(**made);

    fs::path cache;
    if (cli.cache) {
        cache = *cli.cache;
    } else {
        fs::path base = qf::data_dir();
        if (base.empty()) base = qf::temp_dir();
        std::string_view p = *cli.fetch_path;
        while (!p.empty() && p.front() == '/') p.remove_prefix(1);
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        // The last part of the path names the cache folder: "/games/demo/" is stripped to
        // "games/demo" and gives "demo". A path made only of slashes gives "game", so the folder
        // never becomes the cache root itself.
        std::string seg(p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1));
        if (seg.empty()) seg = "game";
        cache = base / "quenfax/cache" / seg;
    }
    // Held until the program ends: the install reads the module folders
    // and fetches chunks into them.
    const bool ru = qf::core::install::russian(cli.lang);
    auto hold = CacheHold::take(cache, ru);
    if (!hold)
        return std::unexpected(AppError{"голова пакета: " + hold.error().error.to_string(), {},
                                        hold.error().busy ? qf::core::ErrorCode::InstallerBusy
                                                          : qf::core::ErrorCode::IoError});
    // The flag is true for the default cache folder and for a --cache folder that the hold had to
    // make; a --cache folder that already existed gets false.
    const CacheKeeping keeping{qf::library::atomic::write_atomic, !cli.cache || hold->made_folder(), ru};
    if (machine_lines) print_machine(qf::selfextract::progress::Event::step("head", "Качаю установщик"));
    auto head = download_head(access, *cli.fetch_head, cache,
                              [machine_lines](std::uint64_t done, std::uint64_t total, std::string_view name) {
                                  if (!machine_lines) return;
                                  qf::selfextract::progress::Event ev;
                                  ev.stage = "head";
                                  ev.level = qf::selfextract::progress::EventLevel::Info;
                                  ev.bytes = done;
                                  // An unknown total arrives as 0 and is sent as 1, so a reader
                                  // that divides bytes by the total never divides by zero.
                                  ev.of = total == 0 ? 1 : total;
                                  ev.message = std::string(name);
                                  print_machine(ev);
                              },
                              keeping);
    if (!head) {
        hold->leave_unused();
        return std::unexpected(AppError{"голова пакета: " + head.error().to_string(), {}, qf::core::ErrorCode::IoError});
    }
    // With pack set, run_main no longer looks for a payload in its own executable. The token is
    // copied because access ends with this function.
    cli.pack = *head;
    cli.fetch_token = access.token();
    return std::move(*hold);
}

int run_main(const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);
    // Has to come before setup_log, which needs to know whether standard output is taken by the
    // document.
    const std::optional<OutputMode> early = prescan(args);
    setup_log(early && early->is_stdout());
    x11_scale_fixup();

    auto parsed = parse_cli(args);
    if (!parsed) {
        const ParseFailure& f = parsed.error();
        if (!early) {
            // A parser result with exit code 0 is an answer and not an error, so it goes to
            // standard output.
            print_line(f.exit_code() == 0 ? stdout : stderr, qf::text::trim_end(f.message));
            return f.exit_code();
        }
        const std::string message(qf::text::trim(f.message));
        if (auto e = docs::emit_error(*early, qf::core::ErrorCode::InvalidFlags, message, {}); !e)
            std::fprintf(stderr, "warning: failed to emit error TOML: %s\n", e.error().to_string().c_str());
        print_line(stderr, qf::text::trim_end(f.message));
        return 1;
    }
    Cli cli = std::move(*parsed);
    set_events(cli.events);
    const OutputMode sink = OutputMode::from_flag(cli.output_toml);
    const bool display = env_set("WAYLAND_DISPLAY") || env_set("DISPLAY");
    // A failure before the road starts: printed, never a document.
    auto refuse = [&](const AppError& error) {
        // Event lines and the document would share standard output, so events are dropped when the
        // sink is standard output. The plain text on standard error is printed either way.
        if (events() && !sink.is_stdout()) {
            qf::selfextract::progress::Event ev;
            ev.stage = "fail";
            ev.level = qf::selfextract::progress::EventLevel::Error;
            ev.message = std::string(qf::core::error_code_name(error.code)) + ": " + error.message;
            print_machine(ev);
        }
        std::fprintf(stderr, "Error: %s\n", qf::selfextract::progress::human_text(error.message).c_str());
        return 1;
    };

    // The command-line road ends by writing its document: a sink that
    // cannot take one is refused before anything else is done.
    if (choose_road(cli, display) == Road::CommandLine) {
        if (auto usable = check_sink(sink); !usable) {
            const bool ru = qf::core::install::russian(cli.lang);
            const std::string shown = qf::text::debug_quote(sink.path());
            const std::string why = usable.error().to_string();
            return refuse(AppError{ru ? fmt::format("--output-toml: не записать {}: {}", shown, why)
                                      : fmt::format("--output-toml: cannot write {}: {}", shown, why),
                                   {}, qf::core::ErrorCode::InvalidFlags});
        }
    }

    // Declared outside the if so that the folder stays held while the chosen road runs; a local
    // inside the block would release it before the install starts.
    std::optional<qf::source::fetched::CacheHold> cache_hold;
    if (cli.fetch_head) {
        auto r = fetch_head(cli, events() && !sink.is_stdout());
        if (!r) return refuse(r.error());
        cache_hold.emplace(std::move(*r));
    }

    std::optional<fs::path> pack = cli.pack;
    if (!pack) {
        // With no package named, the running executable is used if it carries a payload. A failed
        // link read leaves pack empty, and the road is called without one.
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec && !self.empty() && qf::selfextract::container::carries_payload(self)) pack = self;
    }

    switch (choose_road(cli, display)) {
        case Road::CommandLine: {
            auto r = run(cli, pack, sink, InstallHooks{});
            if (r) return 0;
            // With a sink, the error goes into the document, and standard error is used only when
            // that document cannot be written. Without one, the text is the sole report.
            if (sink.is_none()) {
                std::fprintf(stderr, "Error: %s\n", qf::selfextract::progress::human_text(r.error().message).c_str());
            } else if (auto e = docs::emit_error(sink, r.error().code, r.error().message, r.error().conflicts); !e) {
                std::fprintf(stderr, "warning: failed to emit error TOML: %s\n", e.error().to_string().c_str());
            }
            return 1;
        }
        case Road::Wizard:
            // Runs on this thread before the window is opened, because the summary and the content
            // are put in this thread's slots.
            if (pack) prepare_window(*pack);
            if (window_road()) return window_road()(cli, pack);
            std::fprintf(stderr,
                         "Error: cannot open the installer window: this build has no graphical wizard yet; "
                         "install from the command line (--dry-run, --modules, --output-toml, or without a "
                         "display)\n");
            return 1;
        case Road::Probe:
            if (probe_road()) return probe_road()();
            std::fprintf(stderr,
                         "Error: cannot open the installer window: this build has no graphical wizard yet; "
                         "install from the command line (--dry-run, --modules, --output-toml, or without a "
                         "display)\n");
            return 1;
    }
    return 1;
}

}  // namespace qf::installer::startup
