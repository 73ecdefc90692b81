#pragma once

// What kind of machine and session the wizard runs on: a Valve handheld, a
// gamescope (Steam gaming) session, an attached gamepad. Read from Linux
// system files and the environment; every failure reads as "no".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qf/core/steam/process.hpp"
#include "qf/installer/cli.hpp"

namespace qf::installer::platform {

using Environment = qf::core::steam::process::Environment;

// The key code of a gamepad's south button.
inline constexpr unsigned kSouthButton = 304;

struct Platform {
    bool deck = false;       // DMI vendor "Valve", product "Jupiter" or "Galileo"
    bool game_mode = false;  // XDG_CURRENT_DESKTOP is "gamescope" (any letter case)
    bool gamepad = false;    // an event device reports the south button

    // The real machine: "/" as the system root and the process environment.
    // Logs the "gui: deck=... game_mode=... gamepad=..." line.
    static Platform detect();
    // The same against another root (holding "sys/...") and environment;
    // logs the same line.
    static Platform detect_in(const std::filesystem::path& root, const Environment& env);

    friend bool operator==(const Platform&, const Platform&) = default;
};

// "<root>/sys/devices/virtual/dmi/id/<name>" trimmed; "" when it cannot be
// read as UTF-8 text.
std::string read_dmi(const std::filesystem::path& root, std::string_view name);

// Whether the gamescope session is on, by the environment.
bool is_game_mode(const Environment& env);

// Whether the text of a "device/capabilities/key" file has the south button.
bool key_caps_have_south_button(std::string_view caps);

// The first "event*" entry of "<root>/sys/class/input" whose key
// capabilities have the south button.
bool has_gamepad(const std::filesystem::path& root);

// "gui: deck=false game_mode=false gamepad=false"
std::string log_line(const Platform& p);

// The two window flags chosen at start: `mouse-mode` (by --gui, else the
// negation of game_mode) and `platform-flag` (game_mode, or a gamepad on
// a machine that is no handheld).
struct InputMode {
    bool mouse_mode = false;
    bool platform_flag = false;

    friend bool operator==(const InputMode&, const InputMode&) = default;
};
InputMode choose_input_mode(const Platform& p, std::optional<GuiMode> gui);

// What the start sheet takes over: `touch-available` is the handheld flag,
// and on a handheld the sheet's `input-mode` starts at "touch".
struct SheetInput {
    bool touch_available = false;
    std::optional<std::string> input_mode;  // set only on a handheld
};
SheetInput sheet_input(const Platform& p);

}  // namespace qf::installer::platform
