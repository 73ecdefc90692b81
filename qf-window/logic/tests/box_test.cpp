// Box layouts, checked against the mouse shell's frame: header, rail, main
// column and bottom bar built from nested rows and columns, with the figures
// those give for a 1280 x 800 window and for the edge cases.

#include <gtest/gtest.h>

#include <vector>

#include "qf/installer/gui/box.hpp"

namespace box = qf::installer::gui::box;
using box::Align;
using box::Child;
using box::Direction;
using box::Layout;
using box::Limits;
using box::Rect;

namespace {

// Sizes such as 65.12f are summed in floats, so exact comparison would fail on rounding.
constexpr float kTol = 1e-3f;

void expect_rect(const Rect& r, float x, float y, float w, float h, const char* what) {
    EXPECT_NEAR(r.x, x, kTol) << what;
    EXPECT_NEAR(r.y, y, kTol) << what;
    EXPECT_NEAR(r.width, w, kTol) << what;
    EXPECT_NEAR(r.height, h, kTol) << what;
}

// A Child here is width limits, height limits and a stretch factor. The fixed helpers use stretch
// 0 to keep their size, while the rest helpers use 1 to take the room left over. The axis left at
// default limits is filled by the parent's cross size, as the 40-high header cells show.
Child fixed_width(float w) { return Child{Limits::fixed(w), Limits{}, 0}; }
Child fixed_height(float h) { return Child{Limits{}, Limits::fixed(h), 0}; }
Child rest_width() { return Child{Limits::rest(), Limits{}, 1}; }
Child rest_height() { return Child{Limits{}, Limits::rest(), 1}; }

// The frame's layouts.
const Layout kRoot{Direction::Column, {}, 0, Align::Stretch};
// The braces hold the padding, left first and right third; the number after them is the spacing
// between children. Here 14 puts the logo cell at x 14, and 8 ends the close cell at 1272 of 1280.
const Layout kHeader{Direction::Row, {14, 0, 8, 0}, 10, Align::Stretch};
const Layout kCell{Direction::Column, {}, 0, Align::Center};
const Layout kModeSwitch{Direction::Row, {12, 0, 12, 0}, 8, Align::Stretch};
const Layout kBody{Direction::Row, {}, 0, Align::Stretch};
const Layout kRail{Direction::Column, {20, 20, 18, 20}, 14, Align::Start};
const Layout kMain{Direction::Column, {}, 0, Align::Stretch};
const Layout kBar{Direction::Row, {12, 12, 16, 12}, 10, Align::End};

// Bottom-bar buttons: the secondary is exactly S wide, the primary at least
// P with a smaller preferred width; both 38 high.
std::vector<Child> bar_buttons(float s, float p) {
    // A width of 0 leaves the button out of the list altogether, so it takes no spacing either.
    std::vector<Child> out;
    if (s > 0) out.push_back(Child{Limits::fixed(s), Limits::fixed(38), 0});
    // The minimum p is deliberately above the preferred p - 20: a primary of 124 prefers 104 yet
    // must still come out 124 wide.
    if (p > 0) out.push_back(Child{Limits{p, p - 20, box::kNoMaximum}, Limits::fixed(38), 0});
    return out;
}

// Each rectangle is relative to its own parent, not to the window: content and bar are measured in
// main, main and rail in body, and the buttons in the bar.
struct Frame {
    Rect header, body, rail, main, content, bar;
    std::vector<Rect> header_cells;  // logo cell, spacer, mode-switch cell, close cell
    std::vector<Rect> buttons;       // in the bar
};

// Limits are gathered from the inside out, buttons to bar to main column to body, and then
// rectangles are placed from the outside in. Each place call needs the size its parent was just
// given, so the two passes cannot be mixed.
Frame frame(float w, float h, float mode_width, float s, float p) {
    Frame f;
    const auto buttons = bar_buttons(s, p);
    // The bar's minimum width comes from its buttons and passes up through main and body. This is
    // what stops the main column from shrinking below the buttons in a narrow window.
    const Child bar{Limits{box::width_limits(kBar, buttons).minimum, 0, box::kNoMaximum}, Limits::fixed(60), 0};
    const std::vector<Child> main_children = {rest_height(), bar};
    const Child main{box::width_limits(kMain, main_children), box::height_limits(kMain, main_children), 0};
    const std::vector<Child> body_children = {fixed_width(196), main};
    const Child body{box::width_limits(kBody, body_children), box::height_limits(kBody, body_children), 0};
    const std::vector<Child> root_children = {fixed_height(40), body};
    const auto root = box::place(kRoot, w, h, root_children);
    f.header = root[0];
    f.body = root[1];
    f.header_cells = box::place(kHeader, f.header.width, f.header.height,
                                std::vector<Child>{fixed_width(65.12f), rest_width(), fixed_width(mode_width),
                                                   fixed_width(26)});
    const auto body_rects = box::place(kBody, f.body.width, f.body.height, body_children);
    f.rail = body_rects[0];
    f.main = body_rects[1];
    const auto main_rects = box::place(kMain, f.main.width, f.main.height, main_children);
    f.content = main_rects[0];
    f.bar = main_rects[1];
    f.buttons = box::place(kBar, f.bar.width, f.bar.height, buttons);
    return f;
}

}  // namespace

