#pragma once

// The wizard's window lives in a module of its own (the window toolkit and
// everything drawn with it), which the program loads only when it opens
// the window or the input probe: a command-line install never maps the
// toolkit's libraries. The program file carries the module (stripped) in a
// section that is not loaded with it, so a copy of the program, such as a
// package head, opens its window with nothing beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qf/installer/cli.hpp"

namespace qf::installer::window_module {

// The module's entry points, by these names.
using WindowEntry = int (*)(const Cli* cli, const std::optional<std::filesystem::path>* pack);
using ProbeEntry = int (*)();
inline constexpr const char* kWindowEntry = "qf_installer_window_road";
inline constexpr const char* kProbeEntry = "qf_installer_probe_road";

// The section of the program file that holds the module's bytes (as
// src/carried_window.S names it).
inline constexpr std::string_view kCarriedSection = ".qf_window";

// Whether `module` is a whole shared object the loader of a program with the
// ELF header `program` can take: an ELF header of the same class, byte
// order and machine, of a shared object, whose headers and contents all lie
// within the bytes. The error says what is wrong.
std::expected<void, std::string> fits(std::string_view module, std::string_view program);

// Sets the start-up's window and probe roads to load the module when one is
// taken: the file `file_name` beside the program when there is one (the
// build tree's, with its debug information), otherwise the module the
// program file carries. It is loaded with every symbol bound at once and
// kept to the end of the process; when it cannot be loaded, the road prints
// "Error: cannot open the installer window: the window module ... could not
// be loaded: <why>" and returns 1.
void set_roads(const std::string& file_name);

}  // namespace qf::installer::window_module
