#pragma once

// What MainWindow adds to the generated properties and callbacks: the
// window functions (activate, back, the key handler, the clipboard copy) and
// the link to the state's change notifications.

#include <QObject>
#include <QStringList>

#include <vector>

#include "qf/installer/gui/images.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/installer/gui/window_state.hpp"

class QWindow;

namespace qf::installer::gui {

// A list of texts as QML reads it.
QStringList to_qt(const std::vector<std::string>& texts);

class MainWindowBase : public QObject {
    Q_OBJECT

public:
    MainWindowBase(WindowState& state, ImageStore& images, QObject* parent = nullptr);
    ~MainWindowBase() override;

    WindowState& state() const { return *state_; }
    ImageStore& images() const { return *images_; }

    // Return, Space or the controller's confirm button on whatever is on top.
    Q_INVOKABLE void activate();
    // Escape or the controller's back button; also the mouse shell's Back.
    Q_INVOKABLE void back();
    // The frames' primary and secondary footer buttons and the input-mode
    // switch, as a click on them does it.
    Q_INVOKABLE void primaryAction();
    Q_INVOKABLE void secondaryAction();
    Q_INVOKABLE void switchMode();
    // Whether the program carries the screen component of that name (a
    // frame shows an empty placeholder for a page it does not carry).
    Q_INVOKABLE bool hasScreen(const QString& name) const;
    // The window's key handler: true when the key is one of the window's.
    Q_INVOKABLE bool pressKey(int key);
    // Puts clipboard-text on the system clipboard and tells whether the
    // clipboard now holds exactly that text.
    Q_INVOKABLE bool copyToClipboard();
    bool invoke_copy_to_clipboard() { return copyToClipboard(); }

    // The install-location rules the screens bind to (location.hpp).
    Q_INVOKABLE double folderListOffset(double focus, double places, double visible, double content) const;
    Q_INVOKABLE int folderFocus(double focus, double places) const;
    Q_INVOKABLE bool crumbSeparated(int index) const;
    Q_INVOKABLE bool crumbLast(int index, int count) const;
    Q_INVOKABLE bool placeCurrent(const QString& path, const QString& shown) const;

    // window-width and window-height follow this window from now on.
    void follow_window(QWindow* window);

protected:
    // Starts listening to the state; called once the models exist.
    void attach();
    virtual void on_change(const Change& change) = 0;
    std::vector<Effect> key_steps(KeyAction action) const;
    QStringList urls(const std::vector<Picture>& pictures);

private:
    WindowState* state_;
    ImageStore* images_;
};

}  // namespace qf::installer::gui
