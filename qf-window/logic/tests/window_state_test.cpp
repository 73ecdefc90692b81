// The window's state: defaults, bound properties, notifications, model
// edits and callback slots, all without Qt.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qf/installer/gui/logic.hpp"
#include "qf/installer/gui/window_state.hpp"
#include "key_words.hpp"
#include "window_rows.hpp"

namespace gui = qf::installer::gui;
using gui::Prop;
using gui::WindowState;

using window_test::choice;
using window_test::Setup;

namespace {

// Rows built from the same text compare equal, which the "equal: nothing" steps of the model edit
// test rely on.
gui::OptionView line(std::string text) {
    gui::OptionView row;
    row.text = std::move(text);
    row.flag = true;
    return row;
}

// Gives n value-initialised media. The destination cases only need a number of media, so their
// fields stay unset.
std::vector<gui::MediumView> media(std::size_t n) { return std::vector<gui::MediumView>(n); }

// Records every change the state announces, with the value of the changed
// property at that moment.
struct Recorder {
    // The two lists grow together: names[i] is the table name of the property in changes[i]. Tests
    // use changes to check kind and row range, and names when only the property matters.
    std::vector<gui::Change> changes;
    std::vector<std::string> names;

    // The observer captures this, so a Recorder must stay where it was built while the state can
    // still announce changes. A later set_observer takes its place. Build it after the preparing
    // writes, or those are recorded too.
    explicit Recorder(WindowState& state) {
        state.set_observer([this](const gui::Change& c) {
            changes.push_back(c);
            names.emplace_back(gui::prop_info(c.prop).name);
        });
    }
};

}  // namespace

// Walks the whole property table instead of a written list, so a new property is checked without
// touching the loop. It must start at its kind's empty value or have an entry in non_empty.
TEST(WindowDefaults, EveryPropertyStartsAtItsDefault) {
    WindowState state;
    // The properties whose default is not the type's empty value.
    const std::vector<std::pair<std::string, gui::Value>> non_empty = {
        {"screen", std::string("language")}, {"at-language", true},      {"step-count", 8},
        {"lang", std::string("ru")},        {"input-mode", std::string("mouse")},
        {"platform-flag", true},             {"game-title", std::string("Sample Game")},
        {"modal-tone", std::string("warning")},
        {"content-count", 2},                {"finish-focus-count", 1}, {"secondary-index", -1},
        {"focus-count", 2},                  {"footer-focus", -2},      {"primary-index", -1},
        {"step-text", std::string(" 1  8")},
        {"quit-index", -1},                  {"steam-row-shown", true}, {"close-steam", true},
        {"runtime-ready", true},             {"finish-status", std::string("ok")},
        {"finish-number-a", 2},
        // The language page's two cards: down reaches the second.
        {"focus-up", -1},                    {"focus-down", 1},         {"page-keys", true},
        {"runtime-install-slot", -1},        {"runtime-check-slot", -1},
        {"ready-close-slot", -1},            {"ready-base-slot", -1},  {"ready-depot-slot", -1},
        // The finish focus map with no links and no note pills.
        {"finish-save-log-focus", 1},        {"finish-more-focus", 2},  {"finish-close-focus", 2},
        {"finish-next-note", -1},            {"finish-prev-note", -1},
        {"rail-titles", std::vector<std::string>{"Язык", "О сборке", "Установка"}},
    };
    // Counts the properties really compared. If get() returned nothing for them, the loop would
    // skip every one and pass without testing anything.
    std::size_t checked = 0;
    for (std::size_t i = 0; i < gui::kPropCount; ++i) {
        // Relies on the Prop values running without gaps from 0 to kPropCount - 1.
        const auto prop = static_cast<Prop>(i);
        const auto& info = gui::prop_info(prop);
        const auto value = state.get(prop);
        if (!value) continue;  // models, records and pictures: checked below
        ++checked;
        gui::Value expected;
        // The kind picks the empty value to expect, in the C++ type that the property's value
        // carries. Float and Length both hold a double, so they share 0.0.
        switch (info.kind) {
        case gui::Kind::String: expected = std::string(); break;
        case gui::Kind::Bool: expected = false; break;
        case gui::Kind::Int: expected = std::int32_t{0}; break;
        case gui::Kind::Float:
        case gui::Kind::Length: expected = 0.0; break;
        case gui::Kind::Strings: expected = std::vector<std::string>{}; break;
        // FAIL() leaves the test at once, so a new kind that get() can return needs its own case
        // here before the later properties are compared.
        default: FAIL() << info.name;
        }
        // An entry in the table replaces the empty value. Without a match the kind's default
        // stands, so "step-count" expects 8 while an unlisted Int expects 0.
        for (const auto& [name, v] : non_empty) {
            if (name == info.name) expected = v;
        }
        EXPECT_EQ(*value, expected) << info.name;
    }
    EXPECT_GT(checked, 150u);
    // A misspelled name in non_empty would match nothing in the loop above and go unnoticed, so
    // each one must resolve to a property.
    for (const auto& [name, v] : non_empty) EXPECT_TRUE(gui::prop_by_name(name)) << name;
    EXPECT_EQ(state.words(), gui::Words{});
    EXPECT_TRUE(state.wallet_qr().empty());
    EXPECT_TRUE(state.page_blocks().empty());
    // LogLinesTrimAtTheirLimitWithoutReset is built around this number, so a new limit means new
    // row counts there as well.
    EXPECT_EQ(state.log_lines().limit(), 400u);
}

