#include "qf/installer/gui/block_look.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "qf/installer/gui/install_look.hpp"

namespace {

namespace gui = qf::installer::gui;
using gui::BlockSlot;

TEST(BlockSlot, ExactKindsAndTheModeOfTwoVariantKinds) {
    struct Case {
        const char* kind;
        BlockSlot gamepad, mouse;
    };
    const std::vector<Case> cases = {
        {"heading", BlockSlot::Heading, BlockSlot::Heading},
        {"text", BlockSlot::Text, BlockSlot::Text},
        {"spacer", BlockSlot::Spacer, BlockSlot::Spacer},
        {"button-row", BlockSlot::ButtonRow, BlockSlot::ButtonRow},
        {"hero", BlockSlot::Hero, BlockSlot::Hero},
        {"image", BlockSlot::Image, BlockSlot::Image},
        {"card", BlockSlot::CardGamepad, BlockSlot::CardMouse},
        {"checkbox", BlockSlot::CheckboxGamepad, BlockSlot::CheckboxMouse},
        {"form", BlockSlot::Form, BlockSlot::Form},
        {"stat-cards", BlockSlot::StatCardsGamepad, BlockSlot::StatCardsMouse},
        {"checklist", BlockSlot::ChecklistGamepad, BlockSlot::ChecklistMouse},
        {"rich-log", BlockSlot::RichLogGamepad, BlockSlot::RichLogMouse},
        {"unrendered", BlockSlot::None, BlockSlot::None},
        {"", BlockSlot::None, BlockSlot::None},
        {"Heading", BlockSlot::None, BlockSlot::None},
        {" heading", BlockSlot::None, BlockSlot::None},
        {"heading ", BlockSlot::None, BlockSlot::None},
        {"rich-log\n", BlockSlot::None, BlockSlot::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::block_slot(c.kind, false), c.gamepad) << '"' << c.kind << '"';
        EXPECT_EQ(gui::block_slot(c.kind, true), c.mouse) << '"' << c.kind << '"';
    }
    EXPECT_EQ(static_cast<int>(BlockSlot::RichLogMouse), 17) << "slots count 1 to 17 in the row's order";
}

TEST(PlateHeight, NaturalHeightUnderTheModesLimit) {
    struct Case {
        double width, pw, ph;
        int limit;
        bool mouse;
        float height;
    };
    const std::vector<Case> cases = {
        {640, 1600, 900, 0, true, 160},     // natural 360, mouse limit 160
        {1088, 1600, 900, 0, false, 320},   // natural 612, gamepad limit 320
        {640, 1600, 200, 0, true, 80},      // below either limit
        {640, 1600, 200, 0, false, 80},
        {640, 0, 0, 0, true, 96},           // no picture
        {640, 0, 0, 0, false, 180},
        {640, 0, 0, 50, true, 50},          // a smaller row limit cuts the placeholder
        {600, 1600, 400, 200, true, 150},   // limit 200, natural 150
        {600, 1600, 400, 200, false, 150},
        {600, 1600, 1600, 200, false, 200},
        {600, 1600, 1600, -4, true, 160},   // a negative limit is the mode's own
        {3, 1, 10, 0, false, 30},           // a picture one pixel wide
        {3, 0.5, 10, 0, true, 30},          // divisor never below 1
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(gui::plate_height(c.width, c.pw, c.ph, c.limit, c.mouse), c.height)
            << c.width << " " << c.pw << "x" << c.ph << " limit " << c.limit << " mouse " << c.mouse;
    }
}

TEST(PendingPulse, SwingsOverOnePeriod) {
    const std::vector<std::pair<double, float>> cases = {
        {0, 0.625f}, {720, 0.80f}, {1440, 0.625f}, {2160, 0.45f}, {2880, 0.625f}, {2880 + 720, 0.80f}};
    for (const auto& [t, opacity] : cases) EXPECT_NEAR(gui::pending_pulse(t), opacity, 1e-6) << t;
    for (double t = 0; t < 6000; t += 37) {
        EXPECT_GE(gui::pending_pulse(t), 0.45f - 1e-6f);
        EXPECT_LE(gui::pending_pulse(t), 0.80f + 1e-6f);
    }
}

TEST(StatValueColour, FourWordsExactlyElseText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok", "#4bde87"},      {"warn", "#eccc54"}, {"error", "#f2604c"}, {"info", "#5fa8f5"},
        {"pending", "#f2f3f5"}, {"active", "#f2f3f5"}, {"muted", "#f2f3f5"}, {"", "#f2f3f5"},
        {"OK", "#f2f3f5"},      {"ok ", "#f2f3f5"},  {" warn", "#f2f3f5"},
    };
    for (const auto& [tone, colour] : cases) EXPECT_EQ(gui::stat_value_colour(tone), colour) << '"' << tone << '"';
}

