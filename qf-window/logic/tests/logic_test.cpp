// What the window's keys do: activate and back over (state, focus), the
// focus wrap, the start sheet, and performing the steps.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qf/installer/gui/logic.hpp"
#include "qf/installer/gui/window_state.hpp"
#include "key_words.hpp"
#include "window_rows.hpp"

namespace gui = qf::installer::gui;
using gui::KeyAction;
using gui::WindowState;

using window_test::choice;
using window_test::Setup;

namespace {

// Only the id is filled in, because that is what an answer step carries, as in answer("danger").
gui::ModalAction action(std::string id) {
    gui::ModalAction a;
    a.id = std::move(id);
    return a;
}

// Returns a closure that is run later on the test's own state, so the arguments are captured by
// copy and outlive the case table's construction. In the cases below an install state of 0 is
// before the first phase, 1 to 3 is a running install and 5 an ended one. The step index matters
// as much as the screen id: at step 0 or below, going back becomes quitting.
Setup screen(std::string id, bool mouse = false, int step = 1, int install = 0) {
    return [=](WindowState& s) {
        s.set_words(window_test::key_words());
        s.set_screen(id);
        s.set_mouse_mode(mouse);
        s.set_step_index(step);
        s.set_install_state(install);
    };
}

// Runs a and then b on the same state, so b wins where both write one property. Calls nest to
// stack several layers, and since each layer only opens its own overlay, the order of nesting does
// not decide which layer gets the key.
Setup both(Setup a, Setup b) {
    return [=](WindowState& s) {
        a(s);
        b(s);
    };
}

// The cancel id is "safe" whatever ids are passed. With {"other", "danger"} the Back key therefore
// still answers "safe", which shows that the answer comes from modal-cancel and not from a button
// or the focus. An empty list gives a dialog without focus stops.
Setup modal(std::vector<std::string> ids) {
    return [=](WindowState& s) {
        std::vector<gui::ModalAction> actions;
        for (const auto& id : ids) actions.push_back(action(id));
        s.set_ask_actions(actions);
        s.set_modal_cancel("safe");
        s.set_modal_open(true);
    };
}

// An empty retry label is what takes the retry button away. It also moves the other buttons one
// slot forward: with retry the order is retry, copy, save, close at 0 to 3, without it copy, save,
// close at 0 to 2.
Setup error(bool retry) {
    return [=](WindowState& s) {
        s.set_error_retry_label(retry ? "Retry" : "");
        s.set_error_shown(true);
    };
}

// The cancel row is not part of rows; its focus index equals their number. Two rows put it at 2,
// and an empty list puts it at 0, so confirming there cancels.
Setup choice_list(std::vector<std::string> rows) {
    return [=](WindowState& s) {
        s.set_choice_rows(rows);
        s.set_choice_open(true);
    };
}

// Takes a pointer to a bool setter of WindowState and calls it with true, which saves a lambda for
// each one-flag overlay. It can only switch a flag on.
Setup flag(void (WindowState::*setter)(bool)) {
    return [=](WindowState& s) { (s.*setter)(true); };
}

// The destination screen with n media rows.
Setup destination(bool mouse, int rows) {
    // The rows are default-constructed, as only their number matters for the focus slots. It must
    // not be negative, or the cast to size_t would ask for a huge vector. Step 3 gives the footer
    // all three of its items: primary, secondary and quit.
    return [=](WindowState& s) {
        screen("destination", mouse, 3)(s);
        s.set_media(std::vector<gui::MediumView>(static_cast<std::size_t>(rows)));
    };
}

// The folder browser over the destination: P places, F folders.
Setup browser(bool mouse, int places, int folders, std::string refusal = "") {
    // Three media rows lie beneath, so after closing, the change button is at 3 for the mouse and
    // at 1 for the gamepad, which shows one card for all rows. The gamepad's own stops run places,
    // folders, cancel, up, choose: with 2 places and 3 folders these are 0-1, 2-4, 5, 6 and 7. A
    // non-empty refusal leaves the choose slot in place but makes confirming it do nothing.
    return [=](WindowState& s) {
        destination(mouse, 3)(s);
        s.set_places(std::vector<gui::PlaceRow>(static_cast<std::size_t>(places)));
        s.set_folders(std::vector<gui::FolderRow>(static_cast<std::size_t>(folders)));
        s.set_browse_refusal(refusal);
        s.set_browser_open(true);
    };
}

struct KeyCase {
    std::string name;
    Setup setup;
    // May lie outside the real slots on purpose, such as -1, 7 or 9, to pin down what a stale or
    // wrong focus does.
    int focus;
    KeyAction key;
    std::string steps;  // what the key does, as describe() writes it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Without it a failing case would be printed as the raw bytes of the struct instead of by
// its name.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class Keys : public testing::TestWithParam<KeyCase> {};

// Runs one key through the pure half of the logic: key() works out the steps from the state, and
// describe() turns them into text joined by "; ". Nothing is performed here, so no callback needs
// to be wired. An empty string means that the key has no step at all.
TEST_P(Keys, StateAndFocusGiveTheSteps) {
    const auto& c = GetParam();
    WindowState state;
    c.setup(state);
    // Set after the setup, so that nothing the setup writes can replace the case's focus.
    state.set_focus_index(c.focus);
    EXPECT_EQ(gui::describe(gui::key(state, c.key)), c.steps);
}

const auto A = KeyAction::Activate;
const auto B = KeyAction::Back;

// Confirm is resolved from the topmost layer down: the pick-one list wins over the error screen,
// and that over the dialog. Below them the focus index counts the content stops first and then the
// footer items that are drawn. On the gamepad destination the card is 0 and the change button 1,
// so the primary is 2, secondary 3 and quit 4. A slot whose button is not drawn is closed up,
// which moves the later ones forward.
INSTANTIATE_TEST_SUITE_P(
    Activate, Keys,
    testing::Values(
        // pick-one list: the cancel row follows the rows
        KeyCase{"choice_row", choice_list({"GE", "Proton"}), 1, A, "chosen(1)"},
        KeyCase{"choice_cancel_row", choice_list({"GE", "Proton"}), 2, A, "choice_cancelled()"},
        KeyCase{"choice_empty_cancels", choice_list({}), 0, A, "choice_cancelled()"},
        KeyCase{"choice_above_error_and_modal",
                both(choice_list({"GE"}), both(error(true), modal({"safe"}))), 0, A, "chosen(0)"},
        // error screen: retry only when offered
        KeyCase{"error_retry", error(true), 0, A, "error_retry()"},
        KeyCase{"error_copy_after_retry", error(true), 1, A, "error_copy()"},
        KeyCase{"error_save_after_retry", error(true), 2, A, "error_save()"},
        KeyCase{"error_close_after_retry", error(true), 3, A, "error_close()"},
        KeyCase{"error_copy_first_without_retry", error(false), 0, A, "error_copy()"},
        KeyCase{"error_save_without_retry", error(false), 1, A, "error_save()"},
        KeyCase{"error_close_without_retry", error(false), 2, A, "error_close()"},
        KeyCase{"error_beyond_closes", error(false), 7, A, "error_close()"},
        KeyCase{"error_above_modal", both(modal({"safe"}), error(false)), 0, A, "error_copy()"},
        // dialog
        KeyCase{"modal_button", modal({"safe", "danger"}), 1, A, "answer(\"danger\")"},
        KeyCase{"modal_beyond_last_does_nothing", modal({"safe", "danger"}), 2, A, ""},
        KeyCase{"modal_negative_focus_does_nothing", modal({"safe"}), -1, A, ""},
        // footer: primary, secondary (Back), quit
        // The ready screen with only its verify card: the primary is next.
        KeyCase{"ready_primary_requests_install", screen("ready", false, 4), 1, A, "install_requested()"},
        KeyCase{"destination_primary_next", screen("destination", false, 3), 2, A, "next_screen()"},
        KeyCase{"blocks_primary_next",
                both(screen("blocks", false, 1), [](WindowState& s) { s.set_block_focus_count(3); }), 3, A,
                "next_screen()"},
        KeyCase{"language_primary_confirms_then_next", screen("language", true, 0), 2, A,
                "confirmed(); next_screen()"},
        // a footer slot exists exactly while its button is drawn
        KeyCase{"language_mouse_running_has_no_continue_slot", screen("language", true, 0, 2), 2, A, "quit()"},
        KeyCase{"blocks_mouse_running_first_footer_slot_is_abort",
                screen("blocks", true, 1, 3), 0, A, "quit()"},
        KeyCase{"components_mouse_next_by_keys",
                both(screen("components", true, 2), [](WindowState& s) { s.set_components_rows({choice("a")}); }),
                1, A, "next_screen()"},
        KeyCase{"settings_mouse_next_by_keys",
                both(screen("settings", true, 2), [](WindowState& s) { s.set_settings_rows({choice("a")}); }), 1,
                A, "next_screen()"},
        KeyCase{"slot_past_the_drawn_items_does_nothing", screen("language", false, 0), 3, A, ""},
        KeyCase{"install_primary_toggles_the_log_while_running", screen("install", false, 6, 3), 0, A,
                "toggle_log()"},
        KeyCase{"install_primary_toggles_the_log_before_the_first_phase", screen("install", false, 6, 0), 0, A,
                "toggle_log()"},
        KeyCase{"install_primary_moves_on_once_ended", screen("install", false, 6, 5), 0, A, "next_screen()"},
        KeyCase{"components_primary_next",
                both(screen("components", false, 2), [](WindowState& s) { s.set_components_rows({choice("a")}); }),
                1, A, "next_screen()"},
        KeyCase{"settings_primary_next",
                both(screen("settings", false, 2), [](WindowState& s) { s.set_settings_rows({choice("a")}); }), 1,
                A, "next_screen()"},
        KeyCase{"secondary_goes_back", screen("destination", false, 3), 3, A, "prev_screen()"},
        KeyCase{"secondary_on_first_screen_quits", screen("blocks", false, 0), 1, A, "quit()"},
        KeyCase{"quit_item", screen("destination", false, 3), 4, A, "quit()"},
        // (primary, save-log and close are the content: the footer starts at 3)
        KeyCase{"finish_secondary_does_nothing", screen("finish", false, 7, 5), 4, A, ""},
        // The finish screens draw no footer, so its positions do nothing.
        KeyCase{"finish_footer_quit_position_does_nothing", screen("finish", false, 7, 5), 5, A, ""},
        // content, by screen
        KeyCase{"language_mouse_only_picks", screen("language", true, 0), 1, A,
                "lang = \"en\"; language_picked(\"en\")"},
        KeyCase{"language_gamepad_picks_and_goes_on", screen("language", false, 0), 0, A,
                "lang = \"ru\"; language_picked(\"ru\"); confirmed(); next_screen()"},
        KeyCase{"finish_content", screen("finish", true, 7, 5), 0, A, "finish_action(\"activate\", 0)"},
        KeyCase{"settings_row",
                both(screen("settings"), [](WindowState& s) { s.set_settings_rows({choice("hud"), choice("fps")}); }),
                1, A, "setting_pick(\"fps\")"},
        KeyCase{"components_locked_row_still_picks",
                both(screen("components"),
                     [](WindowState& s) {
                         // A lock is not looked at when the key is resolved: the row keeps its
                         // focus stop, and confirming it still reports its id.
                         auto row = choice("base");
                         row.locked = true;
                         s.set_components_rows({row});
                     }),
                0, A, "component_pick(\"base\")"},
        KeyCase{"settings_locked_row_still_picks",
                both(screen("settings"),
                     [](WindowState& s) {
                         // Settings rows follow the same rule as component rows, though they come
                         // from a separate list.
                         auto row = choice("hud");
                         row.locked = true;
                         s.set_settings_rows({row});
                     }),
                0, A, "setting_pick(\"hud\")"},
        KeyCase{"components_row_after_a_locked_one",
                both(screen("components"),
                     [](WindowState& s) {
                         // The locked row still takes index 0, which leaves "voice" at 1. If
                         // locked rows were left out of the count, focus 1 would be the footer's
                         // primary and the key would leave the screen.
                         auto row = choice("base");
                         row.locked = true;
                         s.set_components_rows({row, choice("voice")});
                     }),
                1, A, "component_pick(\"voice\")"},
        KeyCase{"install_content_toggles_the_log", screen("install", true, 6, 2), -1, A, "toggle_log()"},
        // The gamepad's open log panel has its save-log button as the one
        // content stop.
        KeyCase{"pad_open_log_saves_the_log",
                both(screen("install", false, 6, 3), flag(&WindowState::set_log_shown)), 0, A, "save_log()"},
        KeyCase{"pad_open_log_footer_still_toggles",
                both(screen("install", false, 6, 3), flag(&WindowState::set_log_shown)), 1, A, "toggle_log()"},
        KeyCase{"blocks_content",
                both(screen("blocks"), [](WindowState& s) { s.set_block_focus_count(4); }), 2, A,
                "activate_focused(2)"},
        KeyCase{"destination_card_nothing", screen("destination"), 0, A, ""},
        // The confirm key works the focused card as its click does.
        KeyCase{"ready_verify_card_flips", screen("ready"), 0, A, "verify-install = true"}),
    [](const auto& info) { return info.param.name; });

// Back ignores the focus in most layers and asks which one is on top: list, error, dialog, then
// the folder browser or QR view. Closing one of the last two takes two steps, the flag and then a
// new focus, because the old index counted the overlay's stops and would point at something else
// on the page beneath. Without an overlay the outcome depends on the screen, the install state and
// the step: the ready screen at step 4 goes back when idle but quits while an install runs.
INSTANTIATE_TEST_SUITE_P(
    Back, Keys,
    testing::Values(
        KeyCase{"choice_cancels_above_everything",
                both(choice_list({"a"}), both(error(false), both(modal({"safe"}), flag(&WindowState::set_browser_open)))),
                0, B, "choice_cancelled()"},
        KeyCase{"error_closes", both(error(true), modal({"safe"})), 0, B, "error_close()"},
        KeyCase{"modal_answers_its_cancel", modal({"other", "danger"}), 1, B, "answer(\"safe\")"},
        KeyCase{"browser_closes", both(screen("destination"), flag(&WindowState::set_browser_open)), 3, B,
                "browser-open = false; focus-index = 1"},
        KeyCase{"qr_closes", both(screen("finish"), flag(&WindowState::set_qr_open)), 2, B,
                "qr-open = false; focus-index = 0"},
        // The gamepad's B over the open log is the stop its footer shows
        // (it once folded the panel away), and the log's toggle once the
        // install has ended; the mouse's back key folds it.
        KeyCase{"pad_open_log_running_asks_to_stop",
                both(screen("install", false, 6, 3), flag(&WindowState::set_log_shown)), 0, B, "quit()"},
        KeyCase{"pad_open_log_ended_toggles",
                both(screen("install", false, 6, 5), flag(&WindowState::set_log_shown)), 0, B, "toggle_log()"},
        KeyCase{"mouse_log_view_toggles", both(screen("install", true, 6, 3), flag(&WindowState::set_log_shown)), 0,
                B, "toggle_log()"},
        KeyCase{"finish_nothing", screen("finish", false, 7, 5), 0, B, ""},
        KeyCase{"install_running_quits", screen("install", false, 6, 2), 0, B, "quit()"},
        KeyCase{"install_ended_toggles_the_log", screen("install", false, 6, 5), 0, B, "toggle_log()"},
        KeyCase{"first_screen_quits", screen("blocks", false, 0), 0, B, "quit()"},
        KeyCase{"negative_step_quits", screen("blocks", false, -3), 0, B, "quit()"},
        KeyCase{"running_install_quits_elsewhere", screen("ready", false, 4, 1), 0, B, "quit()"},
        KeyCase{"later_screen_goes_back", screen("ready", false, 4), 0, B, "prev_screen()"}),
    [](const auto& info) { return info.param.name; });


// The up and down arrows follow a page's drawn order: the content stops top
// to bottom, then the footer's first item; nothing wraps (up from the first
// card never lands on the window's close button). Over an overlay or the
// finish screen they step as Tab does.
TEST(Arrows, FollowTheDrawnOrderWithoutWrapping) {
    for (const bool mouse : {true, false}) {
        SCOPED_TRACE(mouse ? "mouse" : "gamepad");
        // A new state for each mode, so that no focus or flag carries over from the previous
        // round.
        WindowState s;
        screen("ready", mouse, 4)(s);
        const int content = s.content_count();
        // Asserted and not merely expected: content - 1 is used as a focus index below and would
        // be -1 without a content stop. The footer needs two items for the same reason, as content
        // + 1 has to be a footer position.
        ASSERT_GE(content, 1);
        ASSERT_GE(s.footer_count(), 2);
        s.set_focus_index(0);
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Up)), "") << "up from the verify card";
        // -1 is the answer for no stop above, and key() must turn it into no step instead of
        // writing it as the focus.
        EXPECT_EQ(s.focus_up(), -1);
        s.set_focus_index(content - 1);
        // perform() carries out the steps that key() worked out, so the focus really moves here;
        // the describe() checks around it leave the state alone.
        gui::perform(s, gui::key(s, KeyAction::Down));
        EXPECT_EQ(s.focus_index(), content) << "down from the last card is the footer's first item";
        EXPECT_TRUE(s.primary_focused());
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Down)), "") << "nothing below the footer";
        gui::perform(s, gui::key(s, KeyAction::Up));
        EXPECT_EQ(s.focus_index(), content - 1);
        // Tab still goes round every position.
        s.set_focus_index(0);
        // From 0, Previous wraps to the last footer item, the very jump that Up refuses from the
        // same place.
        gui::perform(s, gui::key(s, KeyAction::Previous));
        EXPECT_EQ(s.focus_index(), s.focus_count() - 1);
        // The second footer item. Up treats the footer as one row and leaves it for the last card;
        // plain stepping would have stopped at content, the footer's first item.
        s.set_focus_index(content + 1);
        gui::perform(s, gui::key(s, KeyAction::Up));
        EXPECT_EQ(s.focus_index(), content - 1) << "up from any footer item is the last card";
    }
}