// Pins parts of the generated-looking lookup surface that other code can address by name: property
// names, callback names, who writes a property, and its QML spelling.
TEST(WindowDefaults, TableCarriesTheAddedPropertiesAndAllCallbacks) {
    for (const char* name : {"speed-text", "browse-error", "components-problem", "media-expanded"}) {
        EXPECT_TRUE(gui::prop_by_name(name)) << name;
    }
    // An exact count, so adding or removing a callback has to be reflected here.
    EXPECT_EQ(gui::kCallbackCount, 39u);
    EXPECT_EQ(gui::callback_name(gui::Callback::activate_focused), "activate_focused");
    EXPECT_EQ(gui::callback_name(gui::Callback::toggle_skip), "toggle_skip");
    // The writer tells who may change a property: a Bound one is computed by the state, and the
    // generic set() refuses it, as GenericSetRefusesBoundAndWrongTypes checks for at_install.
    EXPECT_EQ(gui::prop_info(Prop::at_blocks).writer, gui::Writer::Bound);
    EXPECT_EQ(gui::prop_info(Prop::focus_index).writer, gui::Writer::View);
    EXPECT_EQ(gui::prop_info(Prop::screen).qml_name, "screen");
    // A property has two spellings: the table name is hyphenated, as in footer-focus, and the QML
    // name is camel case.
    EXPECT_EQ(gui::prop_info(Prop::footer_focus).qml_name, "footerFocus");
}

// --- bound properties ---------------------------------------------------------

struct FooterCase {
    // Also becomes the name of the generated test, so it must be unique within the suite and use
    // only letters, digits and underscores.
    std::string name;
    Setup setup;
    // Whether the primary button is shown. It stays true under an overlay, where footer_count
    // drops to 0, so the two are expected separately.
    bool primary;
    bool quit;
    int footer_count;
    int primary_index;
    int secondary_index;
    int quit_index;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FooterCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const FooterCase& c, std::ostream* os) { *os << c.name; }

class FooterRules : public testing::TestWithParam<FooterCase> {};

// Runs one table row on a fresh state. Setting up the inputs is the row's whole job; everything
// read afterwards is computed by the state.
TEST_P(FooterRules, PrimaryQuitAndIndexes) {
    const auto& c = GetParam();
    WindowState state;
    c.setup(state);
    EXPECT_EQ(state.primary_shown(), c.primary);
    EXPECT_EQ(state.quit_shown(), c.quit);
    EXPECT_EQ(state.footer_count(), c.footer_count);
    EXPECT_EQ(state.primary_index(), c.primary_index);
    EXPECT_EQ(state.secondary_index(), c.secondary_index);
    // There is no column for the secondary button being shown, because it must agree with its
    // slot: shown exactly when the index is 0 or more.
    EXPECT_EQ(state.secondary_shown(), c.secondary_index >= 0);
    EXPECT_EQ(state.quit_index(), c.quit_index);
    // Holds for every row, overlays included. Content positions come first and footer positions
    // follow, so components without rows and with three footer buttons has 0 + 3 = 3 positions.
    EXPECT_EQ(state.focus_count(), state.content_count() + state.footer_count());
}

// Returns a setup for one screen. The lambda copies its arguments, so it stays valid after at()
// returns and can be stored in a table row or called at once inside a longer setup.
auto at(std::string screen, bool mouse = false, int step = 0, int install = 0) {
    return [=](WindowState& s) {
        // The words have to be loaded, since a button with an empty label is not drawn and gets no
        // slot. The row empty_words_draw_no_buttons shows the effect of leaving them out.
        s.set_words(window_test::key_words());
        s.set_screen(screen);
        s.set_mouse_mode(mouse);
        s.set_step_index(step);
        s.set_install_state(install);
    };
}

