#pragma once

// The program's start: the log, the X11 scale fix-up, the pre-scan for the
// TOML sink, the command line, the optional head download, the package, and
// the choice between the command-line road and the window.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qf/installer/cli.hpp"
#include "qf/installer/cli_output.hpp"
#include "qf/installer/road.hpp"
#include "qf/source/fetched.hpp"

namespace qf::installer::startup {

// The sink named by the raw arguments, so a parse failure can reach it.
std::optional<OutputMode> prescan(const std::vector<std::string>& args);

// Logs to <temp>/qf-installer.log (opened without following links, mode
// 0600, used only when it is ours) and to stderr; otherwise to stdout, or to
// stderr when stdout carries the TOML document. Returns whether the file is used.
bool setup_log(bool stdout_is_sink);

// Fixes the window scale on X11 when Xft.dpi is not set.
void x11_scale_fixup();

enum class Road { CommandLine, Wizard, Probe };
Road choose_road(const Cli& cli, bool has_display);

// The head download of --fetch-head: sets cli.pack and cli.fetch_token.
// The cache folder's hold is kept for as long as the run uses the package.
std::expected<qf::source::fetched::CacheHold, AppError> fetch_head(Cli& cli, bool machine_lines);

// The wizard's window road, set by the program when it carries the window:
// runs the wizard for the command line and the package, returns the exit
// status.
using WindowRoad = std::function<int(const Cli& cli, const std::optional<std::filesystem::path>& pack)>;
void set_window_road(WindowRoad road);

// The input probe's road (--gui keys), set by the program when it carries
// the window: returns the exit status.
using ProbeRoad = std::function<int()>;
void set_probe_road(ProbeRoad road);

// The whole start; returns the exit status.
int run_main(const std::vector<std::string>& args);

}  // namespace qf::installer::startup
