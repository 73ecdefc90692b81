#pragma once

// OverlayLooks: the overlays' look tables and the probe's key names as a QML
// singleton. Each look is a map of colours: fill, border, borderWidth, text,
// detail (and glyph, mark or words where the look has one).

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qf::installer::gui {

class OverlayLooks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString errorResult READ errorResult CONSTANT)

public:
    using QObject::QObject;

    QString errorResult() const;

    Q_INVOKABLE QVariantMap errorAction(bool primary, bool focused) const;
    // Adds glyph: "a", "x" or "y".
    Q_INVOKABLE QVariantMap actionButton(const QString& tone, bool focused) const;
    // fill, mark, glyph.
    Q_INVOKABLE QVariantMap toneMark(const QString& tone) const;
    // border, strip.
    Q_INVOKABLE QVariantMap mousePanel(const QString& tone) const;
    Q_INVOKABLE QString errorLogLine(int index, int count) const;
    Q_INVOKABLE QVariantMap choiceRow(bool focused) const;
    Q_INVOKABLE QVariantMap choiceBack(bool focused) const;
    Q_INVOKABLE qreal choiceRowHeight(bool compact) const;
    Q_INVOKABLE qreal choiceOffset(int focus, int rows, bool compact, qreal listHeight) const;
    // The mark box (fill, border), the mark (text colour, mark) and the key
    // name's colour (detail).
    Q_INVOKABLE QVariantMap probeTick(bool seen) const;
    // Adds words: the box's text.
    Q_INVOKABLE QVariantMap probeFocusLine(bool hasFocus) const;
    Q_INVOKABLE QVariantMap probeClickTarget(bool clicked) const;
    // flag ("enter" ... "space", or ""), name.
    Q_INVOKABLE QVariantMap probeInput(int key, const QString& text) const;
    Q_INVOKABLE QString probeClick() const;
};

}  // namespace qf::installer::gui
