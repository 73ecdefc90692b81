#pragma once

// The wizard's install worker: turns the user's choices into a private copy
// of the command line and runs the command-line road with hooks that connect
// the run to the window; a failure of the whole road goes to the window as
// one Failed event.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qf/core/install.hpp"
#include "qf/installer/cli.hpp"
#include "qf/installer/road.hpp"

namespace qf::installer::worker {

template <class T>
struct Guarded {
    mutable std::mutex mu;
    T value{};

    T get() const {
        std::lock_guard lock(mu);
        return value;
    }
    void set(T v) {
        std::lock_guard lock(mu);
        value = std::move(v);
    }
};

using qf::core::install::Flag;

// What the window keeps up to date and the worker reads once at its start.
struct InstallSettings {
    Cli cli;
    std::optional<std::string> package_path;
    Flag verify_all = std::make_shared<std::atomic<bool>>(false);
    // The window's ready step says that the install closes Steam (its
    // close-Steam card is shown): only then is a client whose debugger is
    // silent closed.
    Flag close_steam = std::make_shared<std::atomic<bool>>(false);
    Flag empty_target = std::make_shared<std::atomic<bool>>(false);
    Flag delete_on_cancel = std::make_shared<std::atomic<bool>>(false);
    // Each install's own report of its sweep; replaced at each start.
    Guarded<std::shared_ptr<qf::core::install::SweepReport>> sweep_report;
    Guarded<std::vector<std::string>> picked_modules;
    Guarded<std::vector<std::string>> skip_installed;
    Guarded<std::vector<std::string>> depots;
    Guarded<std::string> install_dir;
    Guarded<std::string> language;
    Guarded<std::map<std::string, std::string>> plugin_values;
};

// The outside world of the worker; the real ones when left empty.
struct WorkerPorts {
    std::function<bool()> steam_running;
    std::function<bool()> debugger_answers;
    std::function<std::expected<void, AppError>(const Cli&, const std::optional<std::filesystem::path>&,
                                                const OutputMode&, const InstallHooks&)>
        run;
};

// The copy of the command line the worker installs with.
Cli settle_cli(const InstallSettings& settings, const WorkerPorts& ports);

// Removes the folder's entries (links as links, nothing followed); refuses
// the root and the home folder. The folder itself stays.
void empty_the_folder(const std::filesystem::path& folder);

// The worker body.
void install_worker(qf::core::install::ProgressSender progress, std::shared_ptr<InstallSettings> settings,
                    Flag cancel, std::shared_ptr<qf::core::install::Asker> asker, WorkerPorts ports = {});

// Starts the body on its own thread.
std::thread start_install_worker(qf::core::install::ProgressSender progress, std::shared_ptr<InstallSettings> settings,
                                 Flag cancel, std::shared_ptr<qf::core::install::Asker> asker, WorkerPorts ports = {});

}  // namespace qf::installer::worker