// The gamepad footer draws its buttons as close, secondary, primary from
// the left ("Exit ... Details Continue" once the install has ended): left
// and right move to the button drawn on that side and stop at the row's
// ends (left from Continue once went round to Exit, whose confirm ended the
// program with no finish screen); Tab keeps its focus order. Over the open
// log its save-log button stands before the footer. The mouse frame's keys
// keep stepping as Tab does.
TEST(Arrows, GamepadFooterLeftAndRightFollowTheDrawnRow) {
    // With the log shown its save button takes slot 0 and the footer starts at 1; hidden, the
    // footer starts at 0. Running both shows that the moves are relative to the content count and
    // not to fixed indices.
    for (const bool log : {false, true}) {
        SCOPED_TRACE(log ? "log shown" : "log hidden");
        WindowState s;
        // An ended install at a later step draws all three footer items. In focus order they are
        // primary, secondary, quit at c, c + 1 and c + 2, while on the screen they run the other
        // way, so Left raises the index and Right lowers it.
        screen("install", false, 3, 5)(s);
        s.set_log_shown(log);
        const int c = s.content_count();
        ASSERT_EQ(c, log ? 1 : 0);
        ASSERT_EQ(s.footer_count(), 3);
        s.set_focus_index(c);
        ASSERT_TRUE(s.primary_focused());
        // Each press is resolved against the focus the last one left, so the lines below form one
        // walk along the row and their order matters.
        const auto press = [&](KeyAction a) { gui::perform(s, gui::key(s, a)); };
        press(KeyAction::Left);
        EXPECT_TRUE(s.secondary_focused()) << "left from Continue is Details";
        press(KeyAction::Left);
        EXPECT_TRUE(s.quit_focused()) << "left from Details is Exit";
        // Only described, not performed, so the focus is still on Exit for the Right presses that
        // follow.
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Left)), "") << "nothing left of Exit";
        press(KeyAction::Right);
        EXPECT_TRUE(s.secondary_focused());
        press(KeyAction::Right);
        EXPECT_TRUE(s.primary_focused());
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Right)), "") << "nothing right of Continue";
        // Tab and Shift+Tab keep the focus order, round every position.
        press(KeyAction::Previous);
        // The focus is on the primary at c. With the log that is 1, and one back is the save
        // button at 0; without it that is 0, and one back wraps over three items to 2.
        EXPECT_EQ(s.focus_index(), log ? 0 : 2);
    }
    {
        SCOPED_TRACE("the first step: no Exit drawn");
        WindowState s;
        screen("components", false, 0)(s);
        // One row gives one content stop, so the primary is at 1 and the secondary at 2.
        s.set_components_rows({choice("a")});
        // The rest of this block relies on it: without a quit item the secondary is the leftmost
        // button, and the row's end moves there.
        ASSERT_FALSE(s.quit_shown());
        s.set_focus_index(1);
        ASSERT_TRUE(s.primary_focused());
        gui::perform(s, gui::key(s, KeyAction::Left));
        EXPECT_TRUE(s.secondary_focused());
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Left)), "");
        // In the content the arrows step as Tab does.
        s.set_focus_index(0);
        // Focus 0 is the component row, not a footer button, so Right takes the next index even
        // though that is the footer's primary.
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Right)), "focus-index = 1");
    }
    {
        SCOPED_TRACE("mouse");
        WindowState s;
        screen("install", true, 3, 5)(s);
        s.set_focus_index(0);
        ASSERT_TRUE(s.primary_focused());
        // The two keys are compared with each other instead of with fixed steps, so the check
        // holds however many stops the mouse page has. The focus is on the primary, the place
        // where the gamepad's Left would behave differently.
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Left)), gui::describe(gui::key(s, KeyAction::Previous)));
        EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Right)), gui::describe(gui::key(s, KeyAction::Next)));
    }
}

