// The frames' texts: the mouse bar's two labels, the gamepad footer's two
// labels and hint, the step counter, which footer item shows the focus, and
// what a click on the footer buttons and the mode switch does.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "key_words.hpp"
#include "qf/installer/gui/labels.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/installer/gui/window_state.hpp"

namespace gui = qf::installer::gui;
using gui::WindowState;

namespace {

using Setup = std::function<void(WindowState&)>;

// A screen with an install state; `extra` sets the log, blocking and verify.
struct Screen {
    // The tables fill this record by position, so the order of the fields matters: {"ready", 0,
    // false, false, true} sets verify, not blocked. Inserting a field in the middle would silently
    // shift the meaning of the existing cases.
    std::string id;
    int install = 0;
    bool log = false;
    bool blocked = false;
    bool verify = false;
    std::string stopping = {};
};

void apply(WindowState& s, const Screen& at, bool mouse) {
    s.set_words(window_test::key_words());
    s.set_mouse_mode(mouse);
    s.set_screen(at.id);
    // Any step but the first. On step 0 the language screen's secondary action is quit() instead
    // of prev_screen(), which a separate test covers by setting the index back after this call.
    s.set_step_index(2);
    s.set_install_state(at.install);
    s.set_log_shown(at.log);
    // Blocking takes both flags together: the condition is present and the user has not agreed to
    // resolve it. The ready screen then has no primary label, even with verify set. When the case
    // is not blocked, both flags keep the values they have in a new state.
    if (at.blocked) {
        s.set_steam_must_close(true);
        s.set_close_steam(false);
    }
    s.set_verify_install(at.verify);
    s.set_stopping_text(at.stopping);
}

struct LabelCase {
    std::string name;
    Screen at;
    std::string primary;
    std::string secondary;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in a
// failure instead of the raw bytes of the record.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

// --- mouse frame ----------------------------------------------------------------

class MouseLabels : public testing::TestWithParam<LabelCase> {};

// Each label is read twice, from the free function and from the state's own accessor, so the two
// ways of asking cannot drift apart.
TEST_P(MouseLabels, BarButtons) {
    const auto& c = GetParam();
    WindowState s;
    apply(s, c.at, true);
    EXPECT_EQ(gui::mouse_primary_label(s), c.primary);
    EXPECT_EQ(gui::mouse_secondary_label(s), c.secondary);
    EXPECT_EQ(s.mouse_primary_label(), c.primary);
    EXPECT_EQ(s.mouse_secondary_label(), c.secondary);
}

// On the install screen the details label is the primary until state 5, when continue takes that
// place and details moves to the secondary. Abort is already offered there in state 0. A stopping
// text removes it, but no longer matters once state 5 is reached. The case names become test
// names, so they may hold only letters, digits and underscores and must be unique within this
// list.
INSTANTIATE_TEST_SUITE_P(
    Summary, MouseLabels,
    testing::Values(
        LabelCase{"language", {"language"}, "action.continue", "action.quit"},
        LabelCase{"blocks", {"blocks"}, "action.next", "action.back"},
        LabelCase{"destination", {"destination"}, "action.next", "action.back"},
        LabelCase{"components", {"components"}, "action.next", "action.back"},
        LabelCase{"settings", {"settings"}, "action.next", "action.back"},
        LabelCase{"ready", {"ready"}, "action.install", "action.back"},
        LabelCase{"ready_verify", {"ready", 0, false, false, true}, "action.verify-install", "action.back"},
        LabelCase{"ready_blocked", {"ready", 0, false, true, true}, "", "action.back"},
        LabelCase{"install_before_start", {"install", 0}, "action.details", "action.abort"},
        LabelCase{"install_log_open", {"install", 0, true}, "action.details-hide", "action.abort"},
        LabelCase{"install_ended", {"install", 5}, "action.continue", "action.details"},
        LabelCase{"install_ended_log_open", {"install", 5, true}, "action.continue", "action.details-hide"},
        // a stop under way leaves nothing to stop
        LabelCase{"install_stopping", {"install", 3, false, false, false, "stopping"}, "action.details", ""},
        LabelCase{"stopping_past_the_end", {"install", 5, false, false, false, "stopping"}, "action.continue",
                  "action.details"},
        LabelCase{"unknown_screen", {"elsewhere"}, "", "action.back"}),
    [](const auto& info) { return info.param.name; });

// While the install runs (states 1 to 4) on each screen.
INSTANTIATE_TEST_SUITE_P(
    Running, MouseLabels,
    testing::Values(
        LabelCase{"language_1", {"language", 1}, "", "action.abort"},
        LabelCase{"blocks_2", {"blocks", 2}, "", "action.abort"},
        LabelCase{"destination_3", {"destination", 3}, "action.next", "action.abort"},
        LabelCase{"components_4", {"components", 4}, "action.next", "action.abort"},
        LabelCase{"settings_1", {"settings", 1}, "action.next", "action.abort"},
        LabelCase{"ready_2", {"ready", 2}, "action.install", "action.abort"},
        LabelCase{"ready_blocked_3", {"ready", 3, false, true}, "", "action.abort"},
        LabelCase{"install_3", {"install", 3}, "action.details", "action.abort"},
        LabelCase{"install_4_log_open", {"install", 4, true}, "action.details-hide", "action.abort"},
        LabelCase{"unknown_4", {"elsewhere", 4}, "", "action.abort"}),
    [](const auto& info) { return info.param.name; });

// --- gamepad frame --------------------------------------------------------------

struct PadCase {
    // The order here is hint, secondary, primary, unlike LabelCase, where the primary comes first.
    // Swapping the last two in a new row still compiles, since all of them are strings.
    std::string name;
    Screen at;
    std::string hint;
    std::string secondary;
    std::string primary;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class PadTexts : public testing::TestWithParam<PadCase> {};

TEST_P(PadTexts, HintAndButtons) {
    const auto& c = GetParam();
    WindowState s;
    apply(s, c.at, false);
    EXPECT_EQ(gui::pad_footer_hint(s), c.hint);
    EXPECT_EQ(gui::pad_secondary_label(s), c.secondary);
    EXPECT_EQ(gui::pad_primary_label(s), c.primary);
    EXPECT_EQ(s.pad_footer_hint(), c.hint);
    EXPECT_EQ(s.pad_secondary_label(), c.secondary);
    EXPECT_EQ(s.pad_primary_label(), c.primary);
}

// The gamepad differs from the mouse bar in several ways. The language screen has no buttons until
// an install runs, the secondary reads stop instead of abort, and blocks keeps its next button
// during an install. The installing hint covers states 1 to 4 on any tabled screen, and a stopping
// text replaces it. State 6 shows that only 5 means ended: the stop button stays, but the hint
// returns to the focus one.
INSTANTIATE_TEST_SUITE_P(
    WhatTheUserSees, PadTexts,
    testing::Values(
        PadCase{"language", {"language"}, "hint.language", "", ""},
        PadCase{"blocks", {"blocks"}, "hint.focus", "action.back", "action.next"},
        PadCase{"destination", {"destination"}, "hint.focus", "action.back", "action.next"},
        PadCase{"components", {"components"}, "hint.focus", "action.back", "action.next"},
        // the settings page is left forward by its footer's Next as well
        PadCase{"settings_has_next", {"settings"}, "hint.focus", "action.back", "action.next"},
        PadCase{"ready_blocked", {"ready", 0, false, true, true}, "hint.focus", "action.back", ""},
        PadCase{"ready_verify", {"ready", 0, false, false, true}, "hint.focus", "action.back",
                "action.verify-install"},
        PadCase{"ready", {"ready"}, "hint.focus", "action.back", "action.install"},
        PadCase{"install_before_first_phase", {"install", 0}, "hint.focus", "action.stop", "action.details"},
        PadCase{"install_before_first_phase_log", {"install", 0, true}, "hint.focus", "action.stop",
                "action.details-hide"},
        PadCase{"install_running", {"install", 2}, "hint.installing", "action.stop", "action.details"},
        PadCase{"install_running_log", {"install", 4, true}, "hint.installing", "action.stop",
                "action.details-hide"},
        PadCase{"install_ended", {"install", 5}, "hint.focus", "action.details", "action.continue"},
        // a stop under way: no stop button, and the hint says what happens
        PadCase{"install_stopping", {"install", 2, false, false, false, "stopping"}, "stopping", "",
                "action.details"},
        PadCase{"stopping_on_blocks", {"blocks", 1, false, false, false, "stopping"}, "stopping", "", "action.next"},
        PadCase{"install_ended_log", {"install", 5, true}, "hint.focus", "action.details-hide", "action.continue"},
        PadCase{"running_on_language", {"language", 3}, "hint.installing", "action.stop", ""},
        PadCase{"running_on_blocks", {"blocks", 1}, "hint.installing", "action.stop", "action.next"},
        PadCase{"other_install_state_is_not_ended", {"install", 6}, "hint.focus", "action.stop",
                "action.details"}),
    [](const auto& info) { return info.param.name; });

// A plain TEST can share this suite name because the parameterised tests are registered under the
// prefix "WhatTheUserSees/". The state is left without words on purpose: an empty label means no
// button, so the footer count must not include it.
TEST(PadTexts, EmptyWordsHideBothButtonsAndTheHint) {
    WindowState s;
    for (const char* id : {"language", "blocks", "ready", "install", "settings"}) {
        s.set_screen(id);
        EXPECT_EQ(s.pad_primary_label(), "") << id;
        EXPECT_EQ(s.pad_secondary_label(), "") << id;
        EXPECT_EQ(s.pad_footer_hint(), "") << id;
        EXPECT_EQ(s.mouse_primary_label(), "") << id;
    }
    s.set_step_index(1);
    s.set_step_count(8);
    // The separators are fixed and do not depend on the words, so empty ones leave a leading blank
    // and two blanks between the numbers.
    EXPECT_EQ(s.step_text(), " 2  8");
    EXPECT_EQ(s.footer_count(), 1) << "only the Menu button, which needs no label";
}

// --- step counter ---------------------------------------------------------------

TEST(StepText, JoinsPrefixNumberWordAndCount) {
    gui::Words ru;
    ru.step_prefix = "шаг";
    ru.step_of = "из";
    gui::Words en;
    en.step_prefix = "step";
    en.step_of = "of";
    EXPECT_EQ(gui::step_text(ru, 1, 8), "шаг 2 из 8");
    EXPECT_EQ(gui::step_text(en, 1, 8), "step 2 of 8");
    EXPECT_EQ(gui::step_text(en, 0, 1), "step 1 of 1");
    // shown as written, without comparing the two numbers
    EXPECT_EQ(gui::step_text(en, 11, 3), "step 12 of 3");
    EXPECT_EQ(gui::step_text(en, -1, 0), "step 0 of 0");
    // Adding 1 to the largest 32-bit value would overflow, which is undefined for signed integers,
    // so the number stays at 2147483647. The line for max - 1 reaches the same text by ordinary
    // addition, which shows the limit does not set in one step too early.
    const auto max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(gui::step_text(en, max, max), "step 2147483647 of 2147483647");
    EXPECT_EQ(gui::step_text(en, max - 1, 5), "step 2147483647 of 5");

    WindowState s;
    s.set_words(en);
    s.set_step_index(3);
    s.set_step_count(9);
    EXPECT_EQ(s.step_text(), "step 4 of 9");
}

// --- footer focus flags ---------------------------------------------------------

struct FlagCase {
    std::string name;
    std::string screen;
    bool mouse;
    int step;
    int focus;
    bool primary, secondary, quit;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class FocusFlags : public testing::TestWithParam<FlagCase> {};

// The focus index runs through the content first, then the primary, the secondary and the quit
// control. With two language rows in mouse mode these are 2, 3 and 4. A button without a label
// takes no slot: on the gamepad's language screen the quit control follows directly at 2. An index
// past the end, such as 9, lights none of the three flags.
TEST_P(FocusFlags, TrueOnlyOnTheirOwnSlot) {
    const auto& c = GetParam();
    WindowState s;
    s.set_words(window_test::key_words());
    s.set_mouse_mode(c.mouse);
    s.set_screen(c.screen);
    s.set_step_index(c.step);
    s.set_focus_index(c.focus);
    EXPECT_EQ(s.primary_focused(), c.primary);
    EXPECT_EQ(s.secondary_focused(), c.secondary);
    EXPECT_EQ(s.quit_focused(), c.quit);
}

// The language screen has two rows: focus 1 is the last row, footer -1.
INSTANTIATE_TEST_SUITE_P(
    Window, FocusFlags,
    testing::Values(FlagCase{"mouse_last_row_is_not_the_primary", "language", true, 0, 1, false, false, false},
                    FlagCase{"mouse_continue", "language", true, 0, 2, true, false, false},
                    FlagCase{"mouse_quit_button", "language", true, 0, 3, false, true, false},
                    FlagCase{"mouse_close_control", "language", true, 0, 4, false, false, true},
                    FlagCase{"pad_last_card_is_not_the_missing_primary", "language", false, 2, 1, false, false,
                             false},
                    FlagCase{"pad_menu_after_the_cards", "language", false, 2, 2, false, false, true},
                    // The ready screen's one content item is its verify card.
                    FlagCase{"pad_ready_back", "ready", false, 3, 2, false, true, false},
                    FlagCase{"pad_ready_install", "ready", false, 3, 1, true, false, false},
                    FlagCase{"out_of_range_is_nothing", "ready", false, 3, 9, false, false, false}),
    [](const auto& info) { return info.param.name; });

// --- clicks on the footer and the mode switch -----------------------------------

struct ActionCase {
    // The two expected strings are the output of describe(), with the steps joined by "; " in the
    // order they would run.
    std::string name;
    Screen at;
    bool mouse;
    std::string primary;
    std::string secondary;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class FooterClicks : public testing::TestWithParam<ActionCase> {};

// Nothing is performed here. The action is only built from the state and turned into text, so a
// case can expect quit() or install_requested() without a driver attached.
TEST_P(FooterClicks, PrimaryAndSecondary) {
    const auto& c = GetParam();
    WindowState s;
    apply(s, c.at, c.mouse);
    EXPECT_EQ(gui::describe(gui::primary_action(s)), c.primary);
    EXPECT_EQ(gui::describe(gui::secondary_action(s)), c.secondary);
}

// On the language screen confirmed() comes before next_screen(), and the string comparison pins
// that order. The secondary changes with the install: on ready it goes back when idle and quits in
// state 2. On the install screen it quits while running with the log closed, and toggles the log
// once state 5 is reached.
INSTANTIATE_TEST_SUITE_P(
    Window, FooterClicks,
    testing::Values(
        ActionCase{"mouse_language", {"language"}, true, "confirmed(); next_screen()", "prev_screen()"},
        ActionCase{"mouse_components", {"components"}, true, "next_screen()", "prev_screen()"},
        ActionCase{"pad_settings", {"settings"}, false, "next_screen()", "prev_screen()"},
        ActionCase{"ready", {"ready"}, false, "install_requested()", "prev_screen()"},
        ActionCase{"ready_running_secondary_quits", {"ready", 2}, true, "install_requested()", "quit()"},
        ActionCase{"install_running", {"install", 3}, false, "toggle_log()", "quit()"},
        ActionCase{"install_log_open_secondary_closes_it", {"install", 3, true}, true, "toggle_log()",
                   "toggle_log()"},
        ActionCase{"install_ended", {"install", 5}, false, "next_screen()", "toggle_log()"}),
    [](const auto& info) { return info.param.name; });

TEST(FooterClicks, LanguageOnTheFirstStepQuits) {
    WindowState s;
    apply(s, {"language"}, true);
    // Must come after apply(), which sets the index to 2. With no earlier step to go back to, the
    // secondary action becomes quit().
    s.set_step_index(0);
    EXPECT_EQ(gui::describe(gui::secondary_action(s)), "quit()");
}

TEST(ModeSwitch, FlipsTheModeResetsTheFocusThenTellsTheDriver) {
    WindowState s;
    s.set_mouse_mode(true);
    // A focus other than 0 makes the reset visible, both in the described steps and in what the
    // callback sees.
    s.set_focus_index(3);
    EXPECT_EQ(gui::describe(gui::switch_mode(s)), "mouse-mode = false; focus-index = 0; mode_changed(true)");
    std::string seen;
    // The callback reads the state at the moment it is called, not afterwards. If it were called
    // before the two assignments, it would still see the mouse mode and focus 3, and the recorded
    // text would differ. Its argument is true for the gamepad, the opposite sense of mouse_mode().
    s.callbacks.on_mode_changed([&](bool gamepad) {
        seen = std::string(gamepad ? "gamepad" : "mouse") + " focus " + std::to_string(s.focus_index()) +
               (s.mouse_mode() ? " mouse" : " pad");
    });
    gui::perform(s, gui::switch_mode(s));
    EXPECT_EQ(seen, "gamepad focus 0 pad");
    // The action is built from the current state on each call, so the same expression now switches
    // back. Reusing the first action would set the mouse mode to false again.
    gui::perform(s, gui::switch_mode(s));
    EXPECT_EQ(seen, "mouse focus 0 mouse");
}