TEST(BoxFrame, Window1280x800) {
    const Frame f = frame(1280, 800, 148, 92, 124);
    expect_rect(f.header, 0, 0, 1280, 40, "header");
    expect_rect(f.body, 0, 40, 1280, 760, "body");
    expect_rect(f.header_cells[0], 14, 0, 65.12f, 40, "logo cell");
    // The 143.12 is all the fixed width besides the mode switch: padding 14 + 8, three gaps of 10,
    // logo 65.12 and close 26. The spacer gets the remaining 988.88, which puts the mode switch at
    // 89.12 + 988.88 + 10 = 1088.
    expect_rect(f.header_cells[1], 89.12f, 0, 1280 - 143.12f - 148, 40, "spacer");
    expect_rect(f.header_cells[2], 1088, 0, 148, 40, "mode-switch cell");
    expect_rect(f.header_cells[3], 1246, 0, 26, 40, "close cell");
    expect_rect(f.rail, 0, 0, 196, 760, "rail");
    expect_rect(f.main, 196, 0, 1084, 760, "main column");
    expect_rect(f.content, 0, 0, 1084, 700, "content area");
    expect_rect(f.bar, 0, 700, 1084, 60, "bottom bar");
    ASSERT_EQ(f.buttons.size(), 2u);
    // Counted from the right end: 1084 - 16 - 124 = 944 for the primary, then 944 - 10 - 92 = 842
    // for the secondary.
    expect_rect(f.buttons[0], 842, 12, 92, 38, "secondary");
    expect_rect(f.buttons[1], 944, 12, 124, 38, "primary");
}

TEST(BoxFrame, CellsCentreTheirControls) {
    // The logo 11 high, the mode switch 32, the close control 26, each in a
    // 40-high cell.
    const std::vector<Child> logo = {Child{Limits::fixed(65.12f), Limits::fixed(11), 0}};
    // Half of the spare height goes above the control: (40 - 11) / 2 = 14.5.
    expect_rect(box::place(kCell, 65.12f, 40, logo)[0], 0, 14.5f, 65.12f, 11, "logo");
    const std::vector<Child> mode = {fixed_height(32)};
    expect_rect(box::place(kCell, 148, 40, mode)[0], 0, 4, 148, 32, "mode switch");
    const std::vector<Child> close = {Child{Limits::fixed(26), Limits::fixed(26), 0}};
    expect_rect(box::place(kCell, 26, 40, close)[0], 0, 7, 26, 26, "close");
}

// The 48 is padding 12 + 12, the icon's 16 and the gap of 8, so a 100-wide label gives 148 and
// starts at 12 + 16 + 8 = 36.
TEST(BoxFrame, ModeSwitchIsLabelPlus48) {
    const std::vector<Child> parts = {fixed_width(16), Child{Limits{100, 100, 100}, Limits{}, 0}};
    const auto limits = box::width_limits(kModeSwitch, parts);
    EXPECT_NEAR(limits.preferred, 148, kTol);
    const auto rects = box::place(kModeSwitch, 148, 32, parts);
    expect_rect(rects[0], 12, 0, 16, 32, "icon cell");
    expect_rect(rects[1], 36, 0, 100, 32, "label");
    // An empty label: 48 wide, at W - 92 in the header.
    const std::vector<Child> no_label = {fixed_width(16), Child{Limits{0, 0, 0}, Limits{}, 0}};
    EXPECT_NEAR(box::width_limits(kModeSwitch, no_label).preferred, 48, kTol);
    const Frame f = frame(1280, 800, 48, 92, 124);
    // The 92 is the 48-wide switch, the gap of 10, the close cell's 26 and the right padding of 8.
    EXPECT_NEAR(f.header_cells[2].x, 1280 - 92, kTol);
}

