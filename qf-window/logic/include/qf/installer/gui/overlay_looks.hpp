#pragma once

// How the overlays look for their states: the error screen's buttons, the
// answer rows and tone marks of a question, the mouse panel's tone colours,
// the log tail's colours, the choice list's rows and scroll offset, and the
// input probe's rows and boxes. Qt-free; the QML side reads them through
// OverlayLooks.

#include <string>
#include <string_view>

namespace qf::installer::gui::looks {

// A bordered box with up to two texts on it.
struct BoxLook {
    std::string fill;
    std::string border;
    int border_width = 1;
    std::string text;    // the main text's colour
    std::string detail;  // the second text's colour, where there is one

    friend bool operator==(const BoxLook&, const BoxLook&) = default;
};

// One button of the error screen's row.
BoxLook error_action(bool primary, bool focused);

// One answer row of a question, by the answer's tone ("safe", "danger",
// anything else plain).
BoxLook action_button(std::string_view tone, bool focused);
// The controller badge of an answer row: "a" for "safe", "x" for "danger",
// "y" for any other tone.
std::string action_glyph(std::string_view tone);

// The round tone mark of a question.
struct ToneMarkLook {
    std::string fill;
    std::string mark;  // circle border and glyph
    std::string glyph;

    friend bool operator==(const ToneMarkLook&, const ToneMarkLook&) = default;
};
ToneMarkLook tone_mark(std::string_view tone);

// The mouse question panel's border and top strip.
struct PanelLook {
    std::string border;
    std::string strip;

    friend bool operator==(const PanelLook&, const PanelLook&) = default;
};
PanelLook mouse_panel(std::string_view tone);

// The error screen's log tail: the most recent line stands out.
std::string error_log_line(int index, int count);
// The outcome line of copy and save, whatever it says.
std::string error_result();

// A row of the choice list and its back button.
BoxLook choice_row(bool focused);
BoxLook choice_back(bool focused);

// The choice list's vertical scroll offset for the focus `focus` over `rows`
// rows, so that the focused row stays in view and the back button (focus
// == rows) shows the end. Rows are `row_height` high with a 6 px gap;
// `list_height` is the list's laid-out height.
double choice_offset(int focus, int rows, double row_height, double list_height);
// Row heights of the two modes.
double choice_row_height(bool compact);

// The probe's navigation row before and after its input arrived: `fill` and
// `border` are the mark box's, `text` the mark's colour, `detail` the key
// name's colour.
struct TickLook {
    BoxLook box;
    std::string mark;  // "·" or "✓"

    friend bool operator==(const TickLook&, const TickLook&) = default;
};
TickLook probe_tick(bool seen);

// The probe's focus line and click target: a box and its one text.
struct NoteLook {
    BoxLook box;
    std::string words;

    friend bool operator==(const NoteLook&, const NoteLook&) = default;
};
NoteLook probe_focus_line(bool has_focus);
NoteLook probe_click_target(bool clicked);

}  // namespace qf::installer::gui::looks
