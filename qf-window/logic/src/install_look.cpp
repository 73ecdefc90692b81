/*
 * Works out what the install page shows: the progress bar, status texts, stage chips, slideshow
 * rows and the scroll offset of a live log. The bar, text and chip parts are pure functions of
 * their arguments. The rotations and the log follower keep state between calls and move only when
 * their tick, scroll or step methods are called. The follower either sticks to the end of the log
 * or, once the reader has scrolled away, holds the same lines in sight while old ones are dropped
 * from the top. Scroll offsets are 0 at the top and negative further down.
 */
#include "qf/installer/gui/install_look.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace qf::installer::gui {

namespace {

// Converting a double outside the target's range is undefined, so not-a-number, negative and too
// large values are caught before the cast.
std::int32_t saturate(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

void join(std::string& out, const std::string& part) {
    if (part.empty()) return;
    out += " · ";
    out += part;
}

}  // namespace

// --- progress bar ------------------------------------------------------------------

double clamp_fraction(double fraction) {
    if (std::isnan(fraction)) return 1;
    return std::max(std::min(fraction, 1.0), 0.0);
}

// An unknown size returns the default look. A fraction that is not a number gives a full bar
// without percent text or marker; 0.256 gives "26%" with the marker, which is hidden close to both
// ends.
BarLook bar_look(bool size_known, double fraction) {
    BarLook look;
    if (!size_known) return look;
    const double clamped = clamp_fraction(fraction);
    look.fill = clamped;
    if (!std::isnan(fraction)) look.percent = fmt::format("{}%", static_cast<long long>(std::round(fraction * 100.0)));
    look.marker = clamped > 0.001 && clamped < 0.999;
    return look;
}

double pulse_opacity(bool size_known, double clock_ms) {
    if (size_known) return 1;
    const double degrees = clock_ms / 9.0;
    return 0.34 + 0.26 * 0.5 * (1 + std::sin(degrees * std::numbers::pi / 180.0));
}

// Divides each channel by 1 + factor: 200 with factor 0.25 becomes 160. The factor must stay above
// -1.
Rgb darker(Rgb c, double factor) {
    auto ch = [factor](int v) { return static_cast<int>(std::lround(static_cast<double>(v) / (1.0 + factor))); };
    return {ch(c.r), ch(c.g), ch(c.b)};
}

std::string hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

Rgb parse_hex(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return {};
    // Reads two hex digits as 0 to 255, which leaves -1 free to mark a bad digit; one bad digit
    // makes the whole colour the default.
    auto part = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = at; i < at + 2; ++i) {
            const char ch = text[i];
            int d = 0;
            if (ch >= '0' && ch <= '9') d = ch - '0';
            else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
            else return -1;
            v = v * 16 + d;
        }
        return v;
    };
    const int r = part(1), g = part(3), b = part(5);
    if (r < 0 || g < 0 || b < 0) return {};
    return {r, g, b};
}

// --- texts -------------------------------------------------------------------------

std::string mouse_heading(const InstallTexts& t) {
    // The order matters: an error outranks a stop, and a stop outranks the ended state, so a
    // failed or stopped run is never headed as done.
    if (!t.error.empty()) return t.word_failed;
    if (t.stopped) return t.word_stopped;
    if (t.state == 5) return t.word_done;
    return t.stage_title;
}

bool resume_note_shown(const InstallTexts& t) { return t.stopped && t.error.empty(); }

std::string mouse_status(const InstallTexts& t) {
    if (!t.error.empty()) return t.error;
    std::string out = t.size;
    // An ended install has no speed and nothing left to wait for.
    if (t.state == 5) return out;
    join(out, t.speed);
    if (!t.eta.empty()) join(out, t.word_eta_prefix + " " + t.eta);
    return out;
}

std::string gamepad_status(const InstallTexts& t) {
    if (!t.error.empty()) return t.error;
    // An ended install says how it ended, not the last speed it measured.
    if (t.state == 5) return t.stopped ? t.word_stopped : t.word_done;
    // Until a speed is known the stage title stands in, even if there is a remaining time.
    if (t.speed.empty()) return t.stage_title;
    std::string out = t.speed;
    if (!t.eta.empty()) join(out, t.word_eta_prefix + " " + t.eta);
    return out;
}

// --- stage chips -------------------------------------------------------------------

ChipLook chip_look(std::int32_t state) {
    switch (state) {
    case 2: return {"#12301f", "#1e4a31", "✓", "#f2f3f5", 400};
    case 1: return {"#2a1e0e", "#e8a33d", "", "#f2f3f5", 700};
    case 0: return {"#0b0e12", "#16191f", "", "#6c737f", 400};
    default: return {"#0b0e12", "#16191f", "", "#f2f3f5", 400};
    }
}

// --- slideshow rotations -------------------------------------------------------------

