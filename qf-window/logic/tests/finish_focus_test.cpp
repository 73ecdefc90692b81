// The finish screens' focus map: what each position lights and what Return
// does there, in both input modes, with links, note pills, the more pill and
// the tile limit; and the window's lit item that the screens read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/installer/gui/window_state.hpp"

namespace gui = qf::installer::gui;
namespace ff = qf::installer::gui::finish_focus;

namespace {

enum class Pills { None, OneMain, AltMainAndMain };

gui::FinishNote note(std::string main, std::string alt = {}) {
    gui::FinishNote n;
    n.title = "note";
    n.main_label = std::move(main);
    n.alt_label = std::move(alt);
    return n;
}

// Notes as the driver builds them: a plain note first, then the pills.
std::vector<gui::FinishNote> notes_for(Pills pills) {
    switch (pills) {
        case Pills::None: return {note(""), note("")};
        case Pills::OneMain: return {note(""), note("Open")};
        case Pills::AltMainAndMain: return {note("Open", "Later"), note(""), note("Read")};
    }
    return {};
}

struct MapCase {
    const char* name;
    bool mouse;
    int links;
    Pills pills;
    bool more;
    int tile_limit;
    // What Return does at positions 0, 1, 2, ...: the finish_action a click
    // on the lit item fires ("qr 2"), "-" where nothing is lit. One entry
    // past the content count is always "-".
    std::vector<std::string> returns;
};

void fill_window(gui::WindowState& s, const MapCase& c) {
    s.set_screen("finish");
    s.set_mouse_mode(c.mouse);
    std::vector<gui::FinishLink> links;
    for (int i = 0; i < c.links; ++i) {
        const std::string n = std::to_string(i);
        links.push_back({{}, "L" + n, "T", "https://x/" + n});
    }
    s.set_finish_links(links);
    auto notes = notes_for(c.pills);
    s.set_finish_number_b(ff::number_note_pills(notes));
    s.set_finish_notes(notes);
    s.set_finish_extra_c(c.more ? "More" : "");
    s.set_finish_number_a(c.tile_limit);
}

std::string return_at(const ff::Shape& shape, int position) {
    const auto click = ff::click_of(ff::at(shape, position));
    if (!click) return "-";
    if (click->first == "primary" || click->first == "save-log" || click->first == "more" || click->first == "close")
        return click->first;
    return click->first + " " + std::to_string(click->second);
}

class FinishFocusMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(FinishFocusMap, EveryPositionLightsOneItemAndReturnDoesWhatItsClickDoes) {
    const auto& c = GetParam();
    gui::WindowState s;
    fill_window(s, c);
    const auto shape = ff::Shape::of(s);
    const int count = ff::content_count(shape);
    ASSERT_EQ(static_cast<std::size_t>(count) + 1, c.returns.size()) << "content count";
    for (int p = 0; p <= count; ++p) EXPECT_EQ(return_at(shape, p), c.returns[static_cast<std::size_t>(p)]) << "position " << p;
    EXPECT_EQ(return_at(shape, -1), "-");

