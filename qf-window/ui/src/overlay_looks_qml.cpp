/*
 * Turns the plain look structs and strings computed elsewhere into QVariantMaps and QStrings that
 * QML can read by key. The OverlayLooks methods choose no colours or sizes themselves: they
 * convert the arguments, call the matching function and copy the result out. The map keys are the
 * contract with the QML side, so renaming one breaks its readers at run time without a compile
 * error. The probe methods do the same for key and click input. The methods shown write no member,
 * so they can be called in any order.
 */
#include "qf/installer/gui/overlay_looks_qml.hpp"

#include "qf/installer/gui/overlay_looks.hpp"
#include "qf/installer/gui/probe.hpp"

namespace qf::installer::gui {

namespace {

// The length is passed along because a string_view need not end in a zero byte. The bytes are
// decoded as UTF-8 into a new QString, so the result does not depend on how long the view's source
// lives.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVariantMap map_of(const looks::BoxLook& look) {
    return {{QStringLiteral("fill"), qs(look.fill)},
            {QStringLiteral("border"), qs(look.border)},
            {QStringLiteral("borderWidth"), look.border_width},
            {QStringLiteral("text"), qs(look.text)},
            {QStringLiteral("detail"), qs(look.detail)}};
}

// The box's keys stay at the top level and "words" joins them, so QML reads a note's fill and its
// words from one flat map.
QVariantMap map_of(const looks::NoteLook& look) {
    QVariantMap out = map_of(look.box);
    out.insert(QStringLiteral("words"), qs(look.words));
    return out;
}

}  // namespace

QString OverlayLooks::errorResult() const { return qs(looks::error_result()); }

QVariantMap OverlayLooks::errorAction(bool primary, bool focused) const {
    return map_of(looks::error_action(primary, focused));
}

QVariantMap OverlayLooks::actionButton(const QString& tone, bool focused) const {
    // One conversion serves both lookups, so the box and the glyph belong to the same tone.
    const std::string t = tone.toStdString();
    QVariantMap out = map_of(looks::action_button(t, focused));
    out.insert(QStringLiteral("glyph"), qs(looks::action_glyph(t)));
    return out;
}

QVariantMap OverlayLooks::toneMark(const QString& tone) const {
    // The converted tone is a temporary that is gone after this statement, so the look must not
    // keep a view into it.
    const auto look = looks::tone_mark(tone.toStdString());
    return {{QStringLiteral("fill"), qs(look.fill)},
            {QStringLiteral("mark"), qs(look.mark)},
            {QStringLiteral("glyph"), qs(look.glyph)}};
}

QVariantMap OverlayLooks::mousePanel(const QString& tone) const {
    const auto look = looks::mouse_panel(tone.toStdString());
    return {{QStringLiteral("border"), qs(look.border)}, {QStringLiteral("strip"), qs(look.strip)}};
}

QString OverlayLooks::errorLogLine(int index, int count) const { return qs(looks::error_log_line(index, count)); }

QVariantMap OverlayLooks::choiceRow(bool focused) const { return map_of(looks::choice_row(focused)); }

QVariantMap OverlayLooks::choiceBack(bool focused) const { return map_of(looks::choice_back(focused)); }

qreal OverlayLooks::choiceRowHeight(bool compact) const { return looks::choice_row_height(compact); }

qreal OverlayLooks::choiceOffset(int focus, int rows, bool compact, qreal listHeight) const {
    // The row height comes from the function behind choiceRowHeight. The offset fits the drawn
    // rows only if QML passes the same compact value to both.
    return looks::choice_offset(focus, rows, looks::choice_row_height(compact), listHeight);
}

QVariantMap OverlayLooks::probeTick(bool seen) const {
    const auto look = looks::probe_tick(seen);
    QVariantMap out = map_of(look.box);
    out.insert(QStringLiteral("mark"), qs(look.mark));
    return out;
}

QVariantMap OverlayLooks::probeFocusLine(bool hasFocus) const { return map_of(looks::probe_focus_line(hasFocus)); }

QVariantMap OverlayLooks::probeClickTarget(bool clicked) const { return map_of(looks::probe_click_target(clicked)); }

QVariantMap OverlayLooks::probeInput(int key, const QString& text) const {
    const auto input = probe_input(key, text.toStdString());
    return {{QStringLiteral("flag"), qs(probe_flag_word(input.flag))}, {QStringLiteral("name"), qs(input.name)}};
}

QString OverlayLooks::probeClick() const { return qs(kProbeClick); }

}  // namespace qf::installer::gui