void BandRotation::tick() {
    // Only every second tick acts. The band not on show first receives the row after the visible
    // one, wrapping at the end, and then the two swap: with 3 rows and A at row 2, B gets row 0
    // and is shown.
    phase_ = !phase_;
    if (!phase_ || count_ < 2) return;
    if (show_b_) {
        row_a_ = row_b_ + 1 < count_ ? row_b_ + 1 : 0;
        show_b_ = false;
    } else {
        row_b_ = row_a_ + 1 < count_ ? row_a_ + 1 : 0;
        show_b_ = true;
    }
}

void BandRotation::set_count(int count) {
    // An unchanged count must return early, or each repeated call would restart the show at row 0.
    if (count == count_) return;
    count_ = count;
    row_a_ = 0;
    row_b_ = 0;
    show_b_ = false;
}

void TipsRotation::advance_tick() {
    // Every second tick only marks the tip as going out; `caption_tick` then changes the row and
    // clears the mark, so the text does not change before that call.
    phase_ = !phase_;
    if (phase_) return;
    if (count_ >= 2) out_ = true;
}

void TipsRotation::caption_tick() {
    if (!out_) return;
    row_ = row_ + 1 < count_ ? row_ + 1 : 0;
    out_ = false;
    ++changes_;
}

void TipsRotation::set_count(int count) {
    if (count == count_) return;
    count_ = count;
    // The current tip stays if its row still exists, but a change already under way is dropped.
    if (row_ >= count_) row_ = 0;
    out_ = false;
}

// --- live logs ---------------------------------------------------------------------

double TailFollower::content_height(double visible, std::int32_t rows) const {
    // With padding 8 and 10 rows of 20 the content needs 208; a view of 150 then has its tail at
    // -58, while a view of 300 makes the content 300 and the tail 0.
    const double need = padding_ + row_height_ * static_cast<double>(std::max(rows, 0));
    if (std::isnan(visible)) return need;
    return std::max(visible, need);
}

double TailFollower::tail(double visible, std::int32_t rows) const {
    const double t = visible - content_height(visible, rows);
    if (std::isnan(t)) return 0;
    return std::min(t, 0.0);
}

double TailFollower::bottom_gap(double scroll, double visible, std::int32_t rows) const {
    const double gap = scroll + content_height(visible, rows) - visible;
    if (std::isnan(gap)) return 0;
    return std::max(0.0, gap);
}

double TailFollower::shift_row_height(double visible, std::int32_t rows) const {
    const double content = content_height(visible, rows);
    // Rows shift only while holding and when the content overflows the view; in a log that fits
    // there is no place to keep.
    if (!holding_ || rows <= 0 || !(content > visible)) return 0;
    return (content - padding_) / static_cast<double>(rows);
}

std::int32_t TailFollower::line_total(std::int32_t log_count, std::int32_t rows) {
    return std::max({log_count, rows, 0});
}

void TailFollower::arm(std::int32_t log_count, std::int32_t rows) {
    // Lines dropped before this call count as already applied, so the first step does not jump;
    // calling it again changes nothing.
    if (holding_) return;
    applied_ = saturate(static_cast<double>(log_count) - static_cast<double>(rows));
    holding_ = true;
}

void TailFollower::scrolled(double scroll, double visible, std::int32_t rows, std::int32_t line_total) {
    // A position or size that is not a number tells nothing of the bottom:
    // it counts as away from it.
    const double gap = scroll + content_height(visible, rows) - visible;
    const bool now = !std::isnan(gap) && bottom_gap(scroll, visible, rows) <= kFollowGap;
    if (now == following_) return;
    following_ = now;
    // The total is noted only on leaving the bottom, so it marks where the reader stopped
    // following.
    if (!following_) seen_total_ = line_total;
}

double TailFollower::hold_place(double scroll, double visible, std::int32_t rows, std::int32_t log_count) {
    double out = scroll;
    const double trimmed = std::max(static_cast<double>(log_count) - static_cast<double>(rows), 0.0);
    if (holding_ && !following_) {
        // Moves the offset up by the rows dropped since the last call. With 105 lines logged, 100
        // rows kept, 2 drops applied and rows of 20, three more drops turn -500 into -440. The
        // result is then kept between the tail and 0.
        double y = scroll + shift_row_height(visible, rows) * (trimmed - static_cast<double>(applied_));
        const double t = visible - content_height(visible, rows);
        if (!std::isnan(t) && t > y) y = t;
        out = std::isnan(y) ? 0 : std::min(y, 0.0);
    }
    // Updated even while following; otherwise leaving the bottom later would apply all the earlier
    // drops at once.
    applied_ = saturate(trimmed);
    return out;
}

double TailFollower::step(double scroll, double visible, std::int32_t rows, std::int32_t log_count) {
    // Must run before the following case is decided, since it also brings the count of applied
    // drops up to date, even when its offset is not used.
    const double held = hold_place(scroll, visible, rows, log_count);
    if (holding_ && following_) return tail(visible, rows);
    return held;
}

}  // namespace qf::installer::gui
