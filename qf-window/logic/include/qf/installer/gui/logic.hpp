#pragma once

// The window's own behaviour over its state, Qt-free: what Return, Escape
// and the arrow keys do on whatever is on top. Each function returns the
// steps to take; perform() takes them.

#include <string>
#include <vector>

#include "qf/installer/gui/window_state.hpp"

namespace qf::installer::gui {

// A property the window writes itself.
struct Write {
    Prop prop;
    Value value;

    friend bool operator==(const Write&, const Write&) = default;
};

// One step: write a property or fire a callback.
using Effect = std::variant<Write, Call>;

// Return, Space or the controller's confirm button.
std::vector<Effect> activate(const WindowState& state);
// Escape or the controller's back button.
std::vector<Effect> back(const WindowState& state);

// The frames' footer buttons when clicked (the same in both input modes):
// the primary button, the secondary (Back, Abort, Stop, Details) button and
// the header's input-mode switch.
std::vector<Effect> primary_action(const WindowState& state);
std::vector<Effect> secondary_action(const WindowState& state);
std::vector<Effect> switch_mode(const WindowState& state);

// Previous and Next (Tab, Shift+Tab) step through every focus position and
// wrap; Up and Down (the up and down arrows, the d-pad) follow a page's
// drawn order (focus-up, focus-down). Left and Right (the arrows, the d-pad)
// step as Previous and Next do, except in the gamepad footer of a page,
// where they move to the button drawn on that side.
enum class KeyAction { Previous, Next, Activate, Back, Up, Down, Left, Right };

// What a navigation key does, with the start sheet and the error screen
// taken into account.
std::vector<Effect> key(const WindowState& state, KeyAction action);

// Takes the steps in order: each write lands before the next step runs.
void perform(WindowState& state, const std::vector<Effect>& effects);

// "answer(\"safe\")", "focus-index = 3"; steps joined by "; ".
std::string describe(const Effect& effect);
std::string describe(const std::vector<Effect>& effects);

}  // namespace qf::installer::gui