// Three heights cover the three regimes: room to spare, rows squeezed between preferred and
// minimum, and rows held at their minimum while overflowing.
TEST(BoxFrame, RailRowsFromTheTopThenShrinkTowardsTheirMinimum) {
    const std::vector<Child> rows(3, Child{Limits{}, Limits{30, 50, box::kNoMaximum}, 0});
    auto r = box::place(kRail, 196, 760, rows);
    expect_rect(r[0], 20, 20, 158, 50, "row 0");
    expect_rect(r[1], 20, 84, 158, 50, "row 1");
    expect_rect(r[2], 20, 148, 158, 50, "row 2");
    // 40 + 2 x 14 + 3 x 50 = 218 needed; at 188 each row gives 10.
    r = box::place(kRail, 196, 188, rows);
    expect_rect(r[0], 20, 20, 158, 40, "row 0 shrunk");
    expect_rect(r[2], 20, 128, 158, 40, "row 2 shrunk");
    // Never below the minimum: the rows run past the bottom edge.
    r = box::place(kRail, 196, 100, rows);
    // At the minimum, row 2 starts at 20 + 2 x (30 + 14) = 108 and is already outside the 100-high
    // rail.
    EXPECT_NEAR(r[2].height, 30, kTol);
    EXPECT_NEAR(r[2].y, 108, kTol);
}

TEST(BoxFrame, BarButtonsPackAgainstTheRightEnd) {
    Frame f = frame(1280, 800, 148, 0, 124);  // only the primary
    ASSERT_EQ(f.buttons.size(), 1u);
    EXPECT_NEAR(f.buttons[0].x + f.buttons[0].width, 1084 - 16, kTol);
    f = frame(1280, 800, 148, 92, 0);  // only the secondary
    EXPECT_NEAR(f.buttons[0].x, 1084 - 16 - 92, kTol);
    f = frame(1280, 800, 148, 0, 0);  // none: the bar keeps its 60
    EXPECT_TRUE(f.buttons.empty());
    EXPECT_NEAR(f.bar.height, 60, kTol);
}

TEST(BoxFrame, MainColumnMinimumIsTheBarsMinimum) {
    // Each third value adds the padding 12 + 16 to the buttons present, plus the gap of 10 only
    // when there are two. With no button just the padding of 28 is left.
    const float widths[][3] = {{92, 124, 12 + 92 + 10 + 124 + 16}, {0, 124, 12 + 124 + 16}, {92, 0, 12 + 92 + 16}, {0, 0, 28}};
    for (const auto& w : widths) {
        const auto buttons = bar_buttons(w[0], w[1]);
        EXPECT_NEAR(box::width_limits(kBar, buttons).minimum, w[2], kTol) << w[0] << " " << w[1];
    }
}

TEST(BoxFrame, NarrowAndLowWindows) {
    Frame f = frame(600, 800, 148, 92, 124);
    EXPECT_NEAR(f.main.width, 404, kTol);
    EXPECT_NEAR(f.header_cells[1].width, 600 - 143.12f - 148, kTol);
    // 44 is the close cell's 26, the right padding of 8 and the gap of 10; the close cell itself
    // starts 34 from the edge.
    EXPECT_NEAR(f.header_cells[2].x, 600 - 44 - 148, kTol);
    EXPECT_NEAR(f.header_cells[3].x, 600 - 34, kTol);
    EXPECT_NEAR(f.buttons[1].x + f.buttons[1].width, 404 - 16, kTol);

    // The header leaves the body 60 of the 100, exactly the bar's fixed height, so the content
    // area gets nothing.
    f = frame(1280, 100, 148, 92, 124);
    EXPECT_NEAR(f.content.height, 0, kTol);
    EXPECT_NEAR(f.bar.y, 0, kTol);

    f = frame(1280, 80, 148, 92, 124);  // the bar keeps its 60 and runs past
    // Only 40 is left below the header here, so the bar overruns the body by 20.
    EXPECT_NEAR(f.bar.y, 0, kTol);
    EXPECT_NEAR(f.bar.height, 60, kTol);
    EXPECT_NEAR(f.content.height, 0, kTol);

    // Narrower than the header's minimum: everything keeps its size and the
    // close control is the first to run past the right edge.
    f = frame(200, 800, 148, 92, 124);
    EXPECT_NEAR(f.header_cells[1].width, 0, kTol);
    // The spacer has shrunk to 0 at x 89.12, but the gaps on both sides of it remain, which gives
    // 257.12.
    EXPECT_NEAR(f.header_cells[3].x, 89.12f + 10 + 148 + 10, kTol);
    EXPECT_GT(f.header_cells[3].x, 200);
    EXPECT_NEAR(f.rail.width, 196, kTol);
    // The rail leaves only 4 of the 200, so the main column falls back to 12 + 92 + 10 + 124 + 16.
    EXPECT_NEAR(f.main.width, 254, kTol);  // the bar's minimum
}

