// The install-location rules: the shown medium, the gamepad folder list's
// scroll offset, and the crumb and place looks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qf/installer/gui/location.hpp"

namespace gui = qf::installer::gui;

namespace {

// The label is moved into the record first, so the path has to be built from m.label and not from
// the spent parameter: "A" gives "/A/Demo". removable is true so that even an unusable row differs
// from the empty record.
gui::MediumView medium(std::string label, bool usable) {
    gui::MediumView m;
    m.label = std::move(label);
    m.path = "/" + m.label + "/Demo";
    m.usable = usable;
    m.removable = true;
    return m;
}

struct OffsetCase {
    const char* name;
    std::int32_t row;
    double visible;
    double content;
    // Zero or negative: how far the list is pulled up. Rows repeat every 56 px, so row 10 in 300
    // px gives 300 - 11 * 56 = -316; row 19 would give -820 but stops at 300 - 1116 = -816.
    double offset;
};

// 20 rows stack to 20 * 52 + 19 * 4 = 1116 px.
constexpr double kTwenty = 1116;

}  // namespace

TEST(ChosenView, RowAtTheChosenIndexOrTheEmptyRecord) {
    gui::WindowState state;
    state.set_media({medium("A", true), medium("B", false)});
    // Below the first row, one past the last of two, and far past it.
    for (const int chosen : {-1, 2, 7}) {
        state.set_chosen_medium(chosen);
        const auto view = gui::chosen_view(state);
        EXPECT_TRUE(view.label.empty() && view.path.empty() && !view.usable && !view.removable) << chosen;
    }
    state.set_chosen_medium(1);
    EXPECT_EQ(gui::chosen_view(state).label, "B");
    EXPECT_FALSE(gui::chosen_view(state).usable);
    // The index still says 1 here, so a list that shrinks under it must give the empty record as
    // well.
    state.set_media({});
    EXPECT_TRUE(gui::chosen_view(state).label.empty());
}

TEST(ChosenView, BoundPropertyFollowsRowEditsAndTheIndex) {
    gui::WindowState state;
    state.set_media({medium("A", true), medium("B", true)});
    state.set_chosen_medium(1);
    EXPECT_EQ(state.chosen_view().label, "B");
    auto row = state.media()[1];
    row.path = "/B/Elsewhere/Demo";
    // Only the row is written, not the index, so the new path shows up only if the view follows
    // row edits too.
    state.media().set(1, row);
    EXPECT_EQ(state.chosen_view().path, "/B/Elsewhere/Demo");
    state.set_chosen_medium(5);
    EXPECT_TRUE(state.chosen_view().label.empty());
}

class FolderListOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(FolderListOffset, KeepsTheFocusedRowInView) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(gui::folder_list_offset(c.row, c.visible, c.content), c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, FolderListOffset,
    testing::Values(OffsetCase{"row_10_of_20_in_300", 10, 300, kTwenty, -316},
                    OffsetCase{"row_5_of_20_in_200", 5, 200, kTwenty, -136},
                    OffsetCase{"first_row_at_top", 0, 300, kTwenty, 0},
                    OffsetCase{"place_focused_at_top", -2, 300, kTwenty, 0},
                    OffsetCase{"rows_fit", 3, 300, 264, 0},
                    OffsetCase{"near_top_needs_no_scroll", 2, 300, kTwenty, 0},
                    OffsetCase{"last_row_stops_at_the_end", 19, 300, kTwenty, -(kTwenty - 300)},
                    OffsetCase{"far_beyond_stops_at_the_end", 2147483647, 300, kTwenty, -(kTwenty - 300)},
                    OffsetCase{"nan_height_stays_at_top", 1, std::nan(""), kTwenty, 0},
                    OffsetCase{"nan_content_counts_zero", 4, 100, std::nan(""), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderFocus, FocusLessPlacesSaturated) {
    EXPECT_EQ(gui::folder_focus(4, 2), 2);
    // With two places, focus 0 is a place and not a folder, hence the negative row; the offset
    // cases use the same -2.
    EXPECT_EQ(gui::folder_focus(0, 2), -2);
    EXPECT_EQ(gui::folder_focus(std::nan(""), 2), 0);
    // Converting a double outside the int32 range is undefined in C++, so the value has to be
    // clamped before it is converted.
    EXPECT_EQ(gui::folder_focus(1e12, 0), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(gui::folder_focus(-1e12, 3), std::numeric_limits<std::int32_t>::min());
}

TEST(CrumbsAndPlaces, SeparatorLastAndCurrent) {
    EXPECT_FALSE(gui::crumb_separated(0));
    EXPECT_FALSE(gui::crumb_separated(1));
    EXPECT_TRUE(gui::crumb_separated(2));
    EXPECT_TRUE(gui::crumb_last(0, 1));
    EXPECT_TRUE(gui::crumb_last(2, 3));
    EXPECT_FALSE(gui::crumb_last(1, 3));
    // An empty list has no last crumb, not even at index 0.
    EXPECT_FALSE(gui::crumb_last(0, 0));
    EXPECT_TRUE(gui::place_current("/home/u", "/home/u"));
    // The paths are compared exactly; a trailing slash is enough to differ.
    EXPECT_FALSE(gui::place_current("/home/u/", "/home/u"));
    EXPECT_FALSE(gui::place_current("", "/home/u"));
}
