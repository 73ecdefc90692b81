/*
 * Checks the rules behind the install page's look as plain functions and small state machines,
 * with no window and no real clock. Tables feed inputs to the bar, text and chip functions and
 * compare the complete result. The band and tips rotations run through simulated milliseconds: a
 * SimTimer decides when a tick falls, and the rotation object decides what that tick changes. The
 * log tests run once per row geometry and carry one TailFollower through arm, scrolled and step
 * calls, because whether it follows and how many trimmed rows it has applied persist between
 * calls.
 */
#include "qf/installer/gui/install_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace gui = qf::installer::gui;

namespace {

// --- progress bar ------------------------------------------------------------------

TEST(InstallBar, PercentFillAndMarker) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        bool known;
        double fraction;
        gui::BarLook look;
    };
    // The text is rounded from the raw fraction while the fill is clamped to 0..1, so 1.04 gives
    // "104%" with a fill of 1. Halves round up: 0.125 is 12.5 and shows "13%". The marker needs
    // some distance from both ends: 0.995 still has it, but 0.999 does not, although both read
    // "100%". An unknown size or a NaN fraction gives no text and a full bar.
    const std::vector<Case> cases = {
        {false, 0, {"", 1, false}},
        {false, 0.5, {"", 1, false}},
        {true, 0, {"0%", 0, false}},
        {true, 0.0015, {"0%", 0.0015, true}},
        {true, 0.125, {"13%", 0.125, true}},
        {true, 0.42, {"42%", 0.42, true}},
        {true, 0.995, {"100%", 0.995, true}},
        {true, 0.999, {"100%", 0.999, false}},
        {true, 1, {"100%", 1, false}},
        {true, 1.04, {"104%", 1, false}},
        {true, -0.2, {"-20%", 0, false}},
        {true, nan, {"", 1, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::bar_look(c.known, c.fraction), c.look) << c.known << " " << c.fraction;
    }
    // NaN compares false with everything, so an ordinary min/max clamp could let it through; here
    // it must come out as a full bar.
    EXPECT_EQ(gui::clamp_fraction(nan), 1);
}

TEST(InstallBar, PulseSwingsOnlyWhileTheSizeIsUnknown) {
    struct Case {
        double ms, opacity;
    };
    // The four points are the start, quarter, three quarters and end of one 3240 ms cycle: 0.47 in
    // the middle, 0.13 above it at 810 and 0.13 below it at 2430. Once the size is known the
    // opacity is exactly 1 at the same times.
    for (const auto& c : std::vector<Case>{{0, 0.47}, {810, 0.60}, {2430, 0.34}, {3240, 0.47}}) {
        EXPECT_NEAR(gui::pulse_opacity(false, c.ms), c.opacity, 1e-9) << c.ms;
        EXPECT_EQ(gui::pulse_opacity(true, c.ms), 1) << c.ms;
    }
}

// Each channel is divided by 1.28 and rounded, not multiplied by 0.72: e8 is 232, 232 / 1.28 =
// 181.25, which gives b5. A colour without its leading # parses to the default Rgb.
TEST(InstallBar, DarkerStops) {
    EXPECT_EQ(gui::hex(gui::darker(gui::parse_hex("#e8a33d"), 0.28)), "#b57f30");
    EXPECT_EQ(gui::hex(gui::darker(gui::parse_hex("#f2604c"), 0.28)), "#bd4b3b");
    EXPECT_EQ(gui::parse_hex("e8a33d"), gui::Rgb{});
}

// --- texts -------------------------------------------------------------------------

gui::InstallTexts texts() {
    gui::InstallTexts t;
    t.state = 2;
    t.stage_title = "Unpacking";
    t.word_failed = "Install failed";
    t.word_stopped = "Install stopped";
    t.word_done = "Installed";
    t.word_eta_prefix = "about";
    return t;
}

