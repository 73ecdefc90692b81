// The overlays' looks by state, and the choice list's scroll offset.

#include <gtest/gtest.h>

#include <string>

#include "qf/installer/gui/overlay_looks.hpp"

namespace looks = qf::installer::gui::looks;
using looks::BoxLook;

namespace {

// Pins down, as exact values, what the look functions return for overlay buttons, rows, marks and
// probe boxes. The functions are called with plain flags, tones and numbers, with no window built,
// so the cases share no state and can run in any order. The larger tests walk a table whose rows
// hold the inputs and the complete expected result. Looks are compared whole, so changing one
// colour or border width in the palette fails each row that uses it.
struct ErrorActionCase {
    bool primary, focused;
    BoxLook want;
};

// Focus on a non-primary button changes just the border colour and width (1 to 2), while a focused
// primary also swaps its fill and text colours.
TEST(OverlayLooks, ErrorActionByPrimaryAndFocus) {
    const ErrorActionCase cases[] = {
        {true, true, {"#e8a33d", "#f2b457", 2, "#0b0e12", "#0b0e12"}},
        {true, false, {"#2a1e0e", "#16191f", 1, "#f2f3f5", "#f2f3f5"}},
        {false, true, {"#0b0e12", "#f2b457", 2, "#f2f3f5", "#f2f3f5"}},
        {false, false, {"#0b0e12", "#16191f", 1, "#f2f3f5", "#f2f3f5"}},
    };
    for (const auto& c : cases) {
        // The two flags are printed run together, so a failure reading "truefalse" means primary
        // and unfocused.
        EXPECT_EQ(looks::error_action(c.primary, c.focused), c.want) << c.primary << c.focused;
    }
}

struct ActionCase {
    std::string tone;
    bool focused;
    BoxLook want;
    // Depends on the tone alone, so both focus rows of a tone carry the same glyph.
    std::string glyph;
};

// An empty or unknown tone must give the neutral look and glyph rather than fail. Focus on a
// danger row changes the border but keeps the red fill, so the warning stays readable.
TEST(OverlayLooks, AnswerRowByToneAndFocus) {
    const ActionCase cases[] = {
        {"safe", true, {"#e8a33d", "#f2b457", 2, "#0b0e12", "#0b0e12"}, "a"},
        {"safe", false, {"#2a1e0e", "#16191f", 1, "#f2f3f5", "#6c737f"}, "a"},
        {"danger", true, {"#3a1e1a", "#f2604c", 2, "#ff8c7a", "#6c737f"}, "x"},
        {"danger", false, {"#3a1e1a", "#5a2a22", 1, "#ff8c7a", "#6c737f"}, "x"},
        {"neutral", true, {"#0b0e12", "#f2b457", 2, "#f2f3f5", "#6c737f"}, "y"},
        {"neutral", false, {"#0b0e12", "#16191f", 1, "#f2f3f5", "#6c737f"}, "y"},
        {"", true, {"#0b0e12", "#f2b457", 2, "#f2f3f5", "#6c737f"}, "y"},
        {"", false, {"#0b0e12", "#16191f", 1, "#f2f3f5", "#6c737f"}, "y"},
        // Tones are compared whole and case by case.
        {"Safe", true, {"#0b0e12", "#f2b457", 2, "#f2f3f5", "#6c737f"}, "y"},
    };
    for (const auto& c : cases) {
        // The quotes make the empty tone visible in a failure message.
        EXPECT_EQ(looks::action_button(c.tone, c.focused), c.want) << '"' << c.tone << "\" " << c.focused;
        EXPECT_EQ(looks::action_glyph(c.tone), c.glyph) << c.tone;
    }
}

// Here the fallback is the info look: an empty tone and the wrongly cased "Danger" both get it.
TEST(OverlayLooks, ToneMarkAndMousePanelByTone) {
    struct Case {
        std::string tone;
        looks::ToneMarkLook mark;
        looks::PanelLook panel;
    };
    const Case cases[] = {
        {"danger", {"#3a1e1a", "#f2604c", "✗"}, {"#5a2a22", "#f2604c"}},
        {"warning", {"#332b12", "#eccc54", "!"}, {"#4a3517", "#eccc54"}},
        {"info", {"#1b2436", "#5fa8f5", "i"}, {"#2a3a54", "#5fa8f5"}},
        {"", {"#1b2436", "#5fa8f5", "i"}, {"#2a3a54", "#5fa8f5"}},
        {"Danger", {"#1b2436", "#5fa8f5", "i"}, {"#2a3a54", "#5fa8f5"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks::tone_mark(c.tone), c.mark) << c.tone;
        EXPECT_EQ(looks::mouse_panel(c.tone), c.panel) << c.tone;
    }
}

TEST(OverlayLooks, OnlyTheLastLogLineStandsOutAndTheResultIsGreen) {
    // Takes a zero-based index and the line count, so a log of one line has its last line at index
    // 0.
    EXPECT_EQ(looks::error_log_line(0, 1), "#ff8c7a");
    EXPECT_EQ(looks::error_log_line(7, 8), "#ff8c7a");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(looks::error_log_line(i, 8), "#6c737f") << i;
    EXPECT_EQ(looks::error_result(), "#4bde87");
}

TEST(OverlayLooks, ChoiceRowsAndBackButton) {
    // The parentheses around BoxLook{...} are needed: without them the macro would split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(looks::choice_row(true), (BoxLook{"#e8a33d", "#f2b457", 2, "#0b0e12", "#0b0e12"}));
    EXPECT_EQ(looks::choice_row(false), (BoxLook{"#0b0e12", "#16191f", 1, "#f2f3f5", "#f2f3f5"}));
    EXPECT_EQ(looks::choice_back(true), (BoxLook{"#0b0e12", "#f2b457", 2, "#a2a8b2", "#a2a8b2"}));
    EXPECT_EQ(looks::choice_back(false), (BoxLook{"#0b0e12", "#16191f", 1, "#a2a8b2", "#a2a8b2"}));
}

TEST(OverlayLooks, ChoiceOffsetKeepsTheFocusedRowInView) {
    struct Case {
        const char* name;
        // A focus equal to rows means the back button, which comes after the last row.
        int focus, rows;
        bool compact;
        double list, want;
    };
    // The expected offsets fit a step of 62 per row, 50 when compact, with 6 taken off after the
    // last row. Focus 4 in a list of 300 gives 5 * 62 - 300 = 10. Focus 19 would give 940, but is
    // capped at the end of the content, 20 * 62 - 6 - 300 = 934. Compact focus 6 gives 7 * 50 -
    // 300 = 50. Negative results become 0.
    const Case cases[] = {
        {"first row", 0, 20, false, 300, 0},
        {"negative focus", -3, 20, false, 300, 0},
        {"still visible", 3, 20, false, 300, 0},
        {"fifth row at the bottom edge", 4, 20, false, 300, 10},
        {"back button shows the end", 20, 20, false, 300, 934},
        {"last row ends flush", 19, 20, false, 300, 934},
        {"compact back button", 20, 20, true, 300, 694},
        {"compact fifth row", 5, 20, true, 300, 0},
        {"compact seventh row", 6, 20, true, 300, 50},
        {"all rows fit", 2, 3, false, 600, 0},
        {"no rows", 0, 0, false, 300, 0},
        {"list of no height", 1, 5, false, 0, 124},
    };
    for (const auto& c : cases) {
        // No current offset is passed in, so the result follows from the focus alone and the cases
        // do not affect each other.
        EXPECT_DOUBLE_EQ(looks::choice_offset(c.focus, c.rows, looks::choice_row_height(c.compact), c.list), c.want)
            << c.name;
    }
}

TEST(OverlayLooks, ProbeRowsAndBoxes) {
    const auto unseen = looks::probe_tick(false);
    EXPECT_EQ(unseen.mark, "·");
    EXPECT_EQ(unseen.box, (BoxLook{"#0b0e12", "#23262d", 1, "#4c525c", "#6c737f"}));
    const auto seen = looks::probe_tick(true);
    EXPECT_EQ(seen.mark, "✓");
    EXPECT_EQ(seen.box, (BoxLook{"#12301f", "#4bde87", 1, "#4bde87", "#f2f3f5"}));

    const auto heard = looks::probe_focus_line(true);
    // The wording is compared byte for byte, so an edit to the probe's text has to be made here
    // too.
    EXPECT_EQ(heard.words, "✓ окно слышит клавиатуру — молчание кнопки значит, что она правда ничего не шлёт");
    EXPECT_EQ(heard.box, (BoxLook{"#12301f", "#1e4a31", 1, "#4bde87", "#4bde87"}));
    const auto deaf = looks::probe_focus_line(false);
    EXPECT_EQ(deaf.words, "✗ НЕТ ФОКУСА — ткни мышью в окно, иначе замер бессмысленен");
    EXPECT_EQ(deaf.box, (BoxLook{"#3a1e1a", "#5a2a22", 1, "#ff8c7a", "#ff8c7a"}));

    const auto waiting = looks::probe_click_target(false);
    EXPECT_EQ(waiting.words, "Ткни сюда мышью / R2 / тачпадом — проверим клик");
    EXPECT_EQ(waiting.box, (BoxLook{"#13161b", "#23262d", 1, "#a2a8b2", "#a2a8b2"}));
    const auto clicked = looks::probe_click_target(true);
    EXPECT_EQ(clicked.words, "✓ клик мыши работает — можно жать дальше");
    EXPECT_EQ(clicked.box, (BoxLook{"#12301f", "#1e4a31", 1, "#4bde87", "#4bde87"}));
}

}  // namespace
