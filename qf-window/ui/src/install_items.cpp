/*
 * Wraps the install step's plain look, text, rotation and log-following code for QML. The look
 * methods keep no state: they convert strings, call one function and pack the answer. The rotation
 * and follower items each hold one plain object, pass ticks and scrolls to it, and emit changed()
 * so that bindings read it again. Their setters guard that object, since some of them replace it
 * and would lose its progress.
 */
#include "qf/installer/gui/install_items.hpp"

namespace qf::installer::gui {

namespace {

std::string s(const QString& q) { return q.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// Fills the fields the three text methods share; each then adds its own words and figures before
// asking for the text.
InstallTexts texts(const QString& error, bool stopped, int state, const QString& title) {
    InstallTexts t;
    t.error = s(error);
    t.stopped = stopped;
    t.state = state;
    t.stage_title = s(title);
    return t;
}

}  // namespace

// --- looks and texts -----------------------------------------------------------------

QVariantMap InstallLookItem::bar(bool sizeKnown, double fraction) const {
    const auto look = bar_look(sizeKnown, fraction);
    return {{"percent", q(look.percent)}, {"fill", look.fill}, {"marker", look.marker}};
}

QString InstallLookItem::darker(const QString& colour, double factor) const {
    // The colour goes from text to numbers, is darkened by the factor and comes back as text.
    return q(hex(gui::darker(parse_hex(s(colour)), factor)));
}

QString InstallLookItem::mouseHeading(const QString& error, bool stopped, int state, const QString& stageTitle,
                                      const QString& failed, const QString& stoppedWord, const QString& done) const {
    auto t = texts(error, stopped, state, stageTitle);
    t.word_failed = s(failed);
    t.word_stopped = s(stoppedWord);
    t.word_done = s(done);
    return q(mouse_heading(t));
}

QString InstallLookItem::mouseStatus(const QString& error, const QString& size, const QString& speed,
                                     const QString& eta, const QString& etaPrefix, int state) const {
    // This text is asked for without a stopped flag or stage title, so both are passed as empty.
    auto t = texts(error, false, state, {});
    t.size = s(size);
    t.speed = s(speed);
    t.eta = s(eta);
    t.word_eta_prefix = s(etaPrefix);
    return q(mouse_status(t));
}

QString InstallLookItem::gamepadStatus(const QString& error, const QString& speed, const QString& eta,
                                       const QString& etaPrefix, const QString& stageTitle, bool stopped, int state,
                                       const QString& stoppedWord, const QString& done) const {
    auto t = texts(error, stopped, state, stageTitle);
    t.word_stopped = s(stoppedWord);
    t.word_done = s(done);
    t.speed = s(speed);
    t.eta = s(eta);
    t.word_eta_prefix = s(etaPrefix);
    return q(gamepad_status(t));
}

QVariantMap InstallLookItem::chip(int state) const {
    const auto look = chip_look(state);
    return {{"fill", q(look.fill)},
            {"border", q(look.border)},
            {"mark", q(look.mark)},
            {"label", q(look.label_colour)},
            {"weight", look.weight}};
}

// --- rotations -------------------------------------------------------------------------

void BandRotationItem::setCount(int count) {
    // The first count builds the rotation, even when it equals the default one; later counts go
    // through set_count() on the existing object. have_count_ tells the two cases apart.
    if (have_count_ && count == rotation_.count()) return;
    if (!have_count_) rotation_ = BandRotation(count);
    else rotation_.set_count(count);
    have_count_ = true;
    emit changed();
}

void BandRotationItem::tick() {
    rotation_.tick();
    emit changed();
}

void TipsRotationItem::setRow(int row) {
    // The row is a starting point: it is taken only until the first tick of either kind, because
    // building a new rotation afterwards would throw away its progress. The count already set is
    // carried over.
    if (started_ || row == rotation_.row()) return;
    rotation_ = TipsRotation(row, rotation_.count());
    emit changed();
}

void TipsRotationItem::setCount(int count) {
    if (have_count_ && count == rotation_.count()) return;
    // The first count rebuilds the rotation around the row it has, so row and count may be set in
    // either order before the ticks start.
    if (!have_count_) rotation_ = TipsRotation(rotation_.row(), count);
    else rotation_.set_count(count);
    have_count_ = true;
    emit changed();
}

void TipsRotationItem::advanceTick() {
    // From here on setRow() is ignored.
    started_ = true;
    rotation_.advance_tick();
    emit changed();
}

void TipsRotationItem::captionTick() {
    started_ = true;
    rotation_.caption_tick();
    emit changed();
}

// --- live logs ---------------------------------------------------------------------------

void TailFollowerItem::setRowHeight(double v) {
    // A new row height needs a new follower, which starts afresh, so the change is refused while
    // the present one is holding. A refused value is not remembered; it has to be set again later.
    if (v == row_height_ || follower_.holding()) return;
    row_height_ = v;
    follower_ = TailFollower(row_height_, padding_);
    emit changed();
}

void TailFollowerItem::setPadding(double v) {
    if (v == padding_ || follower_.holding()) return;
    padding_ = v;
    follower_ = TailFollower(row_height_, padding_);
    emit changed();
}

void TailFollowerItem::arm(int logCount, int rows) {
    follower_.arm(logCount, rows);
    emit changed();
}

void TailFollowerItem::scrolled(double scroll, double visible, int rows, int lineTotal) {
    // Scrolling can report many times a second, so changed() goes out only when following switches
    // on or off.
    const bool before = follower_.following();
    follower_.scrolled(scroll, visible, rows, lineTotal);
    if (before != follower_.following()) emit changed();
}

double TailFollowerItem::step(double scroll, double visible, int rows, int logCount) {
    // Sends no changed(): the caller gets the outcome from the return value alone.
    return follower_.step(scroll, visible, rows, logCount);
}

}  // namespace qf::installer::gui
