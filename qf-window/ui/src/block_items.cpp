/*
 * Lets QML ask for the look rules of block_look.hpp. The methods turn QML's strings into the
 * standard ones those functions take, and turn the answers back into values QML can read. They use
 * nothing but their arguments.
 */
#include "qf/installer/gui/block_items.hpp"

#include "qf/installer/gui/block_look.hpp"

namespace qf::installer::gui {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

int BlockLookItem::slot(const QString& kind, bool mouse) const {
    return static_cast<int>(block_slot(kind.toStdString(), mouse));
}

double BlockLookItem::plateHeight(double width, double pictureWidth, double pictureHeight, int heightLimit,
                                  bool mouse) const {
    return plate_height(width, pictureWidth, pictureHeight, heightLimit, mouse);
}

double BlockLookItem::pulse(double clockMs) const { return pending_pulse(clockMs); }

QString BlockLookItem::statColour(const QString& tone) const { return q(stat_value_colour(tone.toStdString())); }

// QML reads these keys by name, so renaming one breaks its readers without a compile error here.
QVariantMap BlockLookItem::checklist(const QString& tone) const {
    const auto look = checklist_look(tone.toStdString());
    return {{"fill", q(look.fill)},   {"border", q(look.border)}, {"mark", q(look.mark)},
            {"markBorder", look.mark_border}, {"glyph", q(look.glyph)}, {"label", q(look.label)},
            {"pulses", look.pulses}};
}

}  // namespace qf::installer::gui
