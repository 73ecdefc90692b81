#pragma once

// The input probe window of --gui keys: a second top-level window of its
// own (KeyProbeWindow.qml) that ticks the navigation inputs as they arrive,
// names every key press and click and lists the latest ones. The driver's
// probe road runs it (driver/probe.hpp).
//
//   auto probe = ProbeWindow::create();          // the application, fonts
//   (*probe)->window()->setWindowState(Qt::WindowFullScreen);
//   (*probe)->set_lines(lines);                  // shown newest first
//   (*probe)->on_logged([&](const std::string& name) { ... lines->add(name); });
//   (*probe)->run();                             // until the window is closed

#include <QAbstractListModel>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qf/installer/gui/window.hpp"

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace qf::installer::gui {

// The received inputs as the probe window lists them (role "text").
class ProbeLines : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Puts `name` on top and drops the oldest rows beyond the fourteen kept.
    void add(const std::string& name);
    // Shows `rows` instead, in their order.
    void replace(std::vector<std::string> rows);
    const std::vector<std::string>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<std::string> rows_;
};

// Hands the window's logged signal to the handler.
class ProbeRelay : public QObject {
    Q_OBJECT

public:
    std::function<void(const std::string&)> handler;

public slots:
    void logged(const QString& name) {
        if (handler) handler(name.toStdString());
    }
};

class ProbeWindow {
public:
    // Creates the application when there is none (after checking that a
    // display is there), registers the fonts and builds the window hidden,
    // with the keys on its focus scope.
    static std::expected<std::unique_ptr<ProbeWindow>, WindowError> create();
    ~ProbeWindow();

    QQuickWindow* window() const { return window_; }
    // The model the window lists; it keeps a reference.
    void set_lines(std::shared_ptr<ProbeLines> lines);
    // The list replaced whole, for a caller that keeps its own.
    void set_lines(std::vector<std::string> rows);
    // Called with each named input, at once, from the window's handlers.
    void on_logged(std::function<void(const std::string&)> handler);
    // Shows the window, runs the event loop until it has been closed, hides
    // it.
    std::expected<void, WindowError> run();

private:
    ProbeWindow();

    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::shared_ptr<ProbeLines> lines_;
    std::unique_ptr<ProbeRelay> relay_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace qf::installer::gui