TEST(Arrows, OverlaysAndPagesWithoutStops) {
    WindowState s;
    // A block page without focusable blocks (a long licence): the arrows
    // leave the footer focus where it is, so the page can scroll by them.
    screen("blocks", false, 1)(s);
    // No blocks means no content stops, so focus 0 is already the footer's first item. Down has
    // nothing below it and Up no card above it, and both must give no step.
    s.set_block_focus_count(0);
    s.set_focus_index(0);
    // True while the arrows belong to the page itself; the overlays and the finish screen below
    // turn it false.
    EXPECT_TRUE(s.page_keys());
    EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Down)), "");
    EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Up)), "");
    // A dialog: the arrows step through its buttons and wrap.
    modal({"safe", "danger"})(s);
    EXPECT_FALSE(s.page_keys());
    // The last of two buttons: Down wraps from 1 to 0 and Up steps from 1 to 0, so both give the
    // same text.
    s.set_focus_index(1);
    EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Down)), "focus-index = 0");
    EXPECT_EQ(gui::describe(gui::key(s, KeyAction::Up)), "focus-index = 0");
    // The finish screen and the start sheet keep their own keys.
    WindowState f;
    screen("finish", false, 7, 5)(f);
    EXPECT_FALSE(f.page_keys());
    f.set_focus_index(0);
    EXPECT_EQ(gui::describe(gui::key(f, KeyAction::Down)), "focus-index = 1");
    WindowState sheet_up;
    screen("ready", true, 3)(sheet_up);
    // The sheet is opened over an ordinary page, whose arrows would otherwise move the focus.
    sheet_up.set_sheet_open(true);
    EXPECT_FALSE(sheet_up.page_keys());
    EXPECT_EQ(gui::describe(gui::key(sheet_up, KeyAction::Down)), "");
}