TEST(ChecklistLook, StatesByExactWord) {
    const gui::ChecklistLook neutral{"#13161b", "#23262d", "transparent", 0, "", "#f2f3f5", false};
    const std::vector<std::pair<std::string, gui::ChecklistLook>> cases = {
        {"ok", {"#12301f", "#1e4a31", "#4bde87", 0, "✓", "#f2f3f5", false}},
        {"warn", {"#332b12", "#4a3517", "#eccc54", 0, "!", "#f2f3f5", false}},
        {"error", {"#3a1e1a", "#5a2a22", "#f2604c", 0, "✗", "#f2f3f5", false}},
        {"pending", {"#13161b", "#23262d", "transparent", 2, "", "#6c737f", true}},
        {"OK", neutral},
        {"", neutral},
        {"done", neutral},
        {"info", neutral},
        {"pending ", neutral},
    };
    for (const auto& [tone, look] : cases) EXPECT_EQ(gui::checklist_look(tone), look) << '"' << tone << '"';
}

// --- the rich-log block's follow and hold -----------------------------------------

struct BlockLog {
    const char* name;
    double row, padding;
};

class RichLogFollow : public ::testing::TestWithParam<BlockLog> {};

// The block in the gamepad host: 120 px high.
constexpr double kVisible = 120;

