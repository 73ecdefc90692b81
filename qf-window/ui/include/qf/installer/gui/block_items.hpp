#pragma once

// The page view's plain logic as QML sees it: the singleton BlockLook with
// the row slot, the image plate's height, the pending pulse and the tone
// looks. The rules live in block_look.hpp.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qf::installer::gui {

class BlockLookItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BlockLook)
    QML_SINGLETON

public:
    using QObject::QObject;

    // 0 for no element, else the slot 1..17 of the row.
    Q_INVOKABLE int slot(const QString& kind, bool mouse) const;
    Q_INVOKABLE double plateHeight(double width, double pictureWidth, double pictureHeight, int heightLimit,
                                   bool mouse) const;
    Q_INVOKABLE double pulse(double clockMs) const;
    Q_INVOKABLE QString statColour(const QString& tone) const;
    // {fill, border, mark, markBorder, glyph, label, pulses}
    Q_INVOKABLE QVariantMap checklist(const QString& tone) const;
};

}  // namespace qf::installer::gui