// A footer item has a slot exactly while its frame draws it (its label is
// not empty); the slots follow one another in the order primary, secondary,
// quit. Fields: primary and quit drawn, footer-count, then the three slots
// (-1: none).
INSTANTIATE_TEST_SUITE_P(
    Window, FooterRules,
    testing::Values(
        // gamepad language page: no B button, no primary, no Menu on step 0
        FooterCase{"language_gamepad_first_step", at("language"), false, false, 0, -1, -1, -1},
        FooterCase{"language_gamepad_later_step", at("language", false, 2), false, true, 1, -1, -1, 0},
        FooterCase{"language_gamepad_while_running_has_stop", at("language", false, 0, 2), false, false, 1, -1,
                   0, -1},
        // mouse language step: Continue, Quit and the close control
        FooterCase{"language_mouse", at("language", true), true, true, 3, 0, 1, 2},
        FooterCase{"language_mouse_while_running_has_no_continue", at("language", true, 0, 2), false, true, 2, -1,
                   0, 1},
        FooterCase{"blocks_mouse_while_running_has_no_next", at("blocks", true, 1, 3), false, true, 2, -1, 0, 1},
        FooterCase{"components_mouse", at("components", true, 2), true, true, 3, 0, 1, 2},
        FooterCase{"settings_mouse_while_running_keeps_next", at("settings", true, 2, 4), true, true, 3, 0, 1, 2},
        // The finish frames' own buttons are finish map items: no shell
        // footer positions, which lit nothing there.
        FooterCase{"finish_mouse_has_no_shell_footer", at("finish", true, 3, 3), false, false, 0, -1, -1, -1},
        FooterCase{"finish_gamepad_has_no_shell_footer", at("finish", false, 7, 5), false, false, 0, -1, -1, -1},
        FooterCase{"components_gamepad_counts_its_next", at("components", false, 2), true, true, 3, 0, 1, 2},
        FooterCase{"settings_gamepad_counts_its_next", at("settings", false, 3), true, true, 3, 0, 1, 2},
        FooterCase{"destination", at("destination", false, 1), true, true, 3, 0, 1, 2},
        FooterCase{"blocks_first_step", at("blocks"), true, false, 2, 0, 1, -1},
        FooterCase{"install", at("install", false, 6, 1), true, true, 3, 0, 1, 2},
        FooterCase{"install_mouse_ended", at("install", true, 6, 5), true, true, 3, 0, 1, 2},
        FooterCase{"ready_open", at("ready", false, 5), true, true, 3, 0, 1, 2},
        FooterCase{"ready_blocked_by_steam",
                   [](WindowState& s) {
                       // Runs the plain ready setup first and then changes it. With the Steam row
                       // shown by default, unticking close_steam while Steam must close blocks the
                       // install: the primary goes, and secondary and quit move up from 1 and 2 to
                       // 0 and 1.
                       at("ready", false, 5)(s);
                       s.set_steam_must_close(true);
                       s.set_close_steam(false);
                   },
                   false, true, 2, -1, 0, 1},
        FooterCase{"ready_mouse_blocked_by_the_runtime",
                   [](WindowState& s) {
                       // Both writes are needed: runtime_ready starts true, and a missing runtime
                       // blocks only when it is needed. The slots move up just as in the Steam
                       // case.
                       at("ready", true, 5)(s);
                       s.set_runtime_needed(true);
                       s.set_runtime_ready(false);
                   },
                   false, true, 2, -1, 0, 1},
        // no words yet: nothing is drawn but the quit item
        FooterCase{"empty_words_draw_no_buttons",
                   [](WindowState& s) {
                       // at() loads the words, so they are emptied after it. Primary and secondary
                       // lose their labels and slots, and quit, which does not depend on them,
                       // takes slot 0.
                       at("destination", false, 1)(s);
                       s.set_words({});
                   },
                   false, true, 1, -1, -1, 0},
        FooterCase{"modal_hides_the_footer",
                   [](WindowState& s) {
                       // An open overlay takes the footer out of the focus order by making its
                       // count 0. The buttons keep their shown flags and indexes 0, 1, 2, so an
                       // index alone does not tell that a button can be reached.
                       at("destination", true, 1)(s);
                       s.set_modal_open(true);
                   },
                   true, true, 0, 0, 1, 2},
        FooterCase{"error_hides_the_footer",
                   [](WindowState& s) {
                       at("ready", true, 1)(s);
                       s.set_error_shown(true);
                   },
                   true, true, 0, 0, 1, 2},
        FooterCase{"choice_hides_the_footer",
                   [](WindowState& s) {
                       at("ready", true, 1)(s);
                       s.set_choice_open(true);
                   },
                   true, true, 0, 0, 1, 2},
        FooterCase{"unknown_screen", at("Ready", false, 2), false, true, 2, -1, 0, 1},
        FooterCase{"unknown_screen_mouse", at("Ready", true, 2), false, true, 2, -1, 0, 1}),
    [](const auto& info) { return info.param.name; });

