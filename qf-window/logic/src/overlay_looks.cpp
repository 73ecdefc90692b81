/*
 * Maps focus flags and tone words to the colours, border widths, glyphs and words that overlays
 * are drawn with. Each function builds its result from its arguments and the shared palette alone,
 * so calls may come in any order. Tones are matched as exact strings, and an unmatched one gets
 * the neutral look. The one piece of layout arithmetic is the scrolling of the choice list.
 */
#include "qf/installer/gui/overlay_looks.hpp"

#include <algorithm>

#include "palette.hpp"

namespace qf::installer::gui::looks {

namespace {

using namespace palette;

constexpr double kChoiceGap = 6;

}  // namespace

// The text turns dark only on the bright accent fill, which needs both flags; a focused secondary
// action keeps its deep fill and light text.
BoxLook error_action(bool primary, bool focused) {
    BoxLook look;
    look.fill = primary ? (focused ? kAccent : kAccentShade) : kSurfaceDeep;
    look.border = focused ? kAccentLight : kSurfaceRaised;
    look.border_width = focused ? 2 : 1;
    look.text = primary && focused ? kSurfaceDeep : kText;
    look.detail = look.text;
    return look;
}

// Focus widens the border for every tone, but only a safe button changes its fill with it; danger
// shows focus through the border alone.
BoxLook action_button(std::string_view tone, bool focused) {
    const bool safe = tone == "safe";
    const bool danger = tone == "danger";
    BoxLook look;
    look.fill = safe ? (focused ? kAccent : kAccentShade) : danger ? kErrorFill : kSurfaceDeep;
    look.border = danger ? (focused ? kError : kErrorBorder) : (focused ? kAccentLight : kSurfaceRaised);
    look.border_width = focused ? 2 : 1;
    if (safe && focused) {
        look.text = kSurfaceDeep;
        look.detail = kSurfaceDeep;
    } else {
        look.text = danger ? kErrorLight : kText;
        look.detail = kMuted;
    }
    return look;
}

std::string action_glyph(std::string_view tone) {
    if (tone == "safe") return "a";
    if (tone == "danger") return "x";
    return "y";
}

// Here "safe" has no branch of its own and falls through to the blue default, as it does in
// mouse_panel.
ToneMarkLook tone_mark(std::string_view tone) {
    if (tone == "danger") return {kErrorFill, kError, "✗"};
    if (tone == "warning") return {"#332b12", "#eccc54", "!"};
    return {"#1b2436", "#5fa8f5", "i"};
}

PanelLook mouse_panel(std::string_view tone) {
    if (tone == "danger") return {kErrorBorder, kError};
    if (tone == "warning") return {"#4a3517", "#eccc54"};
    return {"#2a3a54", "#5fa8f5"};
}

// Only the last line stands out: with count 5 that is index 4.
std::string error_log_line(int index, int count) { return index == count - 1 ? kErrorLight : kMuted; }

std::string error_result() { return kOk; }

BoxLook choice_row(bool focused) {
    BoxLook look;
    look.fill = focused ? kAccent : kSurfaceDeep;
    look.border = focused ? kAccentLight : kSurfaceRaised;
    look.border_width = focused ? 2 : 1;
    look.text = focused ? kSurfaceDeep : kText;
    look.detail = look.text;
    return look;
}

BoxLook choice_back(bool focused) {
    BoxLook look;
    look.fill = kSurfaceDeep;
    look.border = focused ? kAccentLight : kSurfaceRaised;
    look.border_width = focused ? 2 : 1;
    look.text = kCaption;
    look.detail = kCaption;
    return look;
}

double choice_row_height(bool compact) { return compact ? 44 : 56; }

// The scroll distance is positive and brings the focused row's bottom into view. With 10 rows of
// 44 in a list of 200, focus 5 gives 6 * 50 - 200 = 100. Focus 9 would give 300, but no gap
// follows the last row, so the content is 494 and the result stops at 294. A focus past the rows
// stops there too.
double choice_offset(int focus, int rows, double row_height, double list_height) {
    if (focus <= 0 || rows <= 0) return 0;
    const double pitch = row_height + kChoiceGap;
    const double content = rows * row_height + (rows - 1) * kChoiceGap;
    // A list taller than its content would make this negative, so zero keeps short lists
    // unscrolled.
    const double end = std::max(content - list_height, 0.0);
    return std::min(std::max((focus + 1) * pitch - list_height, 0.0), end);
}

TickLook probe_tick(bool seen) {
    TickLook look;
    look.box.fill = seen ? kOkShade : kSurfaceDeep;
    look.box.border = seen ? kOk : kBorder;
    look.box.border_width = 1;
    look.box.text = seen ? kOk : "#4c525c";
    look.box.detail = seen ? kText : kMuted;
    look.mark = seen ? "✓" : "·";
    return look;
}

NoteLook probe_focus_line(bool has_focus) {
    NoteLook look;
    look.box.border_width = 1;
    if (has_focus) {
        look.box.fill = kOkShade;
        look.box.border = kOkTint;
        look.box.text = kOk;
        look.words = "✓ окно слышит клавиатуру — молчание кнопки значит, что она правда ничего не шлёт";
    } else {
        look.box.fill = kErrorFill;
        look.box.border = kErrorBorder;
        look.box.text = kErrorLight;
        look.words = "✗ НЕТ ФОКУСА — ткни мышью в окно, иначе замер бессмысленен";
    }
    // Set after the branches so that it follows whichever text colour was chosen.
    look.box.detail = look.box.text;
    return look;
}

NoteLook probe_click_target(bool clicked) {
    NoteLook look;
    look.box.border_width = 1;
    if (clicked) {
        look.box.fill = kOkShade;
        look.box.border = kOkTint;
        look.box.text = kOk;
        look.words = "✓ клик мыши работает — можно жать дальше";
    } else {
        look.box.fill = "#13161b";
        look.box.border = kBorder;
        look.box.text = kCaption;
        look.words = "Ткни сюда мышью / R2 / тачпадом — проверим клик";
    }
    look.box.detail = look.box.text;
    return look;
}

}  // namespace qf::installer::gui::looks
