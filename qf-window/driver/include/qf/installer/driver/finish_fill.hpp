#pragma once

// The parts of the finish screen that follow from the outcome and the
// installer's own files alone, shared by the wizard and the screen grabs.

#include <string>
#include <string_view>
#include <vector>

#include "qf/installer/gui/window_state.hpp"
#include "qf/installer/i18n.hpp"

namespace qf::installer::driver::finish_fill {

struct Outcome {
    bool failed = false;
    bool stopped = false;
    std::string error;  // the failure's message
    // The run wrote a shortcut into Steam's library: only then does the
    // finish say the game is in it.
    bool in_library = true;
    // A stop that deleted what the run wrote: nothing is left to remove.
    bool removed = false;
    // The package mends an installed game: its finish says the fix is in.
    bool fix = false;
};

// Status, headline, subject, badge, the fixed labels and the support block.
void texts(gui::WindowState& w, const i18n::Catalog& c, const Outcome& outcome);

// The support links as tiles with their QR plates (in the window's input
// mode's size) and the wallet block.
void links(gui::WindowState& w, const i18n::Catalog& c, std::string_view lang);

// The more pill's label while there are more links than tiles (the
// gamepad's tile limit, finish-number-a, already written): the pill opens
// the QR overlay on the first link without a tile; empty otherwise.
void more(gui::WindowState& w, const i18n::Catalog& c);

// The package's own finish notes as rows.
std::vector<gui::FinishNote> package_notes(std::string_view lang);

}  // namespace qf::installer::driver::finish_fill