// The QR overlay's buttons: next (while it has a label), then close.
INSTANTIATE_TEST_SUITE_P(
    QrOverlay, Keys,
    testing::Values(
        KeyCase{"next_goes_on",
                both(screen("finish", false, 7, 5),
                     [](WindowState& s) {
                         // The label decides whether the next button exists. With it, next is slot
                         // 0 and close is slot 1; without it, close moves up to 0, as the last
                         // case of this group shows.
                         s.set_qr_next_label("Next");
                         s.set_qr_open(true);
                     }),
                0, A, "finish_action(\"qr-next\", 0)"},
        KeyCase{"close_after_next",
                both(screen("finish", false, 7, 5),
                     [](WindowState& s) {
                         // Confirming close reports finish_action("qr-close", 0) and leaves the
                         // flag alone, whereas Back writes qr-open = false itself.
                         s.set_qr_next_label("Next");
                         s.set_qr_open(true);
                     }),
                1, A, "finish_action(\"qr-close\", 0)"},
        KeyCase{"tab_reaches_close",
                both(screen("finish", false, 7, 5),
                     [](WindowState& s) {
                         // Tab counts the overlay's two buttons and not the stops of the finish
                         // screen beneath.
                         s.set_qr_next_label("Next");
                         s.set_qr_open(true);
                     }),
                0, KeyAction::Next, "focus-index = 1"},
        KeyCase{"close_alone", both(screen("finish", true, 7, 5), flag(&WindowState::set_qr_open)), 0, A,
                "finish_action(\"qr-close\", 0)"}),
    [](const auto& info) { return info.param.name; });