TEST(InstallTexts, MouseHeadingFirstRuleWins) {
    struct Case {
        std::string error;
        bool stopped;
        int state;
        std::string heading;
        bool note;
    };
    // The rows peel off one rule at a time: an error beats a stop, a stop beats state 5, and the
    // stage title is what remains. The first row sets all three at once to prove the order. The
    // resume note belongs to a stop without an error, so an error hides it too.
    const std::vector<Case> cases = {
        {"disk full", true, 5, "Install failed", false},
        {"disk full", false, 2, "Install failed", false},
        {"", true, 5, "Install stopped", true},
        {"", false, 5, "Installed", false},
        {"", false, 2, "Unpacking", false},
    };
    for (const auto& c : cases) {
        auto t = texts();
        t.error = c.error;
        t.stopped = c.stopped;
        t.state = c.state;
        EXPECT_EQ(gui::mouse_heading(t), c.heading) << c.error << c.stopped << c.state;
        EXPECT_EQ(gui::resume_note_shown(t), c.note) << c.error << c.stopped << c.state;
    }
}

TEST(InstallTexts, StatusLinesOfBothModes) {
    struct Case {
        std::string error, size, speed, eta;
        std::string mouse, gamepad;
    };
    // The mouse line starts with the size, and speed and estimate each bring their own leading " ·
    // ", which is why a missing size leaves the separator in front. The gamepad line never has the
    // size; it hangs on the speed, so an estimate alone still gives the stage title. An error
    // replaces both lines entirely.
    const std::vector<Case> cases = {
        {"", "3.2 / 10.5 GB", "48 MB/s", "4:05", "3.2 / 10.5 GB · 48 MB/s · about 4:05", "48 MB/s · about 4:05"},
        {"", "3.2 / 10.5 GB", "", "", "3.2 / 10.5 GB", "Unpacking"},
        {"", "", "48 MB/s", "", " · 48 MB/s", "48 MB/s"},
        {"", "", "", "4:05", " · about 4:05", "Unpacking"},
        {"", "", "", "", "", "Unpacking"},
        {"disk full", "3.2 / 10.5 GB", "48 MB/s", "4:05", "disk full", "disk full"},
    };
    for (const auto& c : cases) {
        auto t = texts();
        t.error = c.error;
        t.size = c.size;
        t.speed = c.speed;
        t.eta = c.eta;
        EXPECT_EQ(gui::mouse_status(t), c.mouse);
        EXPECT_EQ(gui::gamepad_status(t), c.gamepad);
    }
}

// An ended install (state 5) says how it ended, however its last feed step
// left the speed and the estimate (a mode switch during the install once
// left the finished page showing the last speed).
TEST(InstallTexts, AnEndedInstallShowsNoSpeed) {
    struct Case {
        std::string error;
        bool stopped;
        std::string mouse, gamepad;
    };
    const std::vector<Case> cases = {
        {"", false, "10.5 / 10.5 GB", "Done"},
        {"", true, "10.5 / 10.5 GB", "Stopped"},
        {"disk full", false, "disk full", "disk full"},
    };
    // Speed and estimate are filled in on purpose for every case. In state 5 the mouse line must
    // drop them and keep the size, while the gamepad line switches to the done or stopped word; an
    // error still wins in both.
    for (const auto& c : cases) {
        auto t = texts();
        t.word_done = "Done";
        t.word_stopped = "Stopped";
        t.error = c.error;
        t.stopped = c.stopped;
        t.state = 5;
        t.size = "10.5 / 10.5 GB";
        t.speed = "362 MB/s";
        t.eta = "0:01";
        EXPECT_EQ(gui::mouse_status(t), c.mouse) << c.error << c.stopped;
        EXPECT_EQ(gui::gamepad_status(t), c.gamepad) << c.error << c.stopped;
    }
}

TEST(InstallChips, LooksByState) {
    struct Case {
        int state;
        gui::ChipLook look;
    };
    // States 0 and 3 differ only in the fourth field, state 1 is the only one with weight 700, and
    // state 2 is the only one with the check mark. Comparing the whole ChipLook catches a change
    // in any of these.
    const std::vector<Case> cases = {
        {0, {"#0b0e12", "#16191f", "", "#6c737f", 400}},
        {1, {"#2a1e0e", "#e8a33d", "", "#f2f3f5", 700}},
        {2, {"#12301f", "#1e4a31", "✓", "#f2f3f5", 400}},
        {3, {"#0b0e12", "#16191f", "", "#f2f3f5", 400}},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::chip_look(c.state), c.look) << c.state;
}

// --- rotations over simulated time ----------------------------------------------------

// A repeating timer with the toolkit's semantics: the first tick one full
// interval after it starts; stopping loses the part already run.
struct SimTimer {
    int interval;
    bool running = false;
    int next = 0;

