/*
 * Connects the QML window to the WindowState. Clicks and keys are turned into effects by the gui
 * functions, and perform() carries those out on the state. In the other direction, attach() makes
 * the state report its changes to on_change(). The rest are small questions QML asks about the
 * folder list, its path and places, and helpers for the clipboard, window size and pictures.
 */
#include "qf/installer/gui/main_window_base.hpp"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>

#include "qf/installer/gui/location.hpp"

namespace qf::installer::gui {

QStringList to_qt(const std::vector<std::string>& texts) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts) list.append(QString::fromStdString(t));
    return list;
}

MainWindowBase::MainWindowBase(WindowState& state, ImageStore& images, QObject* parent)
    : QObject(parent), state_(&state), images_(&images) {}

// The observer captures this object, so it is removed before the object goes. The state must
// therefore outlive it, as WizardWindow's member order ensures.
MainWindowBase::~MainWindowBase() { state_->set_observer(nullptr); }

// Until this is called, changes of the state do not reach on_change().
void MainWindowBase::attach() {
    state_->set_observer([this](const Change& change) { on_change(change); });
}

// A click that activates as the confirm key does: nothing while what it
// lands on has only just been shown.
void MainWindowBase::activate() {
    if (state_->settling()) return;
    perform(*state_, gui::activate(*state_));
}

void MainWindowBase::back() { perform(*state_, gui::back(*state_)); }

bool MainWindowBase::hasScreen(const QString& name) const {
    // Looks in the resources built into the program, so QML can ask whether a screen exists before
    // loading it.
    return QFile::exists(QStringLiteral(":/qt/qml/QuenFax/") + name + QStringLiteral(".qml"));
}

void MainWindowBase::primaryAction() { perform(*state_, gui::primary_action(*state_)); }

void MainWindowBase::secondaryAction() { perform(*state_, gui::secondary_action(*state_)); }

void MainWindowBase::switchMode() { perform(*state_, gui::switch_mode(*state_)); }

bool MainWindowBase::pressKey(int key) {
    KeyAction action;
    switch (key) {
    case Qt::Key_Left:
        action = KeyAction::Left;
        break;
    // Qt reports Shift+Tab as a key of its own, so Tab needs no check of the modifiers.
    case Qt::Key_Backtab:
        action = KeyAction::Previous;
        break;
    case Qt::Key_Right:
        action = KeyAction::Right;
        break;
    case Qt::Key_Tab:
        action = KeyAction::Next;
        break;
    case Qt::Key_Up:
        action = KeyAction::Up;
        break;
    case Qt::Key_Down:
        action = KeyAction::Down;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        action = KeyAction::Activate;
        break;
    case Qt::Key_Escape:
        action = KeyAction::Back;
        break;
    default:
        // False tells the caller that the key has no meaning here; a known key gives true even
        // when it leads to no effects.
        return false;
    }
    perform(*state_, key_steps(action));
    return true;
}

std::vector<Effect> MainWindowBase::key_steps(KeyAction action) const { return gui::key(*state_, action); }

double MainWindowBase::folderListOffset(double focus, double places, double visible, double content) const {
    // The focus is first turned into a place's index, the same one folderFocus() gives, so the
    // scrolled and the highlighted row agree.
    return folder_list_offset(folder_focus(focus, places), visible, content);
}

int MainWindowBase::folderFocus(double focus, double places) const { return folder_focus(focus, places); }

bool MainWindowBase::crumbSeparated(int index) const { return crumb_separated(index); }

bool MainWindowBase::crumbLast(int index, int count) const { return crumb_last(index, count); }

bool MainWindowBase::placeCurrent(const QString& path, const QString& shown) const {
    return place_current(path.toStdString(), shown.toStdString());
}

bool MainWindowBase::copyToClipboard() {
    auto* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    const QString text = QString::fromStdString(state_->clipboard_text());
    clipboard->setText(text);
    // setText() reports no failure, so the text is read back to learn whether the clipboard took
    // it.
    return clipboard->text() == text;
}

void MainWindowBase::follow_window(QWindow* window) {
    if (window == nullptr) return;
    auto update = [this, window] {
        // Both sizes are written within one batch, as they belong to the same change of the
        // window.
        StateBase::Batch batch(*state_);
        state_->set_window_width(window->width());
        state_->set_window_height(window->height());
    };
    connect(window, &QWindow::widthChanged, this, update);
    connect(window, &QWindow::heightChanged, this, update);
    // The signals tell only of later changes, so the present size is taken over once by hand.
    update();
}

// Keeps one entry for each picture, in order; a picture without an image leaves an empty string.
// Each call stores the images again under new addresses.
QStringList MainWindowBase::urls(const std::vector<Picture>& pictures) {
    QStringList out;
    for (const auto& p : pictures) out.append(images_->url(p));
    return out;
}

}  // namespace qf::installer::gui