// Lays the start sheet over any other setup, so that each case shows whether the sheet or the
// layer named in under gets the key.
Setup sheet(Setup under) {
    return both(under, [](WindowState& s) { s.set_sheet_open(true); });
}

// The sheet has a single action, so confirm gives start_go() at focus 0 and 1 alike, even over an
// open dialog, and Back and Tab do nothing. Only the error screen ranks above it and keeps its own
// confirm and Back.
INSTANTIATE_TEST_SUITE_P(
    StartSheet, Keys,
    testing::Values(
        KeyCase{"confirm_is_continue", sheet(screen("blocks", true, 0)), 1, A, "start_go()"},
        KeyCase{"confirm_over_a_dialog_is_continue", sheet(both(screen("ready", true), modal({"safe"}))), 0, A,
                "start_go()"},
        KeyCase{"back_does_nothing", sheet(screen("ready", true, 3)), 0, B, ""},
        KeyCase{"arrows_do_nothing", sheet(screen("ready", true, 3)), 0, KeyAction::Next, ""},
        KeyCase{"shift_tab_does_nothing", sheet(screen("ready", true, 3)), 0, KeyAction::Previous, ""},
        KeyCase{"error_screen_is_above_the_sheet", sheet(error(false)), 0, A, "error_copy()"},
        KeyCase{"error_screen_back_above_the_sheet", sheet(error(false)), 0, B, "error_close()"}),
    [](const auto& info) { return info.param.name; });

