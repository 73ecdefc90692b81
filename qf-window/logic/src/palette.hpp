/*
 * Holds the string constants that the look functions put into fills, borders and texts. Being
 * constexpr at namespace scope, they have internal linkage, so several sources can include them
 * without clashing definitions.
 */
#pragma once

// The window's colours, by role, for the look tables of the screens.

namespace qf::installer::gui::looks::palette {

constexpr const char* kAccent = "#e8a33d";
constexpr const char* kAccentLight = "#f2b457";
constexpr const char* kAccentShade = "#2a1e0e";
constexpr const char* kSurfaceDeep = "#0b0e12";
constexpr const char* kSurfaceRaised = "#16191f";
constexpr const char* kBorder = "#23262d";
constexpr const char* kText = "#f2f3f5";
constexpr const char* kMuted = "#6c737f";
constexpr const char* kCaption = "#a2a8b2";
constexpr const char* kError = "#f2604c";
constexpr const char* kErrorLight = "#ff8c7a";
constexpr const char* kErrorFill = "#3a1e1a";
constexpr const char* kErrorBorder = "#5a2a22";
constexpr const char* kOk = "#4bde87";
constexpr const char* kOkTint = "#1e4a31";
constexpr const char* kOkShade = "#12301f";
// The warning tones in tone_mark and mouse_panel spell this value out themselves, so changing it
// here leaves them as they are.
constexpr const char* kWarn = "#eccc54";
constexpr const char* kWarnBorder = "#4a3517";
constexpr const char* kClear = "transparent";

}  // namespace qf::installer::gui::looks::palette
