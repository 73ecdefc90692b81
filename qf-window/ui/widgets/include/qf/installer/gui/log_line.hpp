#pragma once

// What a log row holds, kept on the C++ side. A string property declared in
// QML keeps its value in the script heap, and so does a line read from
// script code: a flooded log that gives its rows new lines every feed step
// would fill that heap, and its collection would stall a step every few
// seconds. These two elements take a row's texts as plain properties.

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qf::installer::gui {

// A line needs the font's contextual shaping only when it holds a character
// past the Latin, Greek, Cyrillic and Armenian blocks (U+058F).
bool needs_shaping(const QString& line);

// The root of a log row: its stamp, message and tone word.
class LogRowItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LogRow)
    Q_PROPERTY(QString stamp READ stamp WRITE setStamp NOTIFY stampChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString tone READ tone WRITE setTone NOTIFY toneChanged)

public:
    using QQuickItem::QQuickItem;

    const QString& stamp() const { return stamp_; }
    const QString& text() const { return text_; }
    const QString& tone() const { return tone_; }
    void setStamp(const QString& v);
    void setText(const QString& v);
    void setTone(const QString& v);

signals:
    void stampChanged();
    void textChanged();
    void toneChanged();

private:
    QString stamp_, text_, tone_;
};

// A log text's tone word, and whether its line needs shaping.
class LineLookItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LineLook)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString tone READ tone WRITE setTone NOTIFY toneChanged)
    Q_PROPERTY(bool shaped READ shaped NOTIFY shapedChanged)

public:
    using QObject::QObject;

    const QString& text() const { return text_; }
    void setText(const QString& v);
    const QString& tone() const { return tone_; }
    void setTone(const QString& v);
    bool shaped() const { return shaped_; }

signals:
    void textChanged();
    void toneChanged();
    void shapedChanged();

private:
    QString text_, tone_;
    bool shaped_ = false;
};

}  // namespace qf::installer::gui
