// The ready step's rules and the choice and ready looks: when the install is
// blocked, the close-Steam card's note and colours, the choice row's look,
// the header's second line, the runtime buttons in the focus order, and the
// focus-follow scroll of the choice lists.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "key_words.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/installer/gui/ready.hpp"
#include "qf/installer/gui/step_looks.hpp"
#include "qf/installer/gui/window_state.hpp"

namespace gui = qf::installer::gui;
namespace looks = qf::installer::gui::looks;
using gui::KeyAction;
using gui::WindowState;

namespace {

// --- install-blocked ---------------------------------------------------------

struct BlockedCase {
    std::string name;
    bool must_close, row_shown, permission, runtime_needed, runtime_ready;
    std::string fix;
    bool blocked;
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class InstallBlocked : public testing::TestWithParam<BlockedCase> {};

TEST_P(InstallBlocked, FromTheSteamAndRuntimeFlags) {
    const auto& c = GetParam();
    const gui::ReadyGate gate{c.must_close, c.row_shown, c.permission, c.runtime_needed, c.runtime_ready, c.fix};
    EXPECT_EQ(gui::install_blocked(gate), c.blocked);

    // The window binds the same rule and the frames' install labels follow.
    WindowState s;
    s.set_words(window_test::key_words());
    s.set_screen("ready");
    s.set_steam_must_close(c.must_close);
    s.set_steam_row_shown(c.row_shown);
    s.set_close_steam(c.permission);
    s.set_runtime_needed(c.runtime_needed);
    s.set_runtime_ready(c.runtime_ready);
    s.set_location_problem(c.fix);
    EXPECT_EQ(s.install_blocked(), c.blocked);
    EXPECT_EQ(s.pad_primary_label(), c.blocked ? "" : "action.install");
    EXPECT_EQ(s.mouse_primary_label(), c.blocked ? "" : "action.install");
}

INSTANTIATE_TEST_SUITE_P(
    Ready, InstallBlocked,
    testing::Values(BlockedCase{"steam_must_close_and_no_permission", true, true, false, false, true, "", true},
                    BlockedCase{"steam_row_hidden_ignores_the_permission", true, false, false, false, true, "", false},
                    BlockedCase{"permission_given", true, true, true, false, true, "", false},
                    BlockedCase{"steam_need_not_close", false, true, false, false, true, "", false},
                    BlockedCase{"runtime_needed_and_missing", false, true, true, true, false, "", true},
                    BlockedCase{"runtime_needed_and_ready", false, true, true, true, true, "", false},
                    BlockedCase{"runtime_missing_but_no_panel", false, true, true, false, false, "", false},
                    BlockedCase{"fix_text_alone_blocks", false, true, true, false, true, "no game", true},
                    BlockedCase{"fix_text_with_withdrawn_permission", true, true, false, false, true, "x", true}),
    [](const auto& info) { return info.param.name; });

// --- close-Steam card ----------------------------------------------------------

struct CloseCase {
    std::string name;
    bool permission, must_close;
    std::string fix;
    std::string note, note_colour, border;
    bool blocked;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseSteamCard : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseSteamCard, NoteColourAndBorder) {
    const auto& c = GetParam();
    const auto look = looks::close_steam_card(c.permission, c.must_close, c.fix, false, "close-steam-note",
                                              "blocked text");
    EXPECT_EQ(look.note, c.note);
    EXPECT_EQ(look.note_colour, c.note_colour);
    EXPECT_EQ(look.border, c.border);
    EXPECT_EQ(look.border_width, 1);
    EXPECT_EQ(look.fill, c.permission ? "#2a1e0e" : "#0b0e12");
    EXPECT_EQ(look.box_fill, c.permission ? "#e8a33d" : "transparent");
    EXPECT_EQ(look.box_border, c.permission ? "#e8a33d" : "#6c737f");
    EXPECT_EQ(look.mark, c.permission ? "\u2713" : "");

    // Focused, the border is the focus colour at 2 px whatever the state.
    const auto focused = looks::close_steam_card(c.permission, c.must_close, c.fix, true, "close-steam-note",
                                                 "blocked text");
    EXPECT_EQ(focused.border, "#f2b457");
    EXPECT_EQ(focused.border_width, 2);
    EXPECT_EQ(focused.note, c.note);

    WindowState s;
    s.set_steam_must_close(c.must_close);
    s.set_close_steam(c.permission);
    s.set_location_problem(c.fix);
    EXPECT_EQ(s.close_steam_blocked(), c.blocked);
}

INSTANTIATE_TEST_SUITE_P(
    Ready, CloseSteamCard,
    testing::Values(CloseCase{"allowed", true, true, "", "close-steam-note", "#6c737f", "#e8a33d", false},
                    CloseCase{"withdrawn", false, true, "", "blocked text", "#eccc54", "#4a3517", true},
                    CloseCase{"allowed_with_fix", true, true, "x", "x", "#eccc54", "#4a3517", true},
                    CloseCase{"withdrawn_with_fix", false, true, "x", "x", "#eccc54", "#4a3517", true},
                    CloseCase{"steam_need_not_close_unticked", false, false, "", "close-steam-note", "#6c737f",
                              "#16191f", false}),
    [](const auto& info) { return info.param.name; });

// --- verify card and dependency rows -------------------------------------------

TEST(OptionCard, TickAndFocusOverTheCard) {
    struct Case {
        bool ticked, focused;
        const char *fill, *border;
        int width;
        const char *box_fill, *box_border, *mark;
    };
    const std::vector<Case> cases = {
        {false, false, "#0b0e12", "#16191f", 1, "transparent", "#6c737f", ""},
        {true, false, "#2a1e0e", "#e8a33d", 1, "#e8a33d", "#e8a33d", "\u2713"},
        {false, true, "#0b0e12", "#f2b457", 2, "transparent", "#6c737f", ""},
        {true, true, "#2a1e0e", "#f2b457", 2, "#e8a33d", "#e8a33d", "\u2713"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ticked " << c.ticked << " focused " << c.focused);
        const auto look = looks::option_card(c.ticked, c.focused, "note");
        EXPECT_EQ(look.fill, c.fill);
        EXPECT_EQ(look.border, c.border);
        EXPECT_EQ(look.border_width, c.width);
        EXPECT_EQ(look.box_fill, c.box_fill);
        EXPECT_EQ(look.box_border, c.box_border);
        EXPECT_EQ(look.mark, c.mark);
        EXPECT_EQ(look.note, "note");
        EXPECT_EQ(look.note_colour, "#6c737f");
    }
}

TEST(Panels, RuntimeBaseRowAndButtons) {
    EXPECT_EQ(looks::runtime_panel(true), (looks::PanelLook{"#12301f", "#1e4a31", "\u2713", "#4bde87"}));
    EXPECT_EQ(looks::runtime_panel(false), (looks::PanelLook{"#332b12", "#4a3517", "!", "#eccc54"}));
    EXPECT_EQ(looks::base_row(true).fill, "#12301f");
    EXPECT_EQ(looks::base_row(true).border, "#1e4a31");
    EXPECT_EQ(looks::base_row(false).fill, "#0b0e12");
    EXPECT_EQ(looks::base_row(false).border, "#16191f");
    EXPECT_EQ(looks::action_button(true, false), (looks::ButtonLook{"#e8a33d", "transparent", 0, "#0b0e12", 700}));
    EXPECT_EQ(looks::action_button(false, false), (looks::ButtonLook{"#0b0e12", "#16191f", 1, "#f2f3f5", 600}));
    for (const bool filled : {true, false}) {
        const auto look = looks::action_button(filled, true);
        EXPECT_EQ(look.border, "#f2b457");
        EXPECT_EQ(look.border_width, 2);
        EXPECT_EQ(look.fill, filled ? "#e8a33d" : "#0b0e12");
    }
}

// --- choice row ----------------------------------------------------------------

struct ChoiceCase {
    std::string name;
    bool locked, ticked, hovered, focused;
    looks::ChoiceCardLook look;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChoiceCard : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceCard, FillBorderWidthOpacity) {
    const auto& c = GetParam();
    EXPECT_EQ(looks::choice_card(c.locked, c.ticked, c.hovered, c.focused), c.look);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ChoiceCard,
    testing::Values(ChoiceCase{"plain", false, false, false, false, {"#0e1117", "#23262d", 1, 1.0}},
                    ChoiceCase{"hovered", false, false, true, false, {"#191d24", "#23262d", 1, 1.0}},
                    ChoiceCase{"ticked", false, true, false, false, {"#2a1e0e", "#e8a33d", 1, 1.0}},
                    ChoiceCase{"ticked_hovered", false, true, true, false, {"#2a1e0e", "#e8a33d", 1, 1.0}},
                    ChoiceCase{"locked", true, false, true, false, {"#0b0e12", "#23262d", 1, 0.72}},
                    ChoiceCase{"locked_ticked", true, true, false, false, {"#0b0e12", "#23262d", 1, 0.72}},
                    ChoiceCase{"focused", false, false, false, true, {"#0e1117", "#f2b457", 2, 1.0}},
                    ChoiceCase{"focused_ticked", false, true, false, true, {"#2a1e0e", "#f2b457", 2, 1.0}},
                    ChoiceCase{"focused_locked_ticked", true, true, false, true, {"#0b0e12", "#f2b457", 2, 0.72}}),
    [](const auto& info) { return info.param.name; });

TEST(ChoiceMark, RoundOnlyForOneExactly) {
    EXPECT_TRUE(looks::choice_mark_round("one"));
    for (const char* mode : {"One", "ONE", "any", "", "one ", " one"}) {
        EXPECT_FALSE(looks::choice_mark_round(mode)) << '"' << mode << '"';
    }
}

// --- subtitle and medium name ----------------------------------------------------

TEST(ReadySubtitle, NameThenSize) {
    EXPECT_EQ(gui::ready_subtitle("Internal drive", "7.4 GB"), "Internal drive \u00b7 7.4 GB");
    EXPECT_EQ(gui::ready_subtitle("Internal drive", ""), "Internal drive");
    EXPECT_EQ(gui::ready_subtitle("", "7.4 GB"), " \u00b7 7.4 GB");
    EXPECT_EQ(gui::ready_subtitle("", ""), "");
}

TEST(ReadySubtitle, MediumNameFromTheChosenRow) {
    gui::MediumView internal;
    internal.label = "Internal drive";
    gui::MediumView card;
    card.label = "SD card";
    struct Case {
        std::vector<gui::MediumView> media;
        int chosen;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{internal, card}, 0, "Internal drive"}, {{internal, card}, 1, "SD card"}, {{internal, card}, -1, ""},
        {{internal, card}, 2, ""},               {{}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chosen " << c.chosen << " of " << c.media.size());
        WindowState s;
        s.set_media(c.media);
        s.set_chosen_medium(c.chosen);
        EXPECT_EQ(gui::ready_medium_name(s), c.name);
        s.set_ready_size_text("7.4 GB");
        EXPECT_EQ(s.ready_subtitle(), gui::ready_subtitle(c.name, "7.4 GB"));
        s.set_ready_size_text("");
        EXPECT_EQ(s.ready_subtitle(), c.name);
    }
}

// --- runtime buttons in the focus order -------------------------------------------

TEST(RuntimeSlots, AfterTheTwoCards) {
    EXPECT_EQ(gui::runtime_slots(false, false, true), (gui::RuntimeSlots{}));
    EXPECT_EQ(gui::runtime_slots(true, true, true), (gui::RuntimeSlots{}));
    EXPECT_EQ(gui::runtime_slots(true, false, true), (gui::RuntimeSlots{2, 3}));
    EXPECT_EQ(gui::runtime_slots(true, false, false), (gui::RuntimeSlots{-1, 2}));
}

TEST(RuntimeSlots, FocusFollowsItsButtonOrGoesHome) {
    const gui::RuntimeSlots both{2, 3}, check{-1, 2}, none{};
    struct Case {
        int focus;
        gui::RuntimeSlots before, after;
        int expected;
    };
    const std::vector<Case> cases = {
        {3, both, none, 0},  {2, both, none, 0},  {2, check, none, 0}, {3, both, check, 2},
        {2, both, check, 0}, {2, check, both, 3}, {1, both, none, 1},  {0, both, none, 0},
        {4, both, none, 4},  {5, none, both, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "focus " << c.focus);
        EXPECT_EQ(gui::focus_after_runtime(c.focus, c.before, c.after), c.expected);
    }
}

// The ready screen by keys, over the whole window state.
struct ReadyKeys : testing::Test {
    WindowState s;
    std::vector<std::string> fired;

    void SetUp() override {
        s.set_words(window_test::key_words());
        s.set_screen("ready");
        s.set_step_index(4);
        s.callbacks.on_runtime_install([this] { fired.push_back("runtime_install"); });
        s.callbacks.on_runtime_check([this] { fired.push_back("runtime_check"); });
        s.callbacks.on_install_requested([this] { fired.push_back("install_requested"); });
        s.callbacks.on_prev_screen([this] { fired.push_back("prev_screen"); });
        s.callbacks.on_toggle_skip([this] { fired.push_back("toggle_skip"); });
        s.callbacks.on_toggle_depot([this](std::int32_t row) { fired.push_back("toggle_depot " + std::to_string(row)); });
        // The close-Steam card is drawn (position 1) unless a case says.
        s.set_steam_must_close(true);
    }
    void press(KeyAction action) { gui::perform(s, gui::key(s, action)); }
    void missing(bool installable) {
        s.set_runtime_install_label(installable ? "Get it from Steam" : "");
        s.set_runtime_needed(true);
        s.set_runtime_ready(false);
    }
};

TEST_F(ReadyKeys, RuntimePresentTabReachesInstall) {
    s.set_runtime_needed(true);
    s.set_runtime_ready(true);
    EXPECT_EQ(s.content_count(), 2);
    press(KeyAction::Next);
    EXPECT_EQ(s.focus_index(), 1);
    press(KeyAction::Next);
    EXPECT_TRUE(s.primary_focused());
    EXPECT_EQ(s.pad_primary_label(), "action.install");
    press(KeyAction::Activate);
    EXPECT_EQ(fired, (std::vector<std::string>{"install_requested"}));
}

TEST_F(ReadyKeys, RuntimeMissingButtonsTakeTwoAndThree) {
    missing(true);
    EXPECT_EQ(s.content_count(), 4);
    EXPECT_EQ(s.runtime_install_slot(), 2);
    EXPECT_EQ(s.runtime_check_slot(), 3);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        press(KeyAction::Next);
        seen.push_back(s.focus_index());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    press(KeyAction::Next);
    // The install is blocked: no primary, the footer starts with Back.
    EXPECT_EQ(s.pad_primary_label(), "");
    EXPECT_TRUE(s.secondary_focused());
    EXPECT_EQ(s.pad_secondary_label(), "action.back");

    s.set_focus_index(2);
    press(KeyAction::Activate);
    s.set_focus_index(3);
    press(KeyAction::Activate);
    EXPECT_EQ(fired, (std::vector<std::string>{"runtime_install", "runtime_check"}));
}

TEST_F(ReadyKeys, OnlyTheCheckButtonWhenSteamCannotInstall) {
    missing(false);
    EXPECT_EQ(s.content_count(), 3);
    EXPECT_EQ(s.runtime_install_slot(), -1);
    EXPECT_EQ(s.runtime_check_slot(), 2);
    s.set_focus_index(2);
    press(KeyAction::Activate);
    EXPECT_EQ(fired, (std::vector<std::string>{"runtime_check"}));
}

TEST_F(ReadyKeys, RuntimeFoundWhileCheckFocusedGivesFocusZeroAndInstallBack) {
    missing(true);
    s.set_focus_index(3);
    // The check's handler repaints the panel: the runtime is there now.
    s.callbacks.on_runtime_check([this] {
        s.set_runtime_install_label("");
        s.set_runtime_ready(true);
    });
    press(KeyAction::Activate);
    EXPECT_EQ(s.focus_index(), 0);
    EXPECT_EQ(s.content_count(), 2);
    EXPECT_EQ(s.pad_primary_label(), "action.install");
    EXPECT_EQ(s.runtime_check_slot(), -1);
}

TEST_F(ReadyKeys, CheckKeepsTheFocusWhenTheInstallButtonGoes) {
    missing(true);
    s.set_focus_index(3);
    s.set_runtime_install_label("");
    EXPECT_EQ(s.focus_index(), 2);
    EXPECT_EQ(s.runtime_check_slot(), 2);
}

// The confirm key works the focused control as a click does: the cards
// flip their flags, the base game row's button (a position of the mouse
// step) asks for the other choice.
TEST_F(ReadyKeys, ConfirmWorksTheFocusedControl) {
    s.set_mouse_mode(true);
    s.set_already_installed_shown(true);
    s.set_depots(std::vector<gui::DepotChoice>(2));
    EXPECT_EQ(s.ready_base_slot(), 2);
    EXPECT_EQ(s.ready_depot_slot(), 3);
    EXPECT_EQ(s.content_count(), 5);
    s.set_focus_index(0);
    press(KeyAction::Activate);
    EXPECT_TRUE(s.verify_install());
    press(KeyAction::Activate);
    EXPECT_FALSE(s.verify_install());
    s.set_focus_index(1);
    press(KeyAction::Activate);
    EXPECT_FALSE(s.close_steam());
    EXPECT_TRUE(s.install_blocked()) << "the install waits for the permission again";
    press(KeyAction::Activate);
    EXPECT_TRUE(s.close_steam());
    s.set_focus_index(2);
    press(KeyAction::Activate);
    s.set_focus_index(4);
    press(KeyAction::Activate);
    s.set_focus_index(3);
    press(KeyAction::Activate);
    EXPECT_EQ(fired, (std::vector<std::string>{"toggle_skip", "toggle_depot 1", "toggle_depot 0"}));
}

// A page that can install nothing (it says why) draws no control, the
// verify option included: the keys reach only the footer, and the confirm
// key there goes back, never flipping a hidden option or asking for an
// install (the verify card once stayed lit on such a page, doing nothing).
TEST_F(ReadyKeys, APageThatCanInstallNothingLeavesTheKeysToTheFooter) {
    for (const bool mouse : {true, false}) {
        SCOPED_TRACE(mouse ? "mouse" : "gamepad");
        fired.clear();
        s.set_mouse_mode(mouse);
        s.set_steam_row_shown(true);
        s.set_location_problem("The module folder is missing.");
        EXPECT_EQ(gui::ready_slots(s).count, 0);
        EXPECT_EQ(s.content_count(), 0);
        EXPECT_EQ(s.ready_close_slot(), -1);
        EXPECT_TRUE(s.install_blocked());
        s.set_focus_index(0);
        press(KeyAction::Down);
        press(KeyAction::Up);
        press(KeyAction::Activate);
        EXPECT_FALSE(s.verify_install());
        EXPECT_TRUE(s.close_steam());
        EXPECT_EQ(fired, (std::vector<std::string>{"prev_screen"}));
        s.set_location_problem("");
    }
}

// The gamepad page on the installed road: Down from the verify card goes to
// the close-Steam card (when it is drawn) and then to the install, never to
// the base game row's button drawn above the card; the confirms on the way
// never switch on a full unpack.
TEST_F(ReadyKeys, GamepadDownFromTheVerifyCardPassesTheBaseGameRow) {
    for (const bool close_card : {true, false}) {
        SCOPED_TRACE(close_card ? "with the close-Steam card" : "without it");
        fired.clear();
        s.set_steam_must_close(close_card);
        s.set_already_installed_shown(true);
        s.set_focus_index(0);
        EXPECT_EQ(s.ready_base_slot(), -1);
        EXPECT_EQ(s.content_count(), close_card ? 2 : 1);
        press(KeyAction::Down);
        if (close_card) {
            EXPECT_EQ(s.focus_index(), 1);
            press(KeyAction::Down);
        }
        EXPECT_TRUE(s.primary_focused());
        press(KeyAction::Activate);
        EXPECT_EQ(fired, (std::vector<std::string>{"install_requested"}));
    }
}

// Every drawn control has a position and no position is left without one:
// positions close up behind a control that is not drawn. The base game
// row's button is a position of the mouse step only; on the gamepad page it
// answers a touch (Down from the verify card once lit it, and the next
// confirm switched on a full unpack).
TEST(ReadySlots, OnePositionPerDrawnControl) {
    struct Case {
        const char* name;
        bool mouse;
        bool must_close;
        bool row_shown;
        int runtime;  // 0 present, 1 missing (check only), 2 missing (install and check)
        bool base;
        int depots;
        gui::ReadySlots expected;
    };
    const std::vector<Case> cases = {
        {"verify_only", true, false, true, 0, false, 0, {-1, {}, -1, -1, 1}},
        {"close_steam", true, true, true, 0, false, 0, {1, {}, -1, -1, 2}},
        {"close_steam_row_hidden", true, true, false, 0, false, 0, {-1, {}, -1, -1, 1}},
        {"runtime_without_close_card", true, false, true, 2, false, 0, {-1, {1, 2}, -1, -1, 3}},
        {"check_only_and_base", true, false, true, 1, true, 0, {-1, {-1, 1}, 2, -1, 3}},
        {"everything", true, true, true, 2, true, 3, {1, {2, 3}, 4, 5, 8}},
        {"base_only", true, false, true, 0, true, 0, {-1, {}, 1, -1, 2}},
        {"depots_only", true, false, true, 0, false, 2, {-1, {}, -1, 1, 3}},
        {"gamepad_base_and_close_steam", false, true, true, 0, true, 0, {1, {}, -1, -1, 2}},
        {"gamepad_base_only", false, false, true, 0, true, 0, {-1, {}, -1, -1, 1}},
        {"gamepad_everything", false, true, true, 2, true, 3, {1, {2, 3}, -1, 4, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState s;
        s.set_mouse_mode(c.mouse);
        s.set_screen("ready");
        s.set_steam_must_close(c.must_close);
        s.set_steam_row_shown(c.row_shown);
        s.set_runtime_needed(c.runtime > 0);
        s.set_runtime_ready(c.runtime == 0);
        s.set_runtime_install_label(c.runtime == 2 ? "Get it" : "");
        s.set_already_installed_shown(c.base);
        s.set_depots(std::vector<gui::DepotChoice>(static_cast<std::size_t>(c.depots)));
        EXPECT_EQ(gui::ready_slots(s), c.expected);
        EXPECT_EQ(s.content_count(), c.expected.count);
        EXPECT_EQ(s.ready_close_slot(), c.expected.close);
        EXPECT_EQ(s.runtime_install_slot(), c.expected.runtime.install);
        EXPECT_EQ(s.runtime_check_slot(), c.expected.runtime.check);
        EXPECT_EQ(s.ready_base_slot(), c.expected.base);
        EXPECT_EQ(s.ready_depot_slot(), c.expected.depot);
    }
}

// The arrows follow the page as it is drawn, not the positions' order: the
// runtime row's buttons, the base game's row (mouse) and the depots above
// the verify card, the close-Steam card under it, then the footer. Down
// from the verify card goes to the close-Steam card or the footer (it once
// lit the runtime button drawn above it), Up from it to the stop drawn
// above; nothing wraps.
TEST(ReadyArrows, FollowTheDrawnOrder) {
    struct Case {
        const char* name;
        bool mouse;
        bool must_close;
        int runtime;  // 0 present, 1 missing (check only), 2 missing (install and check)
        bool base;
        int depots;
        std::vector<std::int32_t> drawn;  // the content stops, top to bottom
    };
    const std::vector<Case> cases = {
        {"verify_only", false, false, 0, false, 0, {0}},
        {"gamepad_runtime_missing", false, false, 2, false, 0, {1, 2, 0}},
        {"gamepad_check_only_and_close_steam", false, true, 1, false, 0, {2, 0, 1}},
        {"gamepad_everything", false, true, 2, true, 3, {2, 3, 4, 5, 6, 0, 1}},
        {"mouse_everything", true, true, 2, true, 2, {2, 3, 4, 5, 6, 0, 1}},
        {"mouse_base_and_depots", true, false, 0, true, 2, {1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState s;
        s.set_mouse_mode(c.mouse);
        s.set_screen("ready");
        s.set_step_index(2);
        s.set_steam_must_close(c.must_close);
        s.set_steam_row_shown(true);
        s.set_runtime_needed(c.runtime > 0);
        s.set_runtime_ready(c.runtime == 0);
        s.set_runtime_install_label(c.runtime == 2 ? "Get it" : "");
        s.set_already_installed_shown(c.base);
        s.set_depots(std::vector<gui::DepotChoice>(static_cast<std::size_t>(c.depots)));
        ASSERT_EQ(s.content_count(), static_cast<std::int32_t>(c.drawn.size()));
        const auto press = [&](KeyAction a) { gui::perform(s, gui::key(s, a)); };
        s.set_focus_index(c.drawn.front());
        EXPECT_EQ(s.focus_up(), -1) << "the top stop has nothing above it";
        std::vector<std::int32_t> down{s.focus_index()};
        for (std::size_t i = 0; i < c.drawn.size(); ++i) {
            press(KeyAction::Down);
            down.push_back(s.focus_index());
        }
        std::vector<std::int32_t> expected = c.drawn;
        expected.push_back(s.content_count());
        EXPECT_EQ(down, expected) << "Down from the top to the footer";
        std::vector<std::int32_t> up;
        for (std::size_t i = 0; i < c.drawn.size(); ++i) {
            press(KeyAction::Up);
            up.push_back(s.focus_index());
        }
        EXPECT_EQ(up, std::vector<std::int32_t>(c.drawn.rbegin(), c.drawn.rend())) << "Up from the footer to the top";
        press(KeyAction::Up);
        EXPECT_EQ(s.focus_index(), c.drawn.front()) << "nothing wraps";
    }
}

// --- focus-follow scroll -------------------------------------------------------------

TEST(FollowOffset, LeastScrollThatShowsTheRowWhole) {
    // Rows 56 high, 62 apart, in a 500 px viewport over 20 rows.
    const double content = 19 * 62 + 56;
    const auto row = [&](int i, double current) { return looks::follow_offset(i * 62.0, 56, 500, content, current); };
    const double at15 = row(15, 0);
    EXPECT_DOUBLE_EQ(at15, 486);
    const double at2 = row(2, at15);
    EXPECT_DOUBLE_EQ(at2, 124);
    EXPECT_DOUBLE_EQ(row(3, at2), 124);
    EXPECT_DOUBLE_EQ(row(0, 124), 0);
    EXPECT_DOUBLE_EQ(row(19, 0), content - 500);
    EXPECT_DOUBLE_EQ(row(5, 0), 0) << "a visible row does not move the list";
}

TEST(FollowOffset, EdgesOfTheList) {
    // A row taller than the viewport shows its top; a short list never
    // scrolls; not-a-number keeps the offset.
    EXPECT_DOUBLE_EQ(looks::follow_offset(100, 600, 500, 2000, 0), 100);
    EXPECT_DOUBLE_EQ(looks::follow_offset(300, 56, 500, 400, 0), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(looks::follow_offset(nan, 56, 500, 2000, 40), 40);
    EXPECT_DOUBLE_EQ(looks::follow_offset(930, 56, nan, 2000, 40), 40);
}

// The arrows and page keys over a page taller than its view: a 560 px view
// (arrow step 140) over a 2000 px page.
struct ArrowCase {
    std::string name;
    double current;
    int direction;
    bool has_stop;
    double stop_top;
    double expected;  // negative: the focus moves
};

class ArrowScroll : public testing::TestWithParam<ArrowCase> {};

TEST_P(ArrowScroll, TextMovesUntilAStopIsNear) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(looks::arrow_scroll(c.current, 560, 2000, c.direction, c.has_stop, c.stop_top, 60), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrowScroll,
    testing::Values(
        // No stop below (the focus is on the last one, or in the footer).
        ArrowCase{"down_without_a_stop_moves_the_text", 0, 1, false, 0, 140},
        ArrowCase{"down_stops_at_the_end", 1400, 1, false, 0, 1440},
        ArrowCase{"down_at_the_end_moves_the_focus", 1440, 1, false, 0, -1},
        ArrowCase{"down_to_a_stop_in_view_moves_the_focus", 0, 1, true, 300, -1},
        ArrowCase{"down_to_a_stop_within_a_step_moves_the_focus", 0, 1, true, 690, -1},
        ArrowCase{"down_to_a_far_stop_moves_the_text", 0, 1, true, 1200, 140},
        ArrowCase{"up_at_the_top_moves_the_focus", 0, -1, false, 0, -1},
        ArrowCase{"up_without_a_stop_moves_the_text", 700, -1, false, 0, 560},
        ArrowCase{"up_stops_at_the_top", 100, -1, false, 0, 0},
        ArrowCase{"up_to_a_stop_within_a_step_moves_the_focus", 700, -1, true, 520, -1},
        ArrowCase{"up_to_a_far_stop_moves_the_text", 1400, -1, true, 100, 1260}),
    [](const auto& info) { return info.param.name; });

TEST(ArrowScroll, ShortPagesAndNotANumber) {
    // A page that fits never moves; not-a-number lets the focus move.
    EXPECT_LT(looks::arrow_scroll(0, 560, 400, 1, false, 0, 0), 0);
    EXPECT_LT(looks::arrow_scroll(0, 560, 400, -1, false, 0, 0), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_LT(looks::arrow_scroll(nan, 560, 2000, 1, false, 0, 0), 0);
    EXPECT_DOUBLE_EQ(looks::arrow_step(100), 40);
}

TEST(PageScroll, AViewLessAStep) {
    EXPECT_DOUBLE_EQ(looks::page_scroll(0, 560, 2000, 1), 420);
    EXPECT_DOUBLE_EQ(looks::page_scroll(1300, 560, 2000, 1), 1440);
    EXPECT_DOUBLE_EQ(looks::page_scroll(300, 560, 2000, -1), 0);
    EXPECT_DOUBLE_EQ(looks::page_scroll(0, 560, 400, 1), 0);
}

}  // namespace
