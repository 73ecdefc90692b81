/*
 * Turns the state of cards, panels and buttons into colours, borders and marks, and computes
 * scroll offsets for a focused item, arrow keys and paging. The look functions are pure: a chain
 * of conditions picks each colour, and its first match wins. The scroll functions share one arrow
 * step and clamp to the range from 0 to content minus viewport, which is 0 when the content fits.
 */
#include "qf/installer/gui/step_looks.hpp"

#include <algorithm>
#include <cmath>

#include "qf/installer/gui/ready.hpp"
#include "palette.hpp"

namespace qf::installer::gui::looks {

namespace {

using namespace palette;

void tick_box(OptionLook& look, bool ticked) {
    look.box_fill = ticked ? kAccent : kClear;
    look.box_border = ticked ? kAccent : kMuted;
    look.mark = ticked ? "\u2713" : "";
}

}  // namespace

// Locked outranks ticked and ticked outranks hovered for the fill, but focus still shows on a
// locked card's border.
ChoiceCardLook choice_card(bool locked, bool ticked, bool hovered, bool focused) {
    ChoiceCardLook look;
    look.fill = locked ? kSurfaceDeep : ticked ? kAccentShade : hovered ? "#191d24" : "#0e1117";
    look.border = focused ? kAccentLight : ticked && !locked ? kAccent : "#23262d";
    look.border_width = focused ? 2 : 1;
    look.opacity = locked ? 0.72 : 1.0;
    return look;
}

bool choice_mark_round(std::string_view mode) { return mode == "one"; }

OptionLook option_card(bool ticked, bool focused, std::string_view note) {
    OptionLook look;
    look.fill = ticked ? kAccentShade : kSurfaceDeep;
    look.border = focused ? kAccentLight : ticked ? kAccent : kSurfaceRaised;
    look.border_width = focused ? 2 : 1;
    tick_box(look, ticked);
    look.note = note;
    look.note_colour = kMuted;
    return look;
}

OptionLook close_steam_card(bool allowed, bool must_close, std::string_view fix, bool focused,
                            std::string_view note, std::string_view blocked_note) {
    // Only the three fields that close_steam_blocked reads are set. A non-empty fix blocks even
    // when allowed is true, so the card can be ticked and still carry the warning border and the
    // fix text.
    ReadyGate gate;
    gate.steam_must_close = must_close;
    gate.close_steam = allowed;
    gate.fix_problem = fix;
    const bool blocked = close_steam_blocked(gate);
    OptionLook look;
    look.fill = allowed ? kAccentShade : kSurfaceDeep;
    look.border = focused ? kAccentLight : blocked ? kWarnBorder : allowed ? kAccent : kSurfaceRaised;
    look.border_width = focused ? 2 : 1;
    tick_box(look, allowed);
    look.note = !fix.empty() ? fix : blocked ? blocked_note : note;
    look.note_colour = blocked ? kWarn : kMuted;
    return look;
}

PanelLook runtime_panel(bool present) {
    if (present) return {"#12301f", "#1e4a31", "\u2713", "#4bde87"};
    return {"#332b12", kWarnBorder, "!", kWarn};
}

PanelLook base_row(bool skipped) {
    if (skipped) return {"#12301f", "#1e4a31", "", ""};
    return {kSurfaceDeep, kSurfaceRaised, "", ""};
}

ButtonLook action_button(bool filled, bool focused) {
    ButtonLook look;
    look.fill = filled ? kAccent : kSurfaceDeep;
    look.border = focused ? kAccentLight : filled ? kClear : kSurfaceRaised;
    look.border_width = focused ? 2 : filled ? 0 : 1;
    look.label = filled ? kSurfaceDeep : "#f2f3f5";
    look.weight = filled ? 700 : 600;
    return look;
}

double follow_offset(double top, double height, double viewport, double content, double current) {
    if (std::isnan(top) || std::isnan(height) || std::isnan(viewport) || std::isnan(content) || std::isnan(current))
        return current;
    double offset = current;
    // An item taller than the viewport aligns by its top, so its start stays visible. Otherwise
    // the view moves just enough: top 500, height 100, viewport 300 and current 0 give 300.
    if (top < current || height > viewport) {
        offset = top;
    } else if (top + height > current + viewport) {
        offset = top + height - viewport;
    }
    const double end = std::max(0.0, content - viewport);
    return std::clamp(offset, 0.0, end);
}

double arrow_step(double viewport) { return std::max(40.0, std::isnan(viewport) ? 0.0 : viewport / 4); }

// Returns the new offset, or -1 for no scroll: at the end of the range, or when the next stop lies
// within one step of the visible area. With viewport 400 the step is 100, so from 0 a stop at 450
// gives -1 and one at 700 scrolls to 100.
double arrow_scroll(double current, double viewport, double content, int direction, bool has_stop,
                    double stop_top, double stop_height) {
    if (std::isnan(current) || std::isnan(viewport) || std::isnan(content) || direction == 0) return -1;
    const double end = std::max(0.0, content - viewport);
    const double step = arrow_step(viewport);
    // Half a pixel of slack: offsets come from layouts in fractions.
    if (direction > 0) {
        if (current >= end - 0.5) return -1;
        if (has_stop && !std::isnan(stop_top) && stop_top <= current + viewport + step) return -1;
        return std::min(end, current + step);
    }
    if (current <= 0.5) return -1;
    // Going up, the stop's bottom edge decides, so its height must be known too.
    if (has_stop && !std::isnan(stop_top) && !std::isnan(stop_height) && stop_top + stop_height >= current - step)
        return -1;
    return std::max(0.0, current - step);
}

double page_scroll(double current, double viewport, double content, int direction) {
    if (std::isnan(current) || std::isnan(viewport) || std::isnan(content)) return current;
    const double end = std::max(0.0, content - viewport);
    // A page keeps one arrow step of overlap: viewport 400 moves 300. In a small viewport the
    // arrow step is the least move, so 60 moves 40.
    const double by = std::max(arrow_step(viewport), viewport - arrow_step(viewport));
    return std::clamp(direction > 0 ? current + by : current - by, 0.0, end);
}

}  // namespace qf::installer::gui::looks
