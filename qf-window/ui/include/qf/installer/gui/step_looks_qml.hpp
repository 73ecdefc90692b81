#pragma once

// StepLooks: the choice and ready steps' look tables (step_looks.hpp) as a
// QML singleton. Each look is a map: fill, border, borderWidth and, where
// the look has them, opacity, boxFill, boxBorder, mark, note, noteColour,
// glyph, glyphColour, label, weight.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qf::installer::gui {

class StepLooks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QVariantMap choiceCard(bool locked, bool ticked, bool hovered, bool focused) const;
    Q_INVOKABLE bool roundMark(const QString& mode) const;
    Q_INVOKABLE QVariantMap optionCard(bool ticked, bool focused, const QString& note = {}) const;
    Q_INVOKABLE QVariantMap closeSteamCard(bool allowed, bool mustClose, const QString& fix, bool focused,
                                           const QString& note, const QString& blockedNote) const;
    Q_INVOKABLE QVariantMap runtimePanel(bool present) const;
    Q_INVOKABLE QVariantMap baseRow(bool skipped) const;
    Q_INVOKABLE QVariantMap actionButton(bool filled, bool focused) const;
    Q_INVOKABLE qreal followOffset(qreal top, qreal height, qreal viewport, qreal content, qreal current) const;
    // The arrow and page keys on a page taller than its view (step_looks.hpp).
    Q_INVOKABLE qreal arrowScroll(qreal current, qreal viewport, qreal content, int direction, bool hasStop,
                                  qreal stopTop, qreal stopHeight) const;
    Q_INVOKABLE qreal pageScroll(qreal current, qreal viewport, qreal content, int direction) const;
};

}  // namespace qf::installer::gui