TEST_P(RichLogFollow, FollowHoldAndPill) {
    const auto [name, row, padding] = GetParam();
    const std::string tail_text = "Back to the newest line", newer_text = "New lines below";
    const std::string tail_ru = "К последней строке", newer_ru = "Внизу новые строки";

    // Four pixels below the bottom still follow; 4.01 does not.
    for (const auto& [gap, follows] : std::vector<std::pair<double, bool>>{{4, true}, {4.01, false}, {0, true}}) {
        gui::TailFollower f(row, padding);
        f.arm(400, 400);
        f.scrolled(f.tail(kVisible, 400) + gap, kVisible, 400, 400);
        EXPECT_EQ(f.following(), follows) << name << " gap " << gap;
    }
    // A position that is not a number does not follow.
    {
        gui::TailFollower f(row, padding);
        f.arm(10, 10);
        f.scrolled(std::numeric_limits<double>::quiet_NaN(), kVisible, 10, 10);
        EXPECT_FALSE(f.following()) << name;
        gui::TailFollower g(row, padding);
        g.arm(10, 10);
        g.scrolled(0, std::numeric_limits<double>::quiet_NaN(), 10, 10);
        EXPECT_FALSE(g.following()) << name;
    }

    gui::TailFollower f(row, padding);
    // Settling: nothing moves in the first 16 ms, and drops made there are
    // never made up later.
    EXPECT_EQ(f.step(0, kVisible, 400, 450), 0) << name;
    EXPECT_EQ(f.step(0, kVisible, 400, 460), 0) << name;
    f.arm(460, 400);
    EXPECT_EQ(f.trimmed_applied(), 60);
    const double tail = f.tail(kVisible, 400);
    EXPECT_DOUBLE_EQ(tail, kVisible - (padding + 400 * row));
    // A full list while following: the tail does not move and the rows
    // shift up under it.
    EXPECT_EQ(f.step(tail, kVisible, 400, 461), tail) << name;
    f.scrolled(tail, kVisible, 400, 461);
    EXPECT_TRUE(f.following());

    // Reading: ten rows up. The pill offers the newest line.
    double y = tail + 10 * row;
    f.scrolled(y, kVisible, 400, 461);
    ASSERT_FALSE(f.following()) << name;
    EXPECT_EQ(gui::tail_pill_text(f.unseen(461), newer_text, tail_text), tail_text);
    EXPECT_EQ(gui::tail_pill_text(f.unseen(461), newer_ru, tail_ru), tail_ru);
    // Each new line of a full list raises the view by one row.
    for (int n = 462; n <= 464; ++n) {
        const double next = f.step(y, kVisible, 400, n);
        EXPECT_DOUBLE_EQ(next - y, row) << name << " line " << n;
        y = next;
    }
    EXPECT_EQ(gui::tail_pill_text(f.unseen(464), newer_text, tail_text), newer_text);
    EXPECT_EQ(gui::tail_pill_text(f.unseen(464), newer_ru, tail_ru), newer_ru);
    // Clamped to [tail, 0]: near the top the view stops at 0.
    EXPECT_EQ(f.step(-row / 2, kVisible, 400, 470), 0) << name;
    // Several drops at once near the bottom stop at the tail.
    gui::TailFollower near(row, padding);
    near.arm(400, 400);
    near.scrolled(tail + 5, kVisible, 400, 400);
    ASSERT_FALSE(near.following());
    EXPECT_DOUBLE_EQ(near.step(tail + 5, kVisible, 400, 410), std::min(0.0, tail + 5 + 10 * row));

    // Back at the bottom: following, no pill; leaving again takes a new
    // marker, so only lines after that count as new.
    f.scrolled(tail, kVisible, 400, 470);
    EXPECT_TRUE(f.following());
    f.scrolled(tail + 40, kVisible, 400, 470);
    ASSERT_FALSE(f.following());
    EXPECT_EQ(f.seen_total(), 470);
    EXPECT_FALSE(f.unseen(470));
    EXPECT_TRUE(f.unseen(471));
}

TEST_P(RichLogFollow, FewerRowsWhileReadingNeverMove) {
    const auto [name, row, padding] = GetParam();
    gui::TailFollower f(row, padding);
    f.arm(40, 40);
    const double y = f.tail(kVisible, 40) + 5 * row;
    f.scrolled(y, kVisible, 40, 40);
    ASSERT_FALSE(f.following());
    // New lines grow the content below; nothing was dropped.
    EXPECT_EQ(f.step(y, kVisible, 41, 41), y) << name;
    EXPECT_EQ(f.step(y, kVisible, 60, 60), y) << name;
    EXPECT_TRUE(f.unseen(60));
}

TEST_P(RichLogFollow, CountsSaturate) {
    const auto [name, row, padding] = GetParam();
    constexpr std::int32_t kMax = 2147483647;
    gui::TailFollower f(row, padding);
    f.arm(kMax, 400);
    EXPECT_EQ(f.trimmed_applied(), kMax - 400);
    EXPECT_EQ(gui::TailFollower::line_total(kMax, 400), kMax);
    EXPECT_EQ(gui::TailFollower::line_total(-5, 3), 3);
    EXPECT_EQ(gui::TailFollower::line_total(-5, 0), 0);
    f.scrolled(f.tail(kVisible, 400), kVisible, 400, kMax);
    EXPECT_TRUE(f.following());
    f.scrolled(0, kVisible, 400, kMax);
    EXPECT_EQ(f.seen_total(), kMax);
    EXPECT_FALSE(f.unseen(kMax)) << "nothing counts past the largest int";
}

INSTANTIATE_TEST_SUITE_P(BothModes, RichLogFollow,
                         ::testing::Values(BlockLog{"gamepad", 24, 32}, BlockLog{"mouse", 18, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