// One call of box::share: limits and stretch run in parallel, one entry per child, and sizes holds
// the expected result in the same order.
struct ShareCase {
    const char* name;
    float room;
    std::vector<Limits> limits;
    std::vector<float> stretch;
    std::vector<float> sizes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShareCase; failure messages then show the case's name.
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class BoxShare : public testing::TestWithParam<ShareCase> {};

TEST_P(BoxShare, RoomIsSharedWithinTheLimits) {
    const auto& c = GetParam();
    const auto sizes = box::share(c.room, c.limits, c.stretch);
    // The loop below indexes c.sizes, so a length mismatch has to end the test here.
    ASSERT_EQ(sizes.size(), c.sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_NEAR(sizes[i], c.sizes[i], kTol) << c.name << " " << i;
}

// Children start from their preferred sizes and the difference is shared by stretch. In
// by_stretch_factors 80 is spare, split 20 and 60, giving 30 and 70. In
// a_full_child_passes_its_share_on the first stops at 20 and the second takes the rest. In
// missing_room_taken_by_stretch 20 is missing, taken as 5 and 15. In never_below_the_minimum the
// first can give only 5, so the second gives 15. The names become test name suffixes, so they must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, BoxShare,
    testing::Values(
        ShareCase{"by_stretch_factors", 100, {{0, 10, box::kNoMaximum}, {0, 10, box::kNoMaximum}}, {1, 3}, {30, 70}},
        ShareCase{"stretch_zero_children_keep_their_size",
                  100, {{0, 10, box::kNoMaximum}, {0, 10, box::kNoMaximum}}, {0, 1}, {10, 90}},
        ShareCase{"equally_when_all_stretch_zero", 100, {{0, 10, box::kNoMaximum}, {0, 30, box::kNoMaximum}}, {0, 0},
                  {40, 60}},
        ShareCase{"a_full_child_passes_its_share_on", 100, {{0, 10, 20}, {0, 10, box::kNoMaximum}}, {1, 1}, {20, 80}},
        ShareCase{"then_the_stretch_zero_ones_grow", 100, {{0, 10, 20}, {0, 10, box::kNoMaximum}}, {1, 0}, {20, 80}},
        ShareCase{"nothing_grows_past_its_maximum", 100, {{0, 10, 20}, {0, 10, 30}}, {1, 1}, {20, 30}},
        ShareCase{"missing_room_taken_by_stretch", 40, {{0, 30, 100}, {0, 30, 100}}, {1, 3}, {25, 15}},
        ShareCase{"never_below_the_minimum", 40, {{25, 30, 100}, {0, 30, 100}}, {1, 1}, {25, 15}},
        ShareCase{"preferred_clamped_into_the_limits", 200, {{124, 104, box::kNoMaximum}}, {0}, {200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoxPlace, AbsentChildrenTakeNoRoomAndNoSpacing) {
    const Layout row{Direction::Row, {}, 10, Align::Start};
    std::vector<Child> children = {fixed_width(20), fixed_width(30), fixed_width(40)};
    children[1].present = false;
    const auto r = box::place(row, 200, 10, children);
    EXPECT_NEAR(r[0].x, 0, kTol);
    EXPECT_NEAR(r[2].x, 30, kTol);
    // The absent child still has an entry, an empty rectangle, so results keep the same indices as
    // the children.
    EXPECT_EQ(r[1], Rect{});
    // 20 + 10 + 40: one gap, not two.
    EXPECT_NEAR(box::width_limits(row, children).preferred, 70, kTol);
}

TEST(BoxPlace, PackedAlignmentsFallBackToStretchWhenTooLong) {
    const Layout end{Direction::Row, {}, 0, Align::End};
    // The two prefer 120 together in a room of 100, so there is nothing to pack towards the end;
    // each gives up 10 and the first starts at 0.
    const std::vector<Child> children = {Child{Limits{10, 60, 100}, Limits{}, 1}, Child{Limits{10, 60, 100}, Limits{}, 1}};
    auto r = box::place(end, 100, 10, children);
    EXPECT_NEAR(r[0].x, 0, kTol);
    EXPECT_NEAR(r[0].width, 50, kTol);
    const Layout centre{Direction::Column, {}, 0, Align::Center};
    const std::vector<Child> one = {Child{Limits{}, Limits{0, 20, 20}, 0}};
    r = box::place(centre, 10, 100, one);
    // This child fits, so the packing holds: (100 - 20) / 2 = 40.
    EXPECT_NEAR(r[0].y, 40, kTol);
}
