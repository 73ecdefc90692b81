#include "qf/installer/gui/log_line.hpp"

#include <algorithm>

namespace qf::installer::gui {

bool needs_shaping(const QString& line) {
    // UTF-16 units: a surrogate (any character past the first plane) is past
    // the limit too.
    return std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() > 0x058F; });
}

namespace {

// Sets `slot` and tells its listeners; false when the value is the same.
template <typename Signal, typename Owner>
bool set(QString& slot, const QString& v, Owner* owner, Signal changed) {
    if (slot == v) return false;
    slot = v;
    emit(owner->*changed)();
    return true;
}

}  // namespace

void LogRowItem::setStamp(const QString& v) { set(stamp_, v, this, &LogRowItem::stampChanged); }
void LogRowItem::setText(const QString& v) { set(text_, v, this, &LogRowItem::textChanged); }
void LogRowItem::setTone(const QString& v) { set(tone_, v, this, &LogRowItem::toneChanged); }

void LineLookItem::setTone(const QString& v) { set(tone_, v, this, &LineLookItem::toneChanged); }

void LineLookItem::setText(const QString& v) {
    if (!set(text_, v, this, &LineLookItem::textChanged)) return;
    const bool shaped = needs_shaping(text_);
    if (shaped == shaped_) return;
    shaped_ = shaped;
    emit shapedChanged();
}

}  // namespace qf::installer::gui