// The destination's change button has a slot of its own, and an open folder
// browser takes every key from the screen beneath it.
INSTANTIATE_TEST_SUITE_P(
    Location, Keys,
    testing::Values(
        KeyCase{"mouse_no_media_button_first", destination(true, 0), 0, A, "browse_for_folder()"},
        KeyCase{"mouse_one_row_is_click_only", destination(true, 1), 0, A, ""},
        KeyCase{"mouse_one_row_button", destination(true, 1), 1, A, "browse_for_folder()"},
        KeyCase{"mouse_three_rows_click_only", destination(true, 3), 2, A, ""},
        KeyCase{"mouse_three_rows_button", destination(true, 3), 3, A, "browse_for_folder()"},
        KeyCase{"mouse_three_rows_footer_next", destination(true, 3), 4, A, "next_screen()"},
        KeyCase{"gamepad_card_click_only", destination(false, 2), 0, A, ""},
        KeyCase{"gamepad_button", destination(false, 2), 1, A, "browse_for_folder()"},
        KeyCase{"gamepad_footer_next", destination(false, 2), 2, A, "next_screen()"},
        KeyCase{"gamepad_browser_chip", browser(false, 2, 3), 1, A, "browse_place(1)"},
        KeyCase{"gamepad_browser_first_row", browser(false, 2, 3), 2, A, "browse_enter(0)"},
        KeyCase{"gamepad_browser_last_row", browser(false, 2, 3), 4, A, "browse_enter(2)"},
        KeyCase{"gamepad_browser_cancel", browser(false, 2, 3), 5, A, "browser-open = false; focus-index = 1"},
        KeyCase{"gamepad_browser_up", browser(false, 2, 3), 6, A, "browse_up()"},
        KeyCase{"gamepad_browser_choose", browser(false, 2, 3), 7, A, "browse_choose()"},
        KeyCase{"gamepad_browser_choose_refused", browser(false, 2, 3, "no write permission"), 7, A, ""},
        KeyCase{"gamepad_browser_no_places_rows_first", browser(false, 0, 1), 0, A, "browse_enter(0)"},
        KeyCase{"gamepad_browser_tab_wraps_after_choose", browser(false, 2, 3), 7, KeyAction::Next,
                "focus-index = 0"},
        KeyCase{"gamepad_browser_previous_reaches_choose", browser(false, 2, 3), 0, KeyAction::Previous,
                "focus-index = 7"},
        KeyCase{"gamepad_browser_beyond_does_nothing", browser(false, 2, 3), 8, A, ""},
        KeyCase{"mouse_browser_return_does_nothing", browser(true, 2, 3), 0, A, ""},
        KeyCase{"mouse_browser_return_on_hidden_footer", browser(true, 2, 3), 4, A, ""},
        KeyCase{"mouse_browser_tab_does_nothing", browser(true, 2, 3), 0, KeyAction::Next, ""},
        KeyCase{"mouse_browser_backtab_does_nothing", browser(true, 2, 3), 0, KeyAction::Previous, ""},
        KeyCase{"mouse_browser_escape_closes", browser(true, 2, 3), 0, B, "browser-open = false; focus-index = 3"},
        KeyCase{"gamepad_browser_escape_closes", browser(false, 2, 3), 2, B, "browser-open = false; focus-index = 1"},
        KeyCase{"modal_above_browser_answers", both(browser(false, 2, 3), modal({"safe", "danger"})), 1, A,
                "answer(\"danger\")"}),
    [](const auto& info) { return info.param.name; });

