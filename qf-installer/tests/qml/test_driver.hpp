#pragma once

// Writes the window state from QML tests as the wizard driver would: any
// scalar property by name, and the log and page-block edits.

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "qf/installer/gui/window_state.hpp"

class TestDriver : public QObject {
    Q_OBJECT

public:
    explicit TestDriver(qf::installer::gui::WindowState& state) : state_(state) {}

    // Every property: name, qml, kind, writer.
    Q_INVOKABLE QVariantList properties() const;
    // Writes a scalar property by its table name; false when it cannot.
    Q_INVOKABLE bool write(const QString& name, const QVariant& value);
    Q_INVOKABLE void reset() { state_.reset(); }

    Q_INVOKABLE void replaceLog(const QStringList& lines);
    Q_INVOKABLE void appendLog(const QString& line);
    Q_INVOKABLE void dropLog(int count);
    Q_INVOKABLE void rewriteLog(int row, const QString& line);
    // A page of blocks, each with its lines; then one more line for a block.
    Q_INVOKABLE void replaceBlocks(const QVariantList& blocks);
    Q_INVOKABLE void appendBlockLine(int block, const QString& line);
    Q_INVOKABLE void setAskActions(const QStringList& ids);
    // A question's answers with labels, details and tones: maps of label,
    // detail, id, tone.
    Q_INVOKABLE void setAnswers(const QVariantList& actions);
    Q_INVOKABLE void setFacts(const QVariantList& facts);
    // From now on the overlays' callbacks are written down as they fire
    // ("answer(safe)", "chosen(2)", "error_copy()"); fired() hands over and
    // forgets them.
    Q_INVOKABLE void recordCallbacks();
    Q_INVOKABLE QStringList fired();

private:
    qf::installer::gui::WindowState& state_;
    QStringList fired_;
};
