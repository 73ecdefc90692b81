#pragma once

// The texts the two frames show around a screen, and with them which footer
// items exist: a footer button is drawn exactly while its label is not
// empty, and it takes a focus slot exactly while it is drawn. Each function
// is one decision list over the window state; the texts come from `words`,
// so an empty record shows no button at all.

#include <cstdint>
#include <string>

#include "qf/installer/gui/window_state.hpp"

namespace qf::installer::gui {

// The mouse frame's bottom bar: the right (primary) and left buttons.
std::string mouse_primary_label(const WindowState& state);
std::string mouse_secondary_label(const WindowState& state);

// The gamepad frame's footer: the primary button, the B-glyph button and
// the hint line between the buttons.
std::string pad_primary_label(const WindowState& state);
std::string pad_secondary_label(const WindowState& state);
std::string pad_footer_hint(const WindowState& state);

// "step 2 of 8": the prefix, the 1-based position (saturating at the int
// maximum) and the count, joined by single blanks.
std::string step_text(const Words& words, std::int32_t step_index, std::int32_t step_count);

// Which footer items the current frame draws, in focus order: primary,
// secondary (Back, Abort, Stop...), quit (close control or Menu button).
struct FooterItems {
    bool primary = false;
    bool secondary = false;
    bool quit = false;

    friend bool operator==(const FooterItems&, const FooterItems&) = default;
};

FooterItems footer_items(const WindowState& state);

}  // namespace qf::installer::gui
