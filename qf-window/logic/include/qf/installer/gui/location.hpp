#pragma once

// The install-location screens' own rules, Qt-free: which medium the
// destination screens show, how far the gamepad folder list scrolls to keep
// its focused row in view, and the looks of crumbs and places.

#include <cstdint>
#include <string_view>

#include "qf/installer/gui/window_state.hpp"

namespace qf::installer::gui {

// The row `chosen` of `media`, or the empty record when there is none.
MediumView chosen_view(const WindowState& state);

// The focused folder row of the gamepad browser: the focus less the number
// of places, saturated to int; not-a-number gives 0.
std::int32_t folder_focus(double focus, double places);

// The folder list's vertical offset (zero or negative) that keeps folder row
// `row` in view: rows are 52 px high, 56 apart; `visible` is the list's
// height and `content` the rows' total height. A not-a-number part leaves
// the list at its top.
double folder_list_offset(std::int32_t row, double visible, double content);

// A crumb after the first two starts with a "/".
bool crumb_separated(std::int32_t index);
// The last crumb is the folder shown.
bool crumb_last(std::int32_t index, std::int32_t count);
// A place is current when its path is exactly the folder shown.
bool place_current(std::string_view path, std::string_view shown);

}  // namespace qf::installer::gui
