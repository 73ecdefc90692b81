#pragma once

// The wizard on the real window: creates it, runs the driver on it until
// the event loop ends.

#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>

#include "qf/installer/driver/wizard.hpp"

namespace qf::installer::driver {

struct RunError {
    std::string context;  // "failed to create the wizard window", "wizard event loop failed"
    std::string cause;
    std::string to_string() const { return context + ": " + cause; }
};

// A driver timer over a Qt timer, on the UI thread.
std::unique_ptr<Timer> make_qt_timer();

// Names the process for the desktop (application id and name) and writes
// the desktop entry and the package file type with the program's icon.
void register_desktop();

// The wizard: registers the desktop, creates the window, runs the driver on
// it until the event loop ends.
std::expected<void, RunError> run_inner(Options options, std::shared_ptr<Shared> shared, InstallRoutine routine,
                                        Services services = {});

// The program's window road: the wizard for the command line and the
// package; errors are printed as "Error: <context>: <cause>" with status 1.
int window_road(const Cli& cli, const std::optional<std::filesystem::path>& pack);

}  // namespace qf::installer::driver