    // Only the change from stopped to running sets `next`, so calling this every millisecond does
    // not postpone a tick. A stale `next` left by a stop is overwritten at the next start. The
    // caller adds the interval after a tick itself.
    void follow(bool run, int now) {
        if (run && !running) next = now + interval;
        running = run;
    }
};

// The band over `until` ms, the log open in [open_at, close_at); returns
// the times at which the picture in front changed.
std::vector<int> band_changes(int count, int open_at, int close_at, int until) {
    gui::BandRotation band(count);
    SimTimer timer{gui::BandRotation::kInterval};
    std::vector<int> out;
    for (int now = 0; now <= until; ++now) {
        const bool log_open = now >= open_at && now < close_at;
        timer.follow(gui::BandRotation::runs(log_open, band.count()), now);
        if (timer.running && now == timer.next) {
            const int before = band.shown();
            const bool layer = band.show_b();
            band.tick();
            // Only a tick that alters the front picture or swaps the layers is recorded; the ticks
            // in between merely flip the phase.
            if (band.shown() != before || band.show_b() != layer) out.push_back(now);
            timer.next += timer.interval;
        }
    }
    return out;
}

TEST(BandRotation, PicturesComeInTurnEveryTenSeconds) {
    struct Case {
        int count;
        std::vector<int> shown;  // front picture after each change
    };
    for (const auto& c : std::vector<Case>{{2, {1, 0, 1}}, {3, {1, 2, 0}}}) {
        gui::BandRotation band(c.count);
        std::vector<int> seen;
        // The phase flips on each tick and is true again after the second, fourth and sixth, which
        // are the ticks that bring a new picture. Six ticks therefore give three entries: with 3
        // pictures 1, 2 and then back to 0.
        for (int t = 0; t < 6; ++t) {
            band.tick();
            if (band.phase()) seen.push_back(band.shown());
        }
        EXPECT_EQ(seen, c.shown) << c.count;
    }
    gui::BandRotation one(1);
    EXPECT_FALSE(gui::BandRotation::runs(false, 1));
    // One picture needs no timer, and even ticks forced on it must neither move the row nor swap
    // the layers.
    for (int t = 0; t < 4; ++t) one.tick();
    EXPECT_EQ(one.shown(), 0);
    EXPECT_FALSE(one.show_b());
    // An opening time of 1 << 30 lies far past the end of the run, so the log stays closed. Ticks
    // come every 5000 ms and every second one changes the picture, hence 10000, 20000 and 30000.
    EXPECT_EQ(band_changes(3, 1 << 30, 1 << 30, 30000), (std::vector<int>{10000, 20000, 30000}));
}

// Closing at 20000 restarts the timer, so the next ticks fall at 25000 and 30000. The phase
// survives the pause, and it alone decides which of those two changes the picture.
TEST(BandRotation, AnOpenLogPausesTheSlideshow) {
    // Opened after one tick: the first tick after closing changes the picture.
    EXPECT_EQ(band_changes(3, 7000, 20000, 26000), (std::vector<int>{25000}));
    // Opened after two ticks: the change comes 10 s after closing.
    EXPECT_EQ(band_changes(3, 12000, 20000, 31000), (std::vector<int>{10000, 30000}));
}

// Two ticks bring the second layer to the front, so the reset of both rows and of the layer is
// visible here. As the phase stays true, the new set's first picture is held for two further
// ticks.
TEST(BandRotation, ACountChangeGoesBackToTheFirstPicture) {
    gui::BandRotation band(3);
    band.tick();
    band.tick();
    ASSERT_TRUE(band.show_b());
    band.set_count(4);
    EXPECT_EQ(band.row_a(), 0);
    EXPECT_EQ(band.row_b(), 0);
    EXPECT_FALSE(band.show_b());
    EXPECT_TRUE(band.phase()) << "the phase is kept";
}

