/*
 * Turns a content block's kind, tone, size and clock time into the slot, height, opacity and
 * colours to draw it with. The functions share no state and never fail: an unknown kind or tone
 * falls through to a neutral result. Kinds with separate mouse and gamepad forms pick one by the
 * `mouse` flag.
 */
#include "qf/installer/gui/block_look.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qf::installer::gui {

BlockSlot block_slot(std::string_view kind, bool mouse) {
    if (kind == "heading") return BlockSlot::Heading;
    if (kind == "text") return BlockSlot::Text;
    if (kind == "spacer") return BlockSlot::Spacer;
    if (kind == "button-row") return BlockSlot::ButtonRow;
    if (kind == "hero") return BlockSlot::Hero;
    if (kind == "image") return BlockSlot::Image;
    if (kind == "card") return mouse ? BlockSlot::CardMouse : BlockSlot::CardGamepad;
    if (kind == "checkbox") return mouse ? BlockSlot::CheckboxMouse : BlockSlot::CheckboxGamepad;
    if (kind == "form") return BlockSlot::Form;
    if (kind == "stat-cards") return mouse ? BlockSlot::StatCardsMouse : BlockSlot::StatCardsGamepad;
    if (kind == "checklist") return mouse ? BlockSlot::ChecklistMouse : BlockSlot::ChecklistGamepad;
    if (kind == "rich-log") return mouse ? BlockSlot::RichLogMouse : BlockSlot::RichLogGamepad;
    return BlockSlot::None;
}

// Scales the picture to `width`, then caps the height. A 1200 × 400 picture at width 600 comes to
// 200, which the mouse cap of 160 cuts and the gamepad cap of 320 leaves alone. A picture width of
// 0 means no picture; the divisor is kept at 1 or more.
float plate_height(double width, double picture_width, double picture_height, std::int32_t height_limit,
                   bool mouse) {
    const double limit = height_limit > 0 ? static_cast<double>(height_limit) : (mouse ? 160.0 : 320.0);
    const bool picture = picture_width != 0;
    const float natural = picture ? static_cast<float>(width * picture_height / std::max(picture_width, 1.0))
                                  : (mouse ? 96.0f : 180.0f);
    return std::min(natural, static_cast<float>(limit));
}

// A sine at 0.125 degrees per millisecond: one cycle takes 2880 ms and the result stays within
// 0.45 to 0.80.
float pending_pulse(double clock_ms) {
    const double radians = clock_ms * 0.125 * std::numbers::pi / 180.0;
    return static_cast<float>(0.45 + 0.35 * 0.5 * (std::sin(radians) + 1.0));
}

std::string_view stat_value_colour(std::string_view tone) {
    if (tone == "ok") return "#4bde87";
    if (tone == "warn") return "#eccc54";
    if (tone == "error") return "#f2604c";
    if (tone == "info") return "#5fa8f5";
    return "#f2f3f5";
}

ChecklistLook checklist_look(std::string_view tone) {
    if (tone == "ok") return {"#12301f", "#1e4a31", "#4bde87", 0, "✓", "#f2f3f5", false};
    if (tone == "warn") return {"#332b12", "#4a3517", "#eccc54", 0, "!", "#f2f3f5", false};
    if (tone == "error") return {"#3a1e1a", "#5a2a22", "#f2604c", 0, "✗", "#f2f3f5", false};
    if (tone == "pending") return {"#13161b", "#23262d", "transparent", 2, "", "#6c737f", true};
    return {"#13161b", "#23262d", "transparent", 0, "", "#f2f3f5", false};
}

}  // namespace qf::installer::gui