    // Each lit position is the item's own position, and back.
    for (int p = 0; p < count; ++p) {
        const auto t = ff::at(shape, p);
        if (t.item == ff::Item::None) continue;
        EXPECT_EQ(ff::position(shape, t.item, t.index), p) << ff::word(t.item) << " " << t.index;
    }
    EXPECT_EQ(ff::close_position(shape), count - 1);
    EXPECT_EQ(ff::save_log_position(shape), s.finish_number_b() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Finish, FinishFocusMap,
    ::testing::Values(
        MapCase{"mouse_no_links", true, 0, Pills::None, false, 4, {"primary", "save-log", "close", "-"}},
        MapCase{"mouse_one_link_more_label_ignored", true, 1, Pills::None, true, 4,
                {"primary", "save-log", "qr 0", "close", "-"}},
        MapCase{"mouse_three_links", true, 3, Pills::None, false, 4,
                {"primary", "save-log", "qr 0", "qr 1", "qr 2", "close", "-"}},
        MapCase{"mouse_five_links_all_tiles", true, 5, Pills::None, false, 4,
                {"primary", "save-log", "qr 0", "qr 1", "qr 2", "qr 3", "qr 4", "close", "-"}},
        MapCase{"mouse_three_links_alt_main_and_main", true, 3, Pills::AltMainAndMain, false, 4,
                {"primary", "note-alt 0", "note-main 0", "note-main 2", "save-log", "qr 0", "qr 1", "qr 2", "close",
                 "-"}},
        MapCase{"mouse_one_link_one_main", true, 1, Pills::OneMain, false, 4,
                {"primary", "note-main 1", "save-log", "qr 0", "close", "-"}},
        MapCase{"gamepad_no_links", false, 0, Pills::None, false, 4, {"primary", "save-log", "close", "-"}},
        MapCase{"gamepad_one_link", false, 1, Pills::None, false, 4, {"primary", "save-log", "qr 0", "close", "-"}},
        MapCase{"gamepad_three_links", false, 3, Pills::None, false, 4,
                {"primary", "save-log", "qr 0", "qr 1", "qr 2", "close", "-"}},
        // A row without a tile has no position (it lit nothing and took a
        // stop); the more pill reaches it.
        MapCase{"gamepad_five_links_row_four_has_no_position", false, 5, Pills::None, false, 4,
                {"primary", "save-log", "qr 0", "qr 1", "qr 2", "qr 3", "close", "-"}},
        MapCase{"gamepad_five_links_more_pill_after_the_tiles", false, 5, Pills::None, true, 4,
                {"primary", "save-log", "qr 0", "qr 1", "qr 2", "qr 3", "more", "close", "-"}},
        MapCase{"gamepad_three_links_tile_limit_two", false, 3, Pills::None, false, 2,
                {"primary", "save-log", "qr 0", "qr 1", "close", "-"}},
        MapCase{"gamepad_three_links_more_pill", false, 3, Pills::None, true, 4,
                {"primary", "save-log", "qr 0", "qr 1", "qr 2", "more", "close", "-"}},
        MapCase{"gamepad_one_link_one_main", false, 1, Pills::OneMain, false, 4,
                {"primary", "note-main 1", "save-log", "qr 0", "close", "-"}},
        MapCase{"gamepad_five_links_pills_more_limit_four", false, 5, Pills::AltMainAndMain, true, 4,
                {"primary", "note-alt 0", "note-main 0", "note-main 2", "save-log", "qr 0", "qr 1", "qr 2", "qr 3",
                 "more", "close", "-"}}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

// The wallet's QR code (a click opens it large) and then its copy button
// take the positions before the close item in both modes, after the more
// pill (the copy button once had none: only the pointer reached it).
TEST(FinishFocus, TheWalletAndItsCopyButtonTakeThePositionsBeforeClose) {
    for (const bool mouse : {true, false}) {
        SCOPED_TRACE(mouse ? "mouse" : "gamepad");
        gui::WindowState s;
        fill_window(s, MapCase{"wallet", mouse, 5, Pills::OneMain, true, 4, {}});
        const auto without = ff::content_count(ff::Shape::of(s));
        s.set_wallet_address("UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL");
        const auto shape = ff::Shape::of(s);
        EXPECT_EQ(ff::content_count(shape), without + 2);
        const int wallet = ff::close_position(shape) - 2;
        EXPECT_EQ(return_at(shape, wallet), "qr-wallet 0");
        EXPECT_EQ(ff::position(shape, ff::Item::Wallet), wallet);
        EXPECT_EQ(return_at(shape, wallet - 1), mouse ? "qr 4" : "more");
        EXPECT_EQ(return_at(shape, wallet + 1), "copy-address 0");
        EXPECT_EQ(ff::position(shape, ff::Item::WalletCopy), wallet + 1);
        EXPECT_EQ(return_at(shape, wallet + 2), "close");
        s.set_focus_index(wallet);
        EXPECT_EQ(s.finish_lit(), "wallet");
        s.set_focus_index(wallet + 1);
        EXPECT_EQ(s.finish_lit(), "wallet-copy");
    }
}

TEST(FinishFocus, NotePillsAreNumberedFromOneSecondPillFirst) {
    std::vector<gui::FinishNote> notes = {note(""), note("Open", "Later"), note("Read"), note("", "Only alt")};
    EXPECT_EQ(ff::number_note_pills(notes), 4);
    EXPECT_EQ(notes[0].focus_slot, 0) << "a note without pills has no position";
    EXPECT_EQ(notes[1].focus_slot, 1);
    EXPECT_EQ(notes[2].focus_slot, 3);
    EXPECT_EQ(notes[3].focus_slot, 4);
    std::vector<gui::FinishNote> none = {note("")};
    EXPECT_EQ(ff::number_note_pills(none), 0);
}

TEST(FinishFocus, AMissingItemHasNoPosition) {
    ff::Shape shape;
    shape.gamepad = true;
    shape.links = 5;
    shape.tile_limit = 4;
    shape.notes = {{0, false, false}, {1, false, true}};
    shape.note_actions = 1;
    EXPECT_EQ(ff::position(shape, ff::Item::Tile, 4), -1) << "row 4 has no tile";
    EXPECT_EQ(ff::position(shape, ff::Item::Tile, 3), 6);
    EXPECT_EQ(ff::position(shape, ff::Item::More, 0), -1) << "no more pill";
    EXPECT_EQ(ff::position(shape, ff::Item::NoteMain, 0), -1);
    EXPECT_EQ(ff::position(shape, ff::Item::NoteAlt, 1), -1);
    EXPECT_EQ(ff::position(shape, ff::Item::NoteMain, 1), 1);
    EXPECT_EQ(ff::position(shape, ff::Item::NoteMain, 7), -1);
    // A slot outside the note positions lights nothing: position 0 stays
    // the primary's, k + 1 the save-log pill's.
    shape.notes = {{0, false, true}, {2, false, true}};
    EXPECT_EQ(ff::at(shape, 0).item, ff::Item::Primary);
    EXPECT_EQ(ff::at(shape, 1).item, ff::Item::None);
    EXPECT_EQ(ff::at(shape, 2).item, ff::Item::SaveLog);
    EXPECT_EQ(ff::position(shape, ff::Item::NoteMain, 0), -1);
}

// The window binds the lit item for the screens; nothing is lit while the
// QR overlay is open or off the finish screen.
TEST(FinishFocus, TheWindowLightsTheItemAtTheFocus) {
    gui::WindowState s;
    s.set_screen("finish");
    s.set_mouse_mode(false);
    s.set_finish_links({{{}, "a", "A", "https://a"}, {{}, "b", "B", "https://b"}, {{}, "c", "C", "https://c"}});
    auto notes = std::vector<gui::FinishNote>{note("Open", "Later")};
    s.set_finish_number_b(ff::number_note_pills(notes));
    s.set_finish_notes(notes);
    s.set_finish_number_a(4);
    struct Lit {
        int focus;
        const char* word;
        int index;
    };
    for (const Lit l : {Lit{0, "primary", 0}, Lit{1, "note-alt", 0}, Lit{2, "note-main", 0}, Lit{3, "save-log", 0},
                        Lit{4, "tile", 0}, Lit{6, "tile", 2}, Lit{7, "close", 0}, Lit{8, "", 0}}) {
        s.set_focus_index(l.focus);
        EXPECT_EQ(s.finish_lit(), l.word) << l.focus;
        EXPECT_EQ(s.finish_lit_index(), l.index) << l.focus;
    }
    EXPECT_EQ(s.finish_save_log_focus(), 3);
    EXPECT_EQ(s.finish_more_focus(), 7);
    EXPECT_EQ(s.finish_close_focus(), 7);
    s.set_finish_extra_c("More");
    EXPECT_EQ(s.finish_close_focus(), 8);
    s.set_focus_index(4);
    s.set_qr_open(true);
    EXPECT_EQ(s.finish_lit(), "");
    s.set_qr_open(false);
    EXPECT_EQ(s.finish_lit(), "tile");
    s.set_screen("install");
    EXPECT_EQ(s.finish_lit(), "");
}

// The driver's old numbering (every note at slot 0, no positions for the
// pills) lights only the primary at 0.
TEST(FinishFocus, ANotePillAtSlotZeroIsNotLitWithThePrimary) {
    gui::WindowState s;
    s.set_screen("finish");
    s.set_mouse_mode(true);
    s.set_finish_notes({note("Open")});
    s.set_focus_index(0);
    EXPECT_EQ(s.finish_lit(), "primary");
    const auto shape = ff::Shape::of(s);
    EXPECT_EQ(ff::position(shape, ff::Item::NoteMain, 0), -1);
}

}  // namespace