// The tips panel over `until` ms; returns the times at which the tip
// changed (the caption timer's ticks).
std::vector<int> tip_changes(int count, int open_at, int close_at, int until, int start_row = 0) {
    gui::TipsRotation tips(start_row, count);
    SimTimer advance{gui::TipsRotation::kInterval};
    SimTimer caption{gui::TipsRotation::kCaptionDelay};
    std::vector<int> out;
    for (int now = 0; now <= until; ++now) {
        const bool log_open = now >= open_at && now < close_at;
        advance.follow(gui::TipsRotation::runs(log_open, tips.count()), now);
        caption.follow(tips.out(), now);
        if (caption.running && now == caption.next) {
            tips.caption_tick();
            out.push_back(now);
            // Stops the one-shot caption timer at once, so that an advance tick in the same
            // millisecond could start it afresh with a full delay.
            caption.follow(tips.out(), now);
        }
        if (advance.running && now == advance.next) {
            tips.advance_tick();
            advance.next += advance.interval;
            // Starts the caption delay in the same millisecond as the advance tick. Left to the
            // next pass of the loop it would start 1 ms late and give 5261 instead of 5260.
            caption.follow(tips.out(), now);
        }
    }
    return out;
}

TEST(TipsRotation, TipsChangeAtFiveFifteenAndTwentyFive) {
    EXPECT_EQ(tip_changes(64, 1 << 30, 1 << 30, 26000), (std::vector<int>{5260, 15260, 25260}));
    EXPECT_TRUE(tip_changes(1, 1 << 30, 1 << 30, 26000).empty());
}

TEST(TipsRotation, AnOpenLogPausesTheRotation) {
    // Opened after one tick (phase false): the change comes 10 s after closing.
    EXPECT_EQ(tip_changes(64, 7000, 20000, 31000), (std::vector<int>{5260, 30260}));
    // Opened after two ticks: the first tick after closing changes the tip.
    EXPECT_EQ(tip_changes(64, 12000, 20000, 26000), (std::vector<int>{5260, 25260}));
    // Opened during a change: the change completes.
    EXPECT_EQ(tip_changes(64, 5100, 20000, 20000), (std::vector<int>{5260}));
}

// A row that no longer fits goes to 0, not to the new last row: row 5 of 8 becomes 0 when the
// count drops to 4, while row 2 stays. Both outcomes need covering, since resetting in every case
// would lose the reader's place.
TEST(TipsRotation, RowsWrapAndCountChangesClampAndCancel) {
    gui::TipsRotation tips(2, 3);
    tips.advance_tick();
    ASSERT_TRUE(tips.out());
    tips.caption_tick();
    EXPECT_EQ(tips.row(), 0) << "the last tip is followed by the first";
    EXPECT_EQ(tips.changes(), 1);

    gui::TipsRotation shrink(5, 8);
    shrink.advance_tick();
    ASSERT_TRUE(shrink.out());
    shrink.set_count(4);
    EXPECT_EQ(shrink.row(), 0);
    EXPECT_FALSE(shrink.out()) << "the change under way is cancelled";

    gui::TipsRotation keep(2, 8);
    keep.set_count(4);
    EXPECT_EQ(keep.row(), 2);

    // A new panel starts where the window's tip index stands.
    gui::TipsRotation again(7, 64);
    again.advance_tick();
    again.caption_tick();
    EXPECT_EQ(again.row(), 8);
}

// --- live logs ---------------------------------------------------------------------

struct LogShape {
    double row, padding;
};

class TailFollowerTest : public ::testing::TestWithParam<LogShape> {};

TEST_P(TailFollowerTest, FollowsWithinFourPixels) {
    const auto [row, padding] = GetParam();
    const double visible = 300;
    const int rows = 100;
    // Offsets are 0 at the top and negative further down, so adding the gap to the tail moves the
    // view up. The limit itself still counts as following: 4 does, 4.5 does not.
    for (const auto& [gap, follows] : std::vector<std::pair<double, bool>>{{0, true}, {4, true}, {4.5, false}}) {
        gui::TailFollower f(row, padding);
        f.arm(0, rows);
        const double tail = f.tail(visible, rows);
        f.scrolled(tail + gap, visible, rows, rows);
        EXPECT_EQ(f.following(), follows) << row << " gap " << gap;
    }
}

