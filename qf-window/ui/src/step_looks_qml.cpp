/*
 * Gives QML the looks and scroll positions of the step pages as maps and numbers. The StepLooks
 * methods convert QML's arguments, leave the decision to the looks functions and copy the answer
 * into QML types. Maps shared by several cards are built by the map_of overloads, one-off shapes
 * inside their own method. The key names must match what the QML reads, since nothing checks them
 * at compile time.
 */
#include "qf/installer/gui/step_looks_qml.hpp"

#include "qf/installer/gui/step_looks.hpp"

namespace qf::installer::gui {

namespace {

// The view may lack a closing zero byte, so its size bounds the UTF-8 decoding; the QString holds
// its own copy.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVariantMap map_of(const looks::OptionLook& look) {
    return {{QStringLiteral("fill"), qs(look.fill)},           {QStringLiteral("border"), qs(look.border)},
            {QStringLiteral("borderWidth"), look.border_width}, {QStringLiteral("boxFill"), qs(look.box_fill)},
            {QStringLiteral("boxBorder"), qs(look.box_border)}, {QStringLiteral("mark"), qs(look.mark)},
            {QStringLiteral("note"), qs(look.note)},           {QStringLiteral("noteColour"), qs(look.note_colour)}};
}

// The border width is fixed at 1 here instead of being read from the look, so panels still offer
// the same borderWidth key as the cards.
QVariantMap map_of(const looks::PanelLook& look) {
    return {{QStringLiteral("fill"), qs(look.fill)},
            {QStringLiteral("border"), qs(look.border)},
            {QStringLiteral("borderWidth"), 1},
            {QStringLiteral("glyph"), qs(look.glyph)},
            {QStringLiteral("glyphColour"), qs(look.glyph_colour)}};
}

}  // namespace

QVariantMap StepLooks::choiceCard(bool locked, bool ticked, bool hovered, bool focused) const {
    // This look has an opacity and no mark or note, so it gets its own map instead of map_of; a
    // reader of "note" would find nothing here.
    const auto look = looks::choice_card(locked, ticked, hovered, focused);
    return {{QStringLiteral("fill"), qs(look.fill)},
            {QStringLiteral("border"), qs(look.border)},
            {QStringLiteral("borderWidth"), look.border_width},
            {QStringLiteral("opacity"), look.opacity}};
}

bool StepLooks::roundMark(const QString& mode) const { return looks::choice_mark_round(mode.toStdString()); }

QVariantMap StepLooks::optionCard(bool ticked, bool focused, const QString& note) const {
    return map_of(looks::option_card(ticked, focused, note.toStdString()));
}

QVariantMap StepLooks::closeSteamCard(bool allowed, bool mustClose, const QString& fix, bool focused,
                                      const QString& note, const QString& blockedNote) const {
    // The converted strings are temporaries that live until the end of this whole expression.
    // map_of copies the texts before then, so the call must stay nested if the look holds views
    // into them.
    return map_of(looks::close_steam_card(allowed, mustClose, fix.toStdString(), focused, note.toStdString(),
                                          blockedNote.toStdString()));
}

QVariantMap StepLooks::runtimePanel(bool present) const { return map_of(looks::runtime_panel(present)); }

QVariantMap StepLooks::baseRow(bool skipped) const { return map_of(looks::base_row(skipped)); }

// Unlike the overlay's method of the same name, this one is chosen by a filled flag instead of a
// tone, and it returns a label colour and weight but no glyph.
QVariantMap StepLooks::actionButton(bool filled, bool focused) const {
    const auto look = looks::action_button(filled, focused);
    return {{QStringLiteral("fill"), qs(look.fill)},
            {QStringLiteral("border"), qs(look.border)},
            {QStringLiteral("borderWidth"), look.border_width},
            {QStringLiteral("label"), qs(look.label)},
            {QStringLiteral("weight"), look.weight}};
}

qreal StepLooks::followOffset(qreal top, qreal height, qreal viewport, qreal content, qreal current) const {
    // The current offset goes in and a new one comes back; nothing is remembered here. The caller
    // has to apply the result before asking again, or repeated steps would start from the same
    // place. The same holds for the two methods below.
    return looks::follow_offset(top, height, viewport, content, current);
}

qreal StepLooks::arrowScroll(qreal current, qreal viewport, qreal content, int direction, bool hasStop,
                             qreal stopTop, qreal stopHeight) const {
    // The stop is passed as a flag beside two plain numbers, so the numbers are to be read
    // together with hasStop.
    return looks::arrow_scroll(current, viewport, content, direction, hasStop, stopTop, stopHeight);
}

qreal StepLooks::pageScroll(qreal current, qreal viewport, qreal content, int direction) const {
    return looks::page_scroll(current, viewport, content, direction);
}

}  // namespace qf::installer::gui
