#pragma once

// The input probe's rules: which navigation row a key press ticks and the
// name it is listed under, and the list of received inputs (newest first,
// at most fourteen).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qf::installer::gui {

enum class ProbeFlag { None, Enter, Escape, Up, Down, Left, Right, Tab, Backtab, Space };

struct ProbeInput {
    ProbeFlag flag = ProbeFlag::None;
    std::string name;

    friend bool operator==(const ProbeInput&, const ProbeInput&) = default;
};

// A key press by its Qt key code and the text it produced. Return and the
// keypad's Enter are "Enter", Backtab "Shift+Tab", Tab with any modifiers
// "Tab"; the arrows, Space, Backspace, Delete, Home, End, PageUp and
// PageDown are named; any other key is named by its text, unchanged.
ProbeInput probe_input(int qt_key, std::string_view text);

// The flag's word as the window's properties use it ("enter", "backtab"...;
// "" for none).
std::string_view probe_flag_word(ProbeFlag flag);

// What a click on the click target is listed as.
inline constexpr std::string_view kProbeClick = "клик мыши";

// How many received inputs the list keeps.
inline constexpr std::size_t kProbeKeep = 14;

// Puts `name` on top of `lines` and drops the oldest beyond kProbeKeep.
void probe_remember(std::vector<std::string>& lines, std::string name);

}  // namespace qf::installer::gui