TEST_P(TailFollowerTest, TrimsWhileReadingShiftByTheirRows) {
    const auto [row, padding] = GetParam();
    const double visible = 300;
    gui::TailFollower f(row, padding);
    f.arm(400, 400);
    const double read = f.tail(visible, 400) + 10 * row;  // ten rows up from the newest
    f.scrolled(read, visible, 400, 400);
    ASSERT_FALSE(f.following());
    EXPECT_FALSE(f.unseen(400));
    // One feed step: three lines in, three trimmed, the count written.
    const double after = f.step(read, visible, 400, 403);
    EXPECT_DOUBLE_EQ(after - read, 3 * row);
    EXPECT_TRUE(f.unseen(403));
    // Near the top the shift stops at 0.
    const double top = f.step(-row, visible, 400, 406);
    EXPECT_EQ(top, 0);
    // Nothing new trimmed: the call only keeps the offset.
    EXPECT_EQ(f.step(-5 * row, visible, 400, 406), -5 * row);
}

TEST_P(TailFollowerTest, TrimsWhileFollowingOrSettlingNeverShiftLater) {
    const auto [row, padding] = GetParam();
    const double visible = 300;
    gui::TailFollower f(row, padding);
    // Settling: trims before the first tick are absorbed.
    EXPECT_EQ(f.step(0, visible, 400, 900), 0) << "no automatic scroll while settling";
    // Arming takes the lines so far and the rows held, and counts 1000 - 400 = 600 trimmed rows as
    // already applied. Otherwise the first step after leaving the bottom would shift the view by
    // all of them.
    f.arm(1000, 400);
    EXPECT_EQ(f.trimmed_applied(), 600);
    // Following: each step lands on the tail and only records the trim.
    const double tail = f.tail(visible, 400);
    EXPECT_EQ(f.step(0, visible, 400, 1200), tail);
    f.scrolled(tail, visible, 400, 1200);
    EXPECT_TRUE(f.following());
    EXPECT_EQ(f.trimmed_applied(), 800);
    // Leaving the bottom: only rows trimmed from now on shift the view.
    const double read = tail + 20 * row;
    f.scrolled(read, visible, 400, 1200);
    ASSERT_FALSE(f.following());
    EXPECT_DOUBLE_EQ(f.step(read, visible, 400, 1201), read + row);
}

// Three rows take 16 + 54 = 70 or 32 + 72 = 104 pixels, well under 300, so the tail is 0 and trims
// shift nothing. With 400 rows the content overflows and a trimmed row counts at its full height.
// A NaN view height falls back to the content's own height.
TEST_P(TailFollowerTest, ShortLogsNeverScrollAndNeverHold) {
    const auto [row, padding] = GetParam();
    gui::TailFollower f(row, padding);
    f.arm(0, 0);
    EXPECT_EQ(f.content_height(300, 0), 300);
    EXPECT_EQ(f.tail(300, 3), 0);
    EXPECT_EQ(f.shift_row_height(300, 3), 0);
    EXPECT_EQ(f.bottom_gap(0, 300, 3), 0);
    f.scrolled(0, 300, 3, 3);
    EXPECT_TRUE(f.following());
    EXPECT_EQ(f.shift_row_height(300, 400), row);
    EXPECT_EQ(f.content_height(std::numeric_limits<double>::quiet_NaN(), 2), padding + 2 * row);
}

TEST_P(TailFollowerTest, PillSaysJumpThenNewLines) {
    const auto [row, padding] = GetParam();
    const std::string newer = "New lines below", tail = "Jump to the newest line";
    gui::TailFollower f(row, padding);
    f.arm(50, 50);
    f.scrolled(0, 300, 50, 50);  // the reader went to the top
    ASSERT_FALSE(f.following());
    // Asking with 50 and then 51 lines moves only the total: one line beyond what the reader had
    // when leaving the bottom is enough to change the text.
    EXPECT_EQ(gui::tail_pill_text(f.unseen(50), newer, tail), tail);
    EXPECT_EQ(gui::tail_pill_text(f.unseen(51), newer, tail), newer);
    // Back at the newest line: following again, nothing unseen.
    f.scrolled(f.tail(300, 51), 300, 51, 51);
    EXPECT_TRUE(f.following());
    EXPECT_FALSE(f.unseen(60));
}

// The name comes from the row height alone. A third shape would also be called "Gamepad", and
// GoogleTest rejects duplicate names, so extend the lambda with the list.
INSTANTIATE_TEST_SUITE_P(BothModes, TailFollowerTest,
                         ::testing::Values(LogShape{18, 16}, LogShape{24, 32}),
                         [](const auto& info) { return info.param.row == 18 ? std::string("Mouse") : std::string("Gamepad"); });

}  // namespace
