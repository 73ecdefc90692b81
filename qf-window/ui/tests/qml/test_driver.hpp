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
    // A chip list ("stage-chips", "stage-chips-first", ...) from maps of
    // title, stepText and state; changed in place as the feed does.
    Q_INVOKABLE bool setChips(const QString& name, const QVariantList& chips);
    // One feed step: `count` lines "<prefix><n>" appended (n counting on
    // from the log's count), the live log trimmed to its last 400 rows,
    // the last six copied to the recent lines, then log-count written.
    Q_INVOKABLE void feed(int count, const QString& prefix);
    // From now on log_return is answered as the wizard driver answers it:
    // log-return-count one up.
    Q_INVOKABLE void serveLogReturn();
    Q_INVOKABLE void setScreenshots(const QStringList& files);
    // Draws `count` stand-in screenshots (1280 x 720 gradients) into `dir`.
    Q_INVOKABLE QStringList makePictures(int count, const QString& dir);
    // The install screens' words, by their QML names.
    Q_INVOKABLE void setWords(const QVariantMap& words);

    // The install-location models, each row a map of the record's fields.
    Q_INVOKABLE void setMedia(const QVariantList& rows);
    Q_INVOKABLE void setCrumbs(const QVariantList& rows);
    Q_INVOKABLE void setPlaces(const QVariantList& rows);
    Q_INVOKABLE void setFolders(const QVariantList& rows);
    // Records the install-location callbacks ("pick_medium(1)", ...) from
    // now on; fired() gives them in order.
    Q_INVOKABLE void listen();
    Q_INVOKABLE QStringList calls() const { return fired_; }
    // Every words field set to its catalogue key ("action.next"), or to the
    // given texts by QML field name.
    Q_INVOKABLE void fillWords(const QVariantMap& texts = {});
    // Rows of components-rows or settings-rows, each a map of ChoiceRow
    // fields by QML name (title, id, ticked...).
    Q_INVOKABLE void setChoiceRows(const QString& name, const QVariantList& rows);
    // From now on the window's frame callbacks announce themselves through
    // fired(), as "name(args)".
    Q_INVOKABLE void record();

signals:
    void fired(const QString& call);

public:
    // A question's answers with labels, details and tones: maps of label,
    // detail, id, tone.
    Q_INVOKABLE void setAnswers(const QVariantList& actions);
    Q_INVOKABLE void setFacts(const QVariantList& facts);
    // From now on the overlays' callbacks are written down as they fire
    // ("answer(safe)", "chosen(2)", "error_copy()", the install log's
    // "save_log()"); takeFired() hands over and forgets them.
    Q_INVOKABLE void recordCallbacks();
    Q_INVOKABLE QStringList takeFired();

    // The ready step's models: "ready-contents-rows" or "ready-change-rows"
    // from maps of sizeText, text, tone; depots from maps of name, ticked;
    // one depot row rewritten in place, as the driver's toggle does.
    Q_INVOKABLE void setReadyRows(const QString& name, const QVariantList& rows);
    Q_INVOKABLE void setDepots(const QVariantList& rows);
    Q_INVOKABLE bool setDepotTicked(int row, bool ticked);
    // From now on the ready step's callbacks announce themselves through
    // fired() too ("runtime_check()", "toggle_depot(2)", ...).
    Q_INVOKABLE void recordReady();

    // Page blocks from maps of BlockView fields by their QML names
    // (textB, kind, focusBase...; options: maps of OptionView fields;
    // image: a picture file); setBlock rewrites one row in place.
    Q_INVOKABLE void setBlocks(const QVariantList& blocks);
    Q_INVOKABLE void setBlock(int at, const QVariantMap& block);
    // A plain picture of that size at `path`; the path.
    Q_INVOKABLE QString makePicture(const QString& path, int width, int height);
    // The finish screens: links (maps of label, title, url; each with the QR
    // plate of its url at `plate` px, none at 0), notes (maps of mainLabel,
    // altLabel, detail, title, tone, target; their pills numbered as the
    // driver numbers them), the wallet's plate, and from now on
    // finish_action and mode_changed written down for takeFired().
    Q_INVOKABLE void setFinishLinks(const QVariantList& rows, int plate);
    Q_INVOKABLE void setFinishNotes(const QVariantList& rows);
    Q_INVOKABLE void setWalletQr(const QString& text, int size);
    Q_INVOKABLE void recordFinish();

private:
    qf::installer::gui::WindowState& state_;
    QStringList fired_;
};