// Each known screen id must raise its own flag and no other, and any other text must raise none.
TEST(WindowBound, ScreenFlagsCompareExactly) {
    WindowState state;
    EXPECT_TRUE(state.at_language());
    // The order must match that of flags below, because the two lists are compared by position.
    const std::vector<std::string> ids = {"blocks", "components", "destination", "finish",
                                          "install", "language",   "ready",       "settings"};
    for (const auto& id : ids) {
        state.set_screen(id);
        const std::vector<bool> flags = {state.at_blocks(),  state.at_components(), state.at_destination(),
                                         state.at_finish(),  state.at_install(),    state.at_language(),
                                         state.at_ready(),   state.at_settings()};
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(flags[i], ids[i] == id) << id << " " << ids[i];
    }
    // Near misses: different case, a trailing space, an empty id, and a longer word that begins
    // with a known id. None may match, and such a screen has no content positions either.
    for (const char* other : {"Language", "language ", "", "finished"}) {
        state.set_screen(other);
        EXPECT_FALSE(state.at_blocks() || state.at_components() || state.at_destination() || state.at_finish() ||
                     state.at_install() || state.at_language() || state.at_ready() || state.at_settings())
            << other;
        EXPECT_EQ(state.content_count(), 0) << other;
    }
}

TEST(WindowBound, InstallStateRunningAndEnded) {
    WindowState state;
    // States 1 to 4 are running and 5 is ended. The values just outside, 0 and 6, and the negative
    // one are neither, so "not running" does not mean "ended".
    for (int s : {0, 1, 2, 3, 4, 5, 6, -1}) {
        state.set_install_state(s);
        EXPECT_EQ(state.install_running(), s >= 1 && s <= 4) << s;
        EXPECT_EQ(state.install_ended(), s == 5) << s;
    }
}

// The install is blocked by either of two conditions: Steam must close, its row is shown and
// close_steam is off; or the runtime is needed and not ready. The rows switch off one part at a
// time to show that each part counts.
TEST(WindowBound, InstallBlocked) {
    struct Case {
        bool must_close, row_shown, close_steam, needed, ready, blocked;
    };
    const Case cases[] = {
        {true, true, true, false, true, false},     // the default close-steam never blocks
        {true, true, false, false, true, true},     // unticked while Steam must close
        {true, false, false, false, true, false},   // no Steam row
        {false, true, false, false, true, false},   // Steam need not close
        {false, true, true, true, false, true},     // runtime needed and missing
        {false, true, true, false, false, false},   // runtime missing but not needed
        {false, true, true, true, true, false},
    };
    for (const auto& c : cases) {
        // A new state per row, so no flag carries over from the row before.
        WindowState state;
        state.set_steam_must_close(c.must_close);
        state.set_steam_row_shown(c.row_shown);
        state.set_close_steam(c.close_steam);
        state.set_runtime_needed(c.needed);
        state.set_runtime_ready(c.ready);
        EXPECT_EQ(state.install_blocked(), c.blocked)
            << c.must_close << c.row_shown << c.close_steam << c.needed << c.ready;
    }
}

// The titles are computed from the language until the first explicit write. From then on the
// written list stays through language changes, and only reset() in this test brings the binding
// back.
TEST(WindowBound, RailTitlesFollowLangUntilWritten) {
    WindowState state;
    EXPECT_EQ(state.rail_titles(), (std::vector<std::string>{"Язык", "О сборке", "Установка"}));
    state.set_lang("en");
    EXPECT_EQ(state.rail_titles(), (std::vector<std::string>{"Language", "About", "Install"}));
    state.set_lang("de");
    // A language other than the two with their own titles gets the English ones.
    EXPECT_EQ(state.rail_titles(), (std::vector<std::string>{"Language", "About", "Install"}));
    // Writing the same list still ends the binding for good.
    state.set_rail_titles({"Language", "About", "Install"});
    EXPECT_FALSE(state.rail_titles_follows_binding());
    state.set_lang("ru");
    // With the binding still alive this would be the Russian list, so it is the check that proves
    // the equal write counted.
    EXPECT_EQ(state.rail_titles(), (std::vector<std::string>{"Language", "About", "Install"}));
    state.set_rail_titles({"A", "B"});
    state.set_lang("en");
    EXPECT_EQ(state.rail_titles(), (std::vector<std::string>{"A", "B"}));
    // reset() restores the language as well as the binding: lang was "en" just before, yet the
    // titles come back in Russian.
    state.reset();
    EXPECT_TRUE(state.rail_titles_follows_binding());
    EXPECT_EQ(state.rail_titles(), (std::vector<std::string>{"Язык", "О сборке", "Установка"}));
}

