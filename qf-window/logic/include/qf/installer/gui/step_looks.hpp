#pragma once

// How the choice and ready steps look for their states: the choice rows of
// the components and settings lists, the option cards (verify, close Steam)
// and the dependency rows, the runtime panel, the installed base game row
// and the small buttons; and how far a list scrolls to show its focused
// row. Qt-free; the QML side reads them through StepLooks.

#include <string>
#include <string_view>

namespace qf::installer::gui::looks {

// A choice row's card. `opacity` dims everything on the card (not the group
// caption above it).
struct ChoiceCardLook {
    std::string fill;
    std::string border;
    int border_width = 1;
    double opacity = 1.0;

    friend bool operator==(const ChoiceCardLook&, const ChoiceCardLook&) = default;
};
ChoiceCardLook choice_card(bool locked, bool ticked, bool hovered, bool focused);
// A pick-one row ("one", exactly) draws a round mark; every other row a
// square one.
bool choice_mark_round(std::string_view mode);

// A ticked option: the card, its check box and the mark in it, the note
// under the label. The dependency rows share the look without the note.
struct OptionLook {
    std::string fill;
    std::string border;
    int border_width = 1;
    std::string box_fill;    // "transparent" when empty
    std::string box_border;
    std::string mark;        // "✓" or ""
    std::string note;        // the note's text
    std::string note_colour;

    friend bool operator==(const OptionLook&, const OptionLook&) = default;
};
// The verify card (and, unfocused, a dependency row).
OptionLook option_card(bool ticked, bool focused, std::string_view note = {});
// The close-Steam card: `allowed` is the permission, `must_close` whether
// Steam must close; `fix` (the fix problem) and `blocked_note` replace the
// note while the card is blocked.
OptionLook close_steam_card(bool allowed, bool must_close, std::string_view fix, bool focused,
                            std::string_view note, std::string_view blocked_note);

// A tinted panel with its glyph (the runtime panel, the base game row).
struct PanelLook {
    std::string fill;
    std::string border;
    std::string glyph;  // "✓" or "!"; empty where the panel has none
    std::string glyph_colour;

    friend bool operator==(const PanelLook&, const PanelLook&) = default;
};
PanelLook runtime_panel(bool present);
PanelLook base_row(bool skipped);

// A small action button of the ready step: filled (amber, dark label) or
// quiet (dark, light label); a focused one draws a 2 px focus border.
struct ButtonLook {
    std::string fill;
    std::string border;  // "transparent" for none
    int border_width = 0;
    std::string label;
    int weight = 600;

    friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};
ButtonLook action_button(bool filled, bool focused);

// The least scroll offset that shows the span [top, top + height) whole in
// a viewport `viewport` high, starting from `current`, kept within
// [0, content − viewport]; a span taller than the viewport shows its top.
// A not-a-number input leaves the offset where it is.
double follow_offset(double top, double height, double viewport, double content, double current);

// How far one arrow key moves a page taller than its view: a quarter of the
// view, at least 40 px, so a few lines stay in sight across the move.
double arrow_step(double viewport);

// What an up (direction < 0) or down arrow does on a page of `content`
// height seen through `viewport` at `current`: the new offset when the key
// moves the text, or a negative value when it moves the focus. The focus
// moves when the page shows all there is that way, or when the focus stop
// the key would move to (`has_stop`, at [stop_top, stop_top + stop_height)
// in the page) is in view or within one arrow step of it; otherwise the
// text moves one step (never beyond the page's ends), so the lines between
// two stops, and those above the first and below the last, are read by
// keys before the focus leaves them.
double arrow_scroll(double current, double viewport, double content, int direction, bool has_stop,
                    double stop_top, double stop_height);

// A page key (or a shoulder button): the offset one view further down
// (direction > 0) or up, less one arrow step so a few lines carry over,
// kept within the page.
double page_scroll(double current, double viewport, double content, int direction);

}  // namespace qf::installer::gui::looks
