#pragma once

// The command-line road: open the package, attach the file server, resolve
// the modules, then print the dry-run plan or install (the install road:
// lock, update decision, Steam check, disk preflight, description, pipeline
// with its progress thread, summary or result document).

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/core/install.hpp"
#include "qf/core/output.hpp"
#include "qf/installer/cli.hpp"
#include "qf/installer/cli_output.hpp"
#include "qf/source/modular_run.hpp"

namespace qf::installer {

// The installer application's error.
struct AppError {
    std::string message;
    std::vector<std::pair<std::string, std::string>> conflicts;  // (module, conflicts with)
    qf::core::ErrorCode code = qf::core::ErrorCode::InternalError;

    std::string to_string() const { return message; }
    friend bool operator==(const AppError&, const AppError&) = default;
};

// What a caller adds to an install run.
struct InstallHooks {
    std::optional<qf::core::install::ProgressSender> progress;
    std::map<std::string, std::string> plugin_values;
    qf::core::install::Flag cancel;
    qf::core::install::Flag delete_on_cancel;
    // Told what a stop that deletes can remove and what it removed.
    std::shared_ptr<qf::core::install::SweepReport> sweep_report;
    std::shared_ptr<qf::core::install::Asker> asker;
    bool start_steam = false;
    // A client running with a silent debugger is left running instead of
    // refused when no --close-steam allows closing it (the wizard, which
    // closes Steam only where its ready step said so); the run then says
    // that the shortcut could not be written.
    bool may_leave_steam_running = false;

    // Replaces parts of the pipeline before it runs (tests; absent normally).
    std::function<void(qf::core::install::InstallPipeline&)> adjust_pipeline;
    // Runs right after the install lock is taken (the wizard empties the
    // target folder here).
    std::function<void()> after_lock;
};

// The command-line run of one package.
std::expected<void, AppError> run(const Cli& cli, const std::optional<std::filesystem::path>& pack,
                                  const OutputMode& output, const InstallHooks& hooks);

using qf::source::module_discovery::DiscoveredModule;
using qf::source::modular_run::ModularRun;

// One install of a resolved package.
std::expected<void, AppError> run_install(ModularRun& package, const std::vector<DiscoveredModule>& active,
                                          const std::filesystem::path& install_dir, const std::string& launch_options,
                                          const Cli& cli, const OutputMode& output, const InstallHooks& hooks);

// The machine code of a failed run, by its cause first and its text after.
qf::core::ErrorCode code_for(const qf::core::CoreError& error);

// Human lines of the road go to stdout only without a TOML sink.
bool human(const OutputMode& output);
// Machine lines outside the progress thread: --events, and stdout is not the sink.
bool machine_lines(const OutputMode& output);

}  // namespace qf::installer
