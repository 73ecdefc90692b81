/*
 * Translates Qt key codes into a flag and a readable name, and keeps a newest-first list of such
 * names. The flag marks the keys that have a word of their own in probe_flag_word; other keys
 * carry None, whose word is empty, but can still have a name.
 */
#include "qf/installer/gui/probe.hpp"

#include <Qt>

namespace qf::installer::gui {

ProbeInput probe_input(int qt_key, std::string_view text) {
    switch (qt_key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return {ProbeFlag::Enter, "Enter"};
    case Qt::Key_Escape: return {ProbeFlag::Escape, "Escape"};
    case Qt::Key_Tab: return {ProbeFlag::Tab, "Tab"};
    case Qt::Key_Backtab: return {ProbeFlag::Backtab, "Shift+Tab"};
    case Qt::Key_Up: return {ProbeFlag::Up, "↑ Up"};
    case Qt::Key_Down: return {ProbeFlag::Down, "↓ Down"};
    case Qt::Key_Left: return {ProbeFlag::Left, "← Left"};
    case Qt::Key_Right: return {ProbeFlag::Right, "→ Right"};
    case Qt::Key_Space: return {ProbeFlag::Space, "Space"};
    case Qt::Key_Backspace: return {ProbeFlag::None, "Backspace"};
    case Qt::Key_Delete: return {ProbeFlag::None, "Delete"};
    case Qt::Key_Home: return {ProbeFlag::None, "Home"};
    case Qt::Key_End: return {ProbeFlag::None, "End"};
    case Qt::Key_PageUp: return {ProbeFlag::None, "PageUp"};
    case Qt::Key_PageDown: return {ProbeFlag::None, "PageDown"};
    // A key not listed above is named by the text it typed, such as "a"; with empty text the name
    // is empty too.
    default: return {ProbeFlag::None, std::string(text)};
    }
}

std::string_view probe_flag_word(ProbeFlag flag) {
    switch (flag) {
    case ProbeFlag::None: return "";
    case ProbeFlag::Enter: return "enter";
    case ProbeFlag::Escape: return "escape";
    case ProbeFlag::Up: return "up";
    case ProbeFlag::Down: return "down";
    case ProbeFlag::Left: return "left";
    case ProbeFlag::Right: return "right";
    case ProbeFlag::Tab: return "tab";
    case ProbeFlag::Backtab: return "backtab";
    case ProbeFlag::Space: return "space";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new flag lacks a word.
    return "";
}

void probe_remember(std::vector<std::string>& lines, std::string name) {
    lines.insert(lines.begin(), std::move(name));
    // New names enter at the front, so cutting the tail drops the oldest.
    if (lines.size() > kProbeKeep) lines.resize(kProbeKeep);
}

}  // namespace qf::installer::gui