// footer_focus is focus_index minus content_count, so a negative value means the focus is in the
// content and 0 is the first footer slot. With three settings rows, focus 1 gives 1 - 3 = -2 and
// focus 4 gives 4 - 3 = 1.
TEST(WindowBound, FooterFocusIsFocusLessContentClamped) {
    WindowState state;
    state.set_screen("settings");
    state.set_settings_rows({choice("a"), choice("b"), choice("c")});
    state.set_focus_index(1);
    EXPECT_EQ(state.footer_focus(), -2);
    state.set_focus_index(4);
    EXPECT_EQ(state.footer_focus(), 1);
    // The smallest 32-bit int, written as a subtraction because 2147483648 does not fit an int
    // literal. Taking the three rows from it would overflow, so the result must stay at the
    // minimum.
    state.set_focus_index(-2147483647 - 1);
    EXPECT_EQ(state.footer_focus(), -2147483647 - 1);
    state.set_screen("blocks");
    state.set_block_focus_count(2147483647);
    state.set_focus_index(0);
    EXPECT_EQ(state.focus_count(), 2147483647);  // clamped, not wrapped
}

// One row of the content_count table: what is put into the state and how many focus positions the
// content then has, footer not included.
struct ContentCase {
    std::string name;
    Setup setup;
    int count;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class ContentCount : public testing::TestWithParam<ContentCase> {};

// Overlays are looked at before the screen, so a row that opens one over a screen expects the
// overlay's count. With none open, the current screen decides.
TEST_P(ContentCount, FirstMatchingRule) {
    WindowState state;
    GetParam().setup(state);
    EXPECT_EQ(state.content_count(), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Window, ContentCount,
    testing::Values(
        ContentCase{"choice_rows_and_cancel",
                    [](WindowState& s) {
                        // Two choice rows and the cancel item make 3.
                        s.set_choice_rows({"a", "b"});
                        s.set_choice_open(true);
                        s.set_error_shown(true);
                        s.set_modal_open(true);
                    },
                    3},
        ContentCase{"empty_choice_has_its_cancel", [](WindowState& s) { s.set_choice_open(true); }, 1},
        ContentCase{"error_with_retry",
                    [](WindowState& s) {
                        // A non-empty retry label adds one position to the 3 of an error without
                        // it. The modal opened here has no buttons and would give 0, so the 4
                        // shows that the error is counted first.
                        s.set_error_shown(true);
                        s.set_error_retry_label("Retry");
                        s.set_modal_open(true);
                    },
                    4},
        ContentCase{"error_without_retry", [](WindowState& s) { s.set_error_shown(true); }, 3},
        ContentCase{"modal_buttons",
                    [](WindowState& s) {
                        // The modal counts one position per action. The finish screen is set after
                        // the modal opens, to show that the screen below adds nothing.
                        s.set_ask_actions(std::vector<gui::ModalAction>(2));
                        s.set_modal_open(true);
                        s.set_screen("finish");
                    },
                    2},
        ContentCase{"modal_without_buttons", [](WindowState& s) { s.set_modal_open(true); }, 0},
        ContentCase{"finish",
                    [](WindowState& s) {
                        // The finish map's own count: primary, save-log,
                        // two tiles, close (a stale driver count is not
                        // read).
                        s.set_screen("finish");
                        s.set_mouse_mode(false);
                        // Each link is one tile, so two links add 2 to primary, save-log and
                        // close, which makes 5.
                        s.set_finish_links(std::vector<gui::FinishLink>(2));
                        s.set_finish_focus_count(9);
                    },
                    5},
        ContentCase{"blocks",
                    [](WindowState& s) {
                        // The blocks screen takes its count as written from block_focus_count,
                        // unlike the screens that count their rows.
                        s.set_screen("blocks");
                        s.set_block_focus_count(7);
                    },
                    7},
        ContentCase{"language", [](WindowState& s) { s.set_screen("language"); }, 2},
        ContentCase{"ready_verify_card_only", [](WindowState& s) { s.set_screen("ready"); }, 1},
        ContentCase{"ready_close_steam_and_base_row",
                    [](WindowState& s) {
                        // With a mouse the verify card, the close-Steam row and the base row each
                        // have a position, 3 in all. The gamepad case below has the same flags but
                        // expects 2.
                        s.set_mouse_mode(true);
                        s.set_screen("ready");
                        s.set_steam_must_close(true);
                        s.set_already_installed_shown(true);
                    },
                    3},
        ContentCase{"gamepad_ready_close_steam_and_base_row",
                    [](WindowState& s) {
                        s.set_screen("ready");
                        s.set_steam_must_close(true);
                        s.set_already_installed_shown(true);
                    },
                    2},
        ContentCase{"settings",
                    [](WindowState& s) {
                        // Both row lists are filled with different sizes, so reading the wrong one
                        // would give 2 instead of 1.
                        s.set_screen("settings");
                        s.set_settings_rows({choice("a")});
                        s.set_components_rows({choice("a"), choice("b")});
                    },
                    1},
        ContentCase{"components",
                    [](WindowState& s) {
                        s.set_screen("components");
                        s.set_components_rows({choice("a"), choice("b")});
                    },
                    2},
        ContentCase{"destination_one_medium",
                    [](WindowState& s) {
                        s.set_screen("destination");
                        s.set_media(media(1));
                    },
                    2},
        ContentCase{"destination_two_media_gamepad_card_and_button",
                    [](WindowState& s) {
                        // With a gamepad the media share one card, so the count stays 2 however
                        // the second medium is added. The mouse case below gives each medium its
                        // own row: 2 + 1 button = 3.
                        s.set_screen("destination");
                        s.set_media(media(2));
                    },
                    2},
        ContentCase{"destination_two_media_mouse_rows_and_button",
                    [](WindowState& s) {
                        s.set_screen("destination");
                        s.set_mouse_mode(true);
                        s.set_media(media(2));
                    },
                    3},
        ContentCase{"install", [](WindowState& s) { s.set_screen("install"); }, 0},
        ContentCase{"qr_keeps_the_screen_below",
                    [](WindowState& s) {
                        // An open QR view does not replace the content: the ready screen's single
                        // verify card is still what is counted.
                        s.set_screen("ready");
                        s.set_qr_open(true);
                    },
                    1},
        ContentCase{"browser_counts_its_own_items",
                    [](WindowState& s) {
                        // The browser does replace it: the 3 is its own, not the 1 of the ready
                        // screen, even with the QR view open too.
                        s.set_screen("ready");
                        s.set_browser_open(true);
                        s.set_qr_open(true);
                    },
                    3}),
    [](const auto& info) { return info.param.name; });

// --- notifications ------------------------------------------------------------

TEST(WindowNotify, OneChangePerRealWriteThenTheBoundOnes) {
    WindowState state;
    // Loaded before the recorder is attached, so its own notifications are not recorded, and
    // needed so that the button labels really change with the screen.
    state.set_words(window_test::key_words());
    Recorder rec(state);
    state.set_screen("language");  // no change
    state.set_focus_index(0);
    EXPECT_TRUE(rec.names.empty());

    // The observer sees the new state whole: bound values are already there.
    std::vector<bool> install_seen;
    // Replaces the recorder's observer but still fills its name list. It reads at_install during
    // every notification, so a bound value computed too late would show up as false.
    state.set_observer([&](const gui::Change& c) {
        rec.names.emplace_back(gui::prop_info(c.prop).name);
        install_seen.push_back(state.at_install());
    });
    state.set_screen("install");
    // Must be fatal: front() and begin() + 1 below are undefined on an empty list.
    ASSERT_FALSE(rec.names.empty());
    EXPECT_EQ(rec.names.front(), "screen");
    for (bool seen : install_seen) EXPECT_TRUE(seen);
    // Only the place of "screen" is fixed. The bound names are sorted, so the test does not depend
    // on the order in which they are announced.
    std::vector<std::string> rest(rec.names.begin() + 1, rec.names.end());
    std::sort(rest.begin(), rest.end());
    // Holds exactly the bound properties that differ between the two screens. focus-count is
    // absent because it stays 2: language has 2 content and 0 footer positions, install has 0 and
    // 2. A new property that depends on the screen may have to be added here.
    EXPECT_EQ(rest, (std::vector<std::string>{"at-install", "at-language", "content-count",
                                              "focus-down", "footer-count", "footer-focus", "mouse-primary-label",
                                              "mouse-secondary-label", "pad-footer-hint", "pad-primary-label",
                                              "pad-secondary-label", "primary-focused", "primary-index",
                                              "primary-shown", "secondary-index", "secondary-shown"}));
}

// Edits made straight on a model reach the state's observer as row ranges: the first row and the
// number of rows. Edits that leave the rows as they were announce nothing.
TEST(WindowNotify, ModelEditsAnnounceWhatChanged) {
    WindowState state;
    Recorder rec(state);
    auto& lines = state.recent_log_lines();
    lines.replace({line("a"), line("b")});
    lines.replace({line("a"), line("b")});  // equal: nothing
    lines.append(line("c"));
    lines.set(1, line("B"));
    lines.set(1, line("B"));  // equal: nothing
    // An index past the end is refused with false and changes nothing, so it adds no entry to the
    // recorded changes.
    EXPECT_FALSE(lines.set(9, line("x")));
    lines.drop_front(2);
    lines.drop_front(0);
    // Four of the eight edits count: the first replace, the append, the first set and the drop of
    // two. Fatal, because the entries are indexed next.
    ASSERT_EQ(rec.changes.size(), 4u);
    EXPECT_EQ(rec.changes[0], (gui::Change{Prop::recent_log_lines, gui::ChangeKind::Reset, 0, 0}));
    // The insert starts at row 2, the size before the append, and covers 1 row.
    EXPECT_EQ(rec.changes[1], (gui::Change{Prop::recent_log_lines, gui::ChangeKind::Insert, 2, 1}));
    EXPECT_EQ(rec.changes[2], (gui::Change{Prop::recent_log_lines, gui::ChangeKind::Update, 1, 1}));
    EXPECT_EQ(rec.changes[3], (gui::Change{Prop::recent_log_lines, gui::ChangeKind::Remove, 0, 2}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "c");
}

TEST(WindowNotify, LogLinesTrimAtTheirLimitWithoutReset) {
    WindowState state;
    // One row short of the limit, so the next append fills the list exactly and the one after it
    // has to trim.
    std::vector<gui::OptionView> first(399);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = line("line " + std::to_string(i));
    state.log_lines().append(first);
    Recorder rec(state);
    state.log_lines().append(line("399"));
    EXPECT_EQ(state.log_lines().size(), 400u);
    // Reaching 400 rows is only an insert; nothing is removed until the limit is passed.
    EXPECT_EQ(rec.changes.size(), 1u);
    state.log_lines().append({line("400"), line("401")});
    EXPECT_EQ(state.log_lines().size(), 400u);
    EXPECT_EQ(state.log_lines()[0].text, "line 2");
    EXPECT_EQ(state.log_lines()[399].text, "401");
    ASSERT_EQ(rec.changes.size(), 3u);
    // The insert is announced before the trim, at the old size 400, and the remove then takes the
    // 2 oldest rows from the front. An observer that mirrors the rows therefore has to apply both,
    // in this order.
    EXPECT_EQ(rec.changes[1], (gui::Change{Prop::log_lines, gui::ChangeKind::Insert, 400, 2}));
    EXPECT_EQ(rec.changes[2], (gui::Change{Prop::log_lines, gui::ChangeKind::Remove, 0, 2}));
    // A whole list longer than the limit keeps its newest rows.
    std::vector<gui::OptionView> many(450, line("x"));
    many.back() = line("newest");
    // 450 rows against a limit of 400 lose the first 50, so the last row given ends up at index
    // 399.
    state.set_log_lines(many);
    EXPECT_EQ(state.log_lines().size(), 400u);
    EXPECT_EQ(state.log_lines()[399].text, "newest");
}

// Changing rows through the model must refresh the bound counts just as a property write does.
TEST(WindowNotify, RowCountsRecomputeBoundProperties) {
    WindowState state;
    state.set_words(window_test::key_words());
    state.set_screen("components");
    EXPECT_EQ(state.content_count(), 0);
    state.components_rows().append({choice("a"), choice("b")});
    EXPECT_EQ(state.content_count(), 2);
    state.components_rows().drop_front(1);
    EXPECT_EQ(state.content_count(), 1);
    // One row left plus two footer buttons. Quit has no slot on a gamepad at step 0, and the
    // loaded words are what gives the other two theirs.
    EXPECT_EQ(state.focus_count(), 3);
}

// set() by property id reports refusal through its result: false for a bound property, for a value
// of the wrong type and for a model given a plain value.
TEST(WindowNotify, GenericSetRefusesBoundAndWrongTypes) {
    WindowState state;
    EXPECT_FALSE(state.set(Prop::at_install, true));
    EXPECT_FALSE(state.set(Prop::screen, std::int32_t{3}));
    EXPECT_FALSE(state.set(Prop::page_blocks, std::string("x")));
    EXPECT_TRUE(state.set(Prop::screen, std::string("ready")));
    EXPECT_TRUE(state.at_ready());
    EXPECT_TRUE(state.set(Prop::progress_fraction, 0.5));
    EXPECT_EQ(state.progress_fraction(), 0.5);
}

// --- callback slots -------------------------------------------------------------

TEST(WindowCallbacks, NoHandlerDoesNothing) {
    WindowState state;
    state.callbacks.quit();
    state.callbacks.answer("safe");
    // The result tells that the arguments fit the callback, not that a handler ran: it is true
    // here with an empty slot.
    EXPECT_TRUE(state.callbacks.fire(gui::Call{gui::Callback::chosen, {std::int32_t{1}}}));
}

// A Call carries its arguments as loose values, so their number, types and order are checked
// before the handler is reached.
TEST(WindowCallbacks, FireByCallChecksTheArguments) {
    WindowState state;
    std::vector<std::string> got;
    state.callbacks.on_finish_action([&](const std::string& a, std::int32_t i) { got.push_back(a + std::to_string(i)); });
    EXPECT_TRUE(state.callbacks.fire(gui::Call{gui::Callback::finish_action, {std::string("open"), std::int32_t{2}}}));
    EXPECT_FALSE(state.callbacks.fire(gui::Call{gui::Callback::finish_action, {std::string("open")}}));
    // The right two types in the wrong order are refused as well, not converted.
    EXPECT_FALSE(state.callbacks.fire(gui::Call{gui::Callback::finish_action, {std::int32_t{2}, std::string("x")}}));
    state.callbacks.invoke_finish_action("qr", 1);
    // Only the accepted call and the direct invoke arrive, so a refused call does not run the
    // handler with partial arguments.
    EXPECT_EQ(got, (std::vector<std::string>{"open2", "qr1"}));
}

// The guard is per callback: while a handler runs, firing the same callback is dropped, not
// queued, while a different one still runs.
TEST(WindowCallbacks, RefiringInsideItsOwnHandlerIsIgnored) {
    WindowState state;
    int runs = 0;
    int others = 0;
    state.callbacks.on_toggle_log([&] { ++others; });
    state.callbacks.on_next_screen([&] {
        ++runs;
        state.callbacks.next_screen();  // ignored
        state.callbacks.toggle_log();   // another callback runs
    });
    state.callbacks.invoke_next_screen();
    // Stays 1 after the inner next_screen(); a queued call would have made it 2.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(others, 1);
    state.callbacks.invoke_next_screen();  // the handler is back in its slot
    EXPECT_EQ(runs, 2);
}

// Setting a handler from inside that same handler has no effect, neither at once nor for later
// calls.
TEST(WindowCallbacks, AHandlerCannotReplaceItself) {
    WindowState state;
    std::vector<std::string> calls;
    state.callbacks.on_quit([&] {
        calls.push_back("first");
        state.callbacks.on_quit([&] { calls.push_back("second"); });
    });
    state.callbacks.quit();
    // The second call shows whether the replacement was kept; "first" again means it was not.
    state.callbacks.quit();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
    // Outside its handler a slot takes a new handler.
    state.callbacks.on_quit([&] { calls.push_back("third"); });
    state.callbacks.quit();
    EXPECT_EQ(calls.back(), "third");
}

TEST(WindowCallbacks, FiredDuringAWriteRunsRightAfterIt) {
    // As a Loader does: a step created by the write fires start_install from
    // inside the change notification.
    WindowState state;
    std::vector<std::string> order;
    state.set_observer([&](const gui::Change& c) {
        // One screen write announces many changes. Filtering on at_install, and only when it is
        // true, fires start_install once per arrival at the install screen.
        if (c.prop == Prop::at_install && state.at_install()) {
            state.callbacks.start_install();
            order.push_back("notified");
        }
    });
    state.callbacks.on_start_install([&] {
        order.push_back("start_install on " + state.screen());
        // A held callback runs after the write is closed, so its handler sees the new state whole
        // and is not itself inside a notification.
        EXPECT_FALSE(state.writing());
    });
    state.callbacks.on_next_screen([&] {
        // start_install is fired during this write and held until the write is done, but it runs
        // before set_screen returns. That puts it ahead of "written".
        state.set_screen("install");
        order.push_back("written");
        // Focus is already 0, so this write announces nothing, and the held callback must not run
        // a second time.
        state.set_focus_index(0);
    });
    state.callbacks.next_screen();
    EXPECT_EQ(order, (std::vector<std::string>{"notified", "start_install on install", "written"}));
}

// A batch delays callbacks in the same way as a single write, but for as long as the Batch object
// lives.
TEST(WindowCallbacks, ABatchHoldsCallbacksUntilItEnds) {
    WindowState state;
    std::vector<std::string> order;
    state.callbacks.on_confirmed([&] { order.push_back("confirmed"); });
    {
        // The batch ends in its destructor, so the inner braces set its length. It needs a name:
        // an unnamed temporary would end on this line, and confirmed() would run at once.
        gui::StateBase::Batch batch(state);
        state.callbacks.confirmed();
        order.push_back("in batch");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"in batch", "confirmed"}));
}
