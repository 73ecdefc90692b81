#pragma once

// What the two install screens show, as plain values: the progress bar's
// percent, fill share and edge marker, the pulse of a bar whose size is not
// known yet, the heading and status texts of both modes, the looks of the
// stage chips, the slideshow rotations of the screenshot band and the tips
// panel, and the follow-or-hold machine of the live logs. QML only binds
// these to elements and drives the rotations from its timers.

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::installer::gui {

// --- progress bar ------------------------------------------------------------------

// The fraction clamped to 0..1; not a number counts as done (1).
double clamp_fraction(double fraction);

struct BarLook {
    std::string percent;  // "42%", or "" while the size is not known
    double fill = 1;      // share of the track the fill spans
    bool marker = false;  // the edge marker shows

    friend bool operator==(const BarLook&, const BarLook&) = default;
};

BarLook bar_look(bool size_known, double fraction);

// The fill's opacity: 1 with the size known, else a slow swing between
// 0.34 and 0.60 over 3240 ms of the animation clock.
double pulse_opacity(bool size_known, double clock_ms);

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour with its HSV value divided by 1 + factor (hue and saturation
// kept), each channel rounded.
Rgb darker(Rgb colour, double factor);
std::string hex(Rgb colour);
Rgb parse_hex(std::string_view text);  // "#rrggbb"; black when malformed

// --- texts -------------------------------------------------------------------------

struct InstallTexts {
    std::string error;
    bool stopped = false;
    std::int32_t state = 0;
    std::string stage_title;
    std::string size;
    std::string speed;
    std::string eta;
    // The catalogue words these texts use.
    std::string word_failed, word_stopped, word_done, word_eta_prefix;
};

// Mouse heading: failed > stopped > done > the stage's title.
std::string mouse_heading(const InstallTexts& t);
// The resume note shows for a stop without an error.
bool resume_note_shown(const InstallTexts& t);
// Mouse status line: the error alone, else size [· speed] [· prefix eta];
// the size alone once the install has ended (state 5).
std::string mouse_status(const InstallTexts& t);
// Gamepad status line: the error, else once ended (state 5) the stopped or
// the done word, else speed [· prefix eta], else the stage's title (an
// estimate without a speed is never shown alone).
std::string gamepad_status(const InstallTexts& t);

// --- stage chips -------------------------------------------------------------------

struct ChipLook {
    std::string fill, border, mark, label_colour;
    int weight = 400;

    friend bool operator==(const ChipLook&, const ChipLook&) = default;
};

// One look for both modes: done, current, pending; any other state value
// has the pending frame with a light label.
ChipLook chip_look(std::int32_t state);

// --- slideshow rotations -------------------------------------------------------------

// The screenshot band: two picture layers, the hidden one taking the next
// picture whenever the front one has been shown for two ticks.
class BandRotation {
public:
    static constexpr int kInterval = 5000;

    explicit BandRotation(int count = 0) : count_(count) {}

    int row_a() const { return row_a_; }
    int row_b() const { return row_b_; }
    bool show_b() const { return show_b_; }
    bool phase() const { return phase_; }
    int count() const { return count_; }
    // The picture in front.
    int shown() const { return show_b_ ? row_b_ : row_a_; }

    // The advance timer runs while the log is closed and there is more than
    // one picture.
    static bool runs(bool log_open, int count) { return !log_open && count > 1; }

    void tick();
    // The number of pictures changed: back to the first one in the first
    // layer.
    void set_count(int count);

private:
    int row_a_ = 0, row_b_ = 0;
    bool show_b_ = false;
    bool phase_ = true;
    int count_ = 0;
};

// The tips panel: every second advance tick fades the tip out; the caption
// tick 260 ms later moves to the next tip and fades it in.
class TipsRotation {
public:
    static constexpr int kInterval = 5000;
    static constexpr int kCaptionDelay = 260;

    TipsRotation(int row, int count) : row_(row), count_(count) {}

    int row() const { return row_; }
    bool out() const { return out_; }
    bool phase() const { return phase_; }
    int count() const { return count_; }
    // Tip changes made so far.
    int changes() const { return changes_; }

    static bool runs(bool log_open, int count) { return !log_open && count >= 2; }

    void advance_tick();
    void caption_tick();
    // The number of tips changed: a row past the end goes back to 0 and a
    // change under way is cancelled.
    void set_count(int count);

private:
    int row_ = 0;
    int count_ = 0;
    bool out_ = false;
    bool phase_ = true;
    int changes_ = 0;
};

// --- live logs ---------------------------------------------------------------------

// Follow or hold for a live log of fixed-height rows whose oldest rows are
// trimmed. Scroll positions are the content's offset: 0 at the top,
// negative when scrolled down; the content is `padding` (top plus bottom)
// plus one row height per row, and never shorter than the visible height.
//
// Settling (not yet holding) -> arm() -> Following <-> Reading. While
// following, the caller keeps the view at tail(); while reading, trimmed
// rows shift the view by their height so the lines being read stay put.
class TailFollower {
public:
    static constexpr double kFollowGap = 4;

    TailFollower(double row_height, double padding) : row_height_(row_height), padding_(padding) {}

    bool following() const { return following_; }
    bool holding() const { return holding_; }
    std::int32_t trimmed_applied() const { return applied_; }
    std::int32_t seen_total() const { return seen_total_; }

    double content_height(double visible, std::int32_t rows) const;
    // The offset that shows the newest line: 0 while the rows fit.
    double tail(double visible, std::int32_t rows) const;
    // How far the visible area ends above the end of the content.
    double bottom_gap(double scroll, double visible, std::int32_t rows) const;
    // One row's height for the trim shift: 0 while the rows fit.
    double shift_row_height(double visible, std::int32_t rows) const;
    static std::int32_t line_total(std::int32_t log_count, std::int32_t rows);
    // New lines arrived since the reader left the newest line.
    bool unseen(std::int32_t line_total) const { return !following_ && seen_total_ < line_total; }

    // The first tick after creation: rows trimmed before it count as
    // accounted for.
    void arm(std::int32_t log_count, std::int32_t rows);
    // The scroll position changed (by the user or by the caller); a
    // position that is not a number leaves the newest line.
    void scrolled(double scroll, double visible, std::int32_t rows, std::int32_t line_total);
    // Rows were trimmed: the offset that keeps the reader's lines in place
    // (the given one while following or settling), and the trim recorded.
    double hold_place(double scroll, double visible, std::int32_t rows, std::int32_t log_count);
    // One whole feed step (rows appended and trimmed, the count written):
    // the offset to show afterwards.
    double step(double scroll, double visible, std::int32_t rows, std::int32_t log_count);

private:
    double row_height_;
    double padding_;
    bool following_ = true;
    bool holding_ = false;
    std::int32_t applied_ = 0;
    std::int32_t seen_total_ = 0;
};

// The pill's label: newer lines below, or the offer to jump to the newest.
inline const std::string& tail_pill_text(bool unseen, const std::string& newer, const std::string& tail) {
    return unseen ? newer : tail;
}

}  // namespace qf::installer::gui
