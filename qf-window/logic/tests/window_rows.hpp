#pragma once

// What the window state's tables build their cases from: a Setup writes one
// case's state, choice() is a pick-one row known by its id alone.

#include <functional>
#include <string>
#include <utility>

#include "qf/installer/gui/window_state.hpp"

namespace window_test {

using Setup = std::function<void(qf::installer::gui::WindowState&)>;

inline qf::installer::gui::ChoiceRow choice(std::string id) {
    qf::installer::gui::ChoiceRow row;
    row.id = std::move(id);
    return row;
}

}  // namespace window_test
