#pragma once

// What the page view's blocks show, as plain values: which element a block
// row holds, the image plate's height, the pulse of pending checklist
// marks and the tone looks of checklists and statistic values. QML only
// binds these. The rich-log block's follow-or-hold machine is the live
// logs' TailFollower (install_look.hpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::installer::gui {

// The 17 element slots of a block row, in their fixed order; None for a
// kind that names no element (compared byte for byte).
enum class BlockSlot : std::uint8_t {
    None,
    Heading,
    Text,
    Spacer,
    ButtonRow,
    Hero,
    Image,
    CardGamepad,
    CardMouse,
    CheckboxGamepad,
    CheckboxMouse,
    Form,
    StatCardsGamepad,
    StatCardsMouse,
    ChecklistGamepad,
    ChecklistMouse,
    RichLogGamepad,
    RichLogMouse,
};

BlockSlot block_slot(std::string_view kind, bool mouse);

// The image plate's height for a plate `width` wide showing a picture of
// `picture_width` x `picture_height` pixels (width 0: no picture), under a
// row height limit (0 or less: the mode's own). Single precision, as the
// plate stores it.
float plate_height(double width, double picture_width, double picture_height, std::int32_t height_limit,
                   bool mouse);

// The opacity of a pending checklist mark at the animation clock: a swing
// between 0.45 and 0.80 with a period of 2880 ms.
float pending_pulse(double clock_ms);

// The value colour of a statistic card by its tone word.
std::string_view stat_value_colour(std::string_view tone);

// One checklist row's look by its state word.
struct ChecklistLook {
    std::string_view fill, border, mark;  // mark: "transparent" when none
    int mark_border = 0;                  // the pending outline's width
    std::string_view glyph, label;
    bool pulses = false;

    friend bool operator==(const ChecklistLook&, const ChecklistLook&) = default;
};

ChecklistLook checklist_look(std::string_view tone);

}  // namespace qf::installer::gui
