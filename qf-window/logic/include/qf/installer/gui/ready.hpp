#pragma once

// The ready step's own rules, Qt-free: when the install cannot start, the
// close-Steam card's blocked state, the header's second line, and the focus
// positions of the runtime panel's buttons.

#include <cstdint>
#include <string>
#include <string_view>

#include "qf/installer/gui/window_state.hpp"

namespace qf::installer::gui {

// What the ready step's gates read.
struct ReadyGate {
    bool steam_must_close = false;  // Steam runs and its debugger is out of reach
    bool steam_row_shown = true;
    bool close_steam = true;        // the user lets the install close Steam
    bool runtime_needed = false;    // the runtime panel is shown
    bool runtime_ready = true;      // the runtime is in place
    std::string_view fix_problem;   // why a fix package finds no game to fix
};

ReadyGate ready_gate(const WindowState& state);

// The ready step says that the install closes Steam and starts it again
// (the close-Steam card and its row): Steam runs with its debugger out of
// reach and the install does Steam work. The install closes Steam only where
// this held when it started, so the card and the install share this rule.
bool close_steam_card_shown(const ReadyGate& gate);

// The install cannot start: Steam must close and the user forbids it, the
// runtime panel reports a missing runtime, or a fix package finds no game to
// mend (an Install lit then would do nothing: the page says why instead).
bool install_blocked(const ReadyGate& gate);

// The close-Steam card looks blocked: a fix problem, or Steam must close and
// the permission is withdrawn.
bool close_steam_blocked(const ReadyGate& gate);

// The medium name, then " · " and the size text when that is not empty.
std::string ready_subtitle(std::string_view medium, std::string_view size);

// The label of the row `chosen-medium` of `media`; empty when it names none.
std::string ready_medium_name(const WindowState& state);

// Where the runtime panel's buttons sit in the ready screen's focus order:
// after the verify card (0) and the close-Steam card (1 while it is drawn;
// `first` is the first position after the cards), the install button while
// it is drawn, then the check button; -1 for a button that is not drawn.
// The buttons exist while the runtime is needed and missing.
struct RuntimeSlots {
    std::int32_t install = -1;
    std::int32_t check = -1;

    std::int32_t count() const { return (install >= 0 ? 1 : 0) + (check >= 0 ? 1 : 0); }

    friend bool operator==(const RuntimeSlots&, const RuntimeSlots&) = default;
};

RuntimeSlots runtime_slots(bool runtime_needed, bool runtime_ready, bool install_label_set, std::int32_t first = 2);

// Every focus position of the ready screen: each drawn control has one and
// no position is left without a control. In order: the verify card (0),
// the close-Steam card while it is drawn, the runtime buttons while they
// are drawn, the base game row's button while the row is drawn (the mouse
// step's only: on the gamepad page it answers a touch alone), then one
// position per dependency row (`depot` is the first's); `count` is the
// number of positions.
struct ReadySlots {
    std::int32_t close = -1;
    RuntimeSlots runtime;
    std::int32_t base = -1;
    std::int32_t depot = -1;
    std::int32_t count = 1;

    friend bool operator==(const ReadySlots&, const ReadySlots&) = default;
};

ReadySlots ready_slots(const WindowState& state);

// The focus after the buttons changed from `before` to `after`: a focused
// button that is still drawn keeps the focus at its new slot, a focused
// button that is gone gives the focus back to the first position (0); any
// other focus stays.
std::int32_t focus_after_runtime(std::int32_t focus, RuntimeSlots before, RuntimeSlots after);

}  // namespace qf::installer::gui
