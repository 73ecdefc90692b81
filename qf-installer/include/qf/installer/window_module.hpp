#pragma once

// The wizard's window lives in a module of its own (the window toolkit and
// everything drawn with it), which the program loads only when it opens
// the window or the input probe: a command-line install never maps the
// toolkit's libraries.

#include <filesystem>
#include <optional>
#include <string>

#include "qf/installer/cli.hpp"

namespace qf::installer::window_module {

// The module's entry points, by these names.
using WindowEntry = int (*)(const Cli* cli, const std::optional<std::filesystem::path>* pack);
using ProbeEntry = int (*)();
inline constexpr const char* kWindowEntry = "qf_installer_window_road";
inline constexpr const char* kProbeEntry = "qf_installer_probe_road";

// Sets the start-up's window and probe roads to load the module `file_name`
// beside the program when one is taken (loaded with every symbol bound at
// once, and kept to the end of the process); when it cannot be loaded, the
// road prints "Error: cannot open the installer window: <why>" and returns 1.
void set_roads(const std::string& file_name);

}  // namespace qf::installer::window_module
