/*
 * Runs a window of its own that lists logged input, apart from the wizard. create() checks the
 * display, makes or reuses the application, loads the QML and connects its logged signal to the
 * relay, which holds the handler given to on_logged. Rows travel the other way, from set_lines
 * through the ProbeLines model into the QML property. run() then shows the window and blocks until
 * the event loop ends.
 */
#include "qf/installer/gui/probe_window.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdlib>

#include "qf/installer/gui/probe.hpp"
#include "qf/installer/gui/window.hpp"

namespace qf::installer::gui {

namespace {

constexpr const char* kProbeUrl = "qrc:/qt/qml/QuenFax/KeyProbeWindow.qml";

}  // namespace

void ProbeLines::replace(std::vector<std::string> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ProbeLines::add(const std::string& name) {
    // Qt's views need the change bracketed: the announcement comes before rows_ is touched, the
    // end call after it.
    beginInsertRows(QModelIndex(), 0, 0);
    rows_.insert(rows_.begin(), name);
    endInsertRows();
    if (rows_.size() > kProbeKeep) {
        // The list may stand one row over the limit here, because insertion and removal are two
        // separate announcements. The bounds are inclusive: with a limit of 3 and four rows, rows
        // 3 to 3 go.
        beginRemoveRows(QModelIndex(), static_cast<int>(kProbeKeep), static_cast<int>(rows_.size()) - 1);
        rows_.resize(kProbeKeep);
        endRemoveRows();
    }
}

int ProbeLines::rowCount(const QModelIndex& parent) const {
    // A flat list has children only under the invalid root index, so a row reports none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ProbeLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
    return QString::fromStdString(rows_[static_cast<std::size_t>(index.row())]);
}

// This replaces the default role names, so QML sees "text" alone, although data() answers
// DisplayRole as well.
QHash<int, QByteArray> ProbeLines::roleNames() const { return {{Qt::UserRole, "text"}}; }

ProbeWindow::ProbeWindow() = default;

ProbeWindow::~ProbeWindow() {
    // The engine goes first because it owns the QML objects that use the relay; the application
    // goes last because Qt's GUI objects need it while they are torn down. app_ is empty when a
    // running application was reused.
    engine_.reset();
    relay_.reset();
    app_.reset();
}

std::expected<std::unique_ptr<ProbeWindow>, WindowError> ProbeWindow::create() {
    if (QCoreApplication::instance() == nullptr) {
        // Both checks come before the application is made, because Qt ends the process when it
        // cannot start its platform.
        if (auto ok = check_display(); !ok) return std::unexpected(ok.error());
        if (auto ok = reach_display(); !ok) return std::unexpected(ok.error());
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(WindowError{"the running application cannot show windows"});
    }
    std::unique_ptr<ProbeWindow> w(new ProbeWindow());
    if (QCoreApplication::instance() == nullptr) {
        auto app = make_application("failed to create the probe window");
        if (!app) return std::unexpected(app.error());
        w->app_ = std::move(*app);
    }

    // Fonts belong to the application: the wizard's registration, when it
    // ran, serves this window too.
    if (auto fonts = set_up_fonts(); !fonts) return std::unexpected(fonts.error());

    w->engine_ = std::make_unique<QQmlApplicationEngine>();
    auto root = load_window(*w->engine_, kProbeUrl, "the probe window's interface");
    if (!root) return std::unexpected(root.error());
    w->window_ = *root;
    w->relay_ = std::make_unique<ProbeRelay>();
    // The signal is declared in QML, so there is no C++ member to point to and the connection is
    // made by signature text. A mismatch shows only at run time, hence the check.
    if (!QObject::connect(w->window_, SIGNAL(logged(QString)), w->relay_.get(), SLOT(logged(QString)))) {
        return std::unexpected(WindowError{"the probe window has no logged signal"});
    }
    return w;
}

void ProbeWindow::set_lines(std::shared_ptr<ProbeLines> lines) {
    lines_ = std::move(lines);
    // The property carries a bare pointer; lines_ holds the share that keeps the model alive while
    // QML uses it.
    window_->setProperty("lines", QVariant::fromValue<QObject*>(lines_.get()));
}

void ProbeWindow::set_lines(std::vector<std::string> rows) {
    // The model is made on first use and then refilled, so the pointer held by QML stays the same.
    if (!lines_) set_lines(std::make_shared<ProbeLines>());
    lines_->replace(std::move(rows));
}

void ProbeWindow::on_logged(std::function<void(const std::string&)> handler) { relay_->handler = std::move(handler); }

std::expected<void, WindowError> ProbeWindow::run() {
    window_->setVisible(true);
    const int code = QGuiApplication::exec();
    window_->setVisible(false);
    if (code != 0) return std::unexpected(WindowError{"the window's event loop ended with code " + std::to_string(code)});
    return {};
}

}  // namespace qf::installer::gui