// Focus counts of the destination and of the browsers: the footer counts
// only while no browser covers the screen.
struct CountCase {
    std::string name;
    Setup setup;
    // Focus stops ahead of the footer, including those of an open browser, which replace the stops
    // of the screen beneath.
    int content;
    int footer;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Counts : public testing::TestWithParam<CountCase> {};

TEST_P(Counts, ContentAndFooter) {
    const auto& c = GetParam();
    WindowState state;
    c.setup(state);
    EXPECT_EQ(state.content_count(), c.content);
    EXPECT_EQ(state.footer_count(), c.footer);
    // The footer starts right where the content ends, so the total has to be the plain sum; Tab
    // wraps over this number.
    EXPECT_EQ(state.focus_count(), c.content + c.footer);
}

// The mouse counts each media row plus the change button, so three rows give 4. The gamepad has
// one card for any number of rows, so one and two rows both give 2. Its browser adds cancel, up
// and choose to places and folders: 2 + 3 + 3 = 8, and still 3 when both lists are empty. The
// mouse browser has no stops at all.
INSTANTIATE_TEST_SUITE_P(
    Location, Counts,
    testing::Values(CountCase{"mouse_no_media", destination(true, 0), 1, 3},
                    CountCase{"mouse_one_row", destination(true, 1), 2, 3},
                    CountCase{"mouse_three_rows", destination(true, 3), 4, 3},
                    CountCase{"gamepad_one_row", destination(false, 1), 2, 3},
                    CountCase{"gamepad_two_rows", destination(false, 2), 2, 3},
                    CountCase{"gamepad_browser", browser(false, 2, 3), 8, 0},
                    CountCase{"gamepad_browser_empty", browser(false, 0, 0), 3, 0},
                    CountCase{"mouse_browser", browser(true, 2, 3), 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(KeysPerform, TwelveTabsAndReturnInTheMouseBrowserFireNothing) {
    WindowState state;
    browser(true, 2, 3)(state);
    // Collects every callback that the covered screen might fire. The lambdas hold it by
    // reference, so one empty vector at the end proves that none of them ran.
    std::vector<std::string> fired;
    state.callbacks.on_next_screen([&] { fired.push_back("next"); });
    state.callbacks.on_quit([&] { fired.push_back("quit"); });
    state.callbacks.on_prev_screen([&] { fired.push_back("prev"); });
    state.callbacks.on_pick_medium([&](std::int32_t) { fired.push_back("pick"); });
    state.callbacks.on_browse_for_folder([&] { fired.push_back("browse"); });
    // Twelve is more than the seven stops of the destination beneath, 4 in the content and 3 in
    // the footer, so a focus that leaked through would have passed all of them before the confirm
    // key is pressed.
    for (int i = 0; i < 12; ++i) gui::perform(state, gui::key(state, KeyAction::Next));
    gui::perform(state, gui::key(state, A));
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(state.browser_open());
    // Back is the one key here that reaches the mouse browser, and it must also set a focus that
    // is valid on the uncovered screen.
    gui::perform(state, gui::key(state, B));
    EXPECT_FALSE(state.browser_open());
    EXPECT_EQ(state.focus_index(), 3) << "the change button after the three rows";
    // The destination's own focus moves again.
    gui::perform(state, gui::key(state, KeyAction::Next));
    // One past the change button at 3 is the footer's first item, so the footer counts again once
    // the browser is gone.
    EXPECT_EQ(state.focus_index(), 4);
}

// focus-count is 4 on the first screen when it is the ready screen (two
// items, Next and Back) and 0 for a dialog without buttons.
INSTANTIATE_TEST_SUITE_P(
    FocusWrap, Keys,
    testing::Values(KeyCase{"next_moves_on", screen("ready", false, 0), 0, KeyAction::Next, "focus-index = 1"},
                    KeyCase{"next_wraps_from_the_last", screen("ready", false, 0), 3, KeyAction::Next,
                            "focus-index = 0"},
                    KeyCase{"previous_wraps_from_the_first", screen("ready", false, 0), 0, KeyAction::Previous,
                            "focus-index = 2"},
                    KeyCase{"previous_moves_back", screen("ready", false, 0), 2, KeyAction::Previous,
                            "focus-index = 1"},
                    KeyCase{"next_beyond_the_count_wraps", screen("ready", false, 0), 9, KeyAction::Next,
                            "focus-index = 0"},
                    // the gamepad language page on step 0 has only its two cards
                    KeyCase{"gamepad_language_cards_wrap", screen("language", false, 0), 1, KeyAction::Next,
                            "focus-index = 0"},
                    KeyCase{"gamepad_language_later_step_reaches_menu", screen("language", false, 2), 1,
                            KeyAction::Next, "focus-index = 2"},
                    KeyCase{"no_items_previous_gives_minus_one", modal({}), 0, KeyAction::Previous,
                            "focus-index = -1"},
                    KeyCase{"no_items_next_gives_zero", modal({}), 0, KeyAction::Next, "focus-index = 0"},
                    KeyCase{"error_screen_wraps_over_its_own_items", both(screen("ready", false, 4), error(true)), 3,
                            KeyAction::Next, "focus-index = 0"},
                    KeyCase{"error_screen_previous_reaches_close", both(screen("ready", false, 4), error(false)), 0,
                            KeyAction::Previous, "focus-index = 2"}),
    [](const auto& info) { return info.param.name; });

TEST(KeysPerform, StepsRunInOrderEachSeeingTheLastWrite) {
    WindowState state;
    std::vector<std::string> seen;
    // Reads lang at the moment it fires. The entry "lang en" can only appear if the write to lang
    // was performed before this callback ran, so swapping the two steps would fail the test.
    state.callbacks.on_language_picked([&](const std::string& code) { seen.push_back("picked " + code + " lang " + state.lang()); });
    state.callbacks.on_confirmed([&] { seen.push_back("confirmed"); });
    state.callbacks.on_next_screen([&] {
        seen.push_back("next");
        // Changes the screen from inside a step, as a real handler may. The steps were worked out
        // before, so this does not alter the ones already run.
        state.set_screen("blocks");
    });
    // No screen or mode is set: the test relies on a new state being the gamepad's language page,
    // where card 1 is "en" and one confirm picks, confirms and moves on.
    state.set_focus_index(1);
    gui::perform(state, gui::key(state, A));
    EXPECT_EQ(seen, (std::vector<std::string>{"picked en lang en", "confirmed", "next"}));
    EXPECT_EQ(state.lang(), "en");
    EXPECT_TRUE(state.at_blocks());
}

// Closed without a choice, the browser gives the focus back to the change
// button that opened it (it once went to the medium card).
TEST(KeysPerform, BackClosesTheBrowserWithTheFocusOnTheChangeButton) {
    WindowState state;
    state.set_screen("destination");
    state.set_browser_open(true);
    // Deliberately not the change button's index, so the focus checked below can only come from
    // the Back key's own step.
    state.set_focus_index(4);
    gui::perform(state, gui::key(state, B));
    EXPECT_FALSE(state.browser_open());
    // No media rows are set. For the mouse the button is then the first stop, 0; on the gamepad
    // the card keeps slot 0 and the button is at 1. Asking mouse_mode() keeps the check
    // independent of the default mode.
    EXPECT_EQ(state.focus_index(), state.mouse_mode() ? 0 : 1);
}

TEST(KeysPerform, ErrorScreenCoversTheShellFooter) {
    WindowState state;
    state.set_screen("ready");
    state.set_step_index(3);
    state.set_mouse_mode(true);
    state.set_error_shown(true);
    // Copy, save and close are the three; neither the ready page's card nor its footer is added,
    // although the screen is still set to it.
    EXPECT_EQ(state.focus_count(), 3);
    state.set_error_retry_label("Retry");
    // Giving the label while the error is already shown adds the retry slot at once, so the count
    // follows the label and is not fixed when the error opens.
    EXPECT_EQ(state.focus_count(), 4);
}
