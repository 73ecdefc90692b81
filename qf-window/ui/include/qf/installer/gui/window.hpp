#pragma once

// The wizard's window: the Qt application, the QML engine with the window's
// element tree, the MainWindow over its WindowState, and the poster for
// other threads.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qf/installer/gui/window_state.hpp"

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace qf::installer::gui {

class ImageStore;
class MainWindow;
class Poster;

struct WindowError {
    std::string message;

    std::string to_string() const { return message; }
    friend bool operator==(const WindowError&, const WindowError&) = default;
};

// Whether a window backend can start: Qt aborts the process when no platform
// plugin loads, so this is checked before the application exists. Reads
// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY through `env`.
std::expected<void, WindowError> check_display(
    const std::function<std::optional<std::string>(const char*)>& env);
std::expected<void, WindowError> check_display();

// Whether the X display can be reached whenever Qt's X11 backend is the one
// Qt tries first: Qt ends the process when that backend cannot reach it, so
// the display named by DISPLAY is tried before the application exists.
std::expected<void, WindowError> reach_display();

// Makes the Qt application (with the program's name as its one argument);
// an error when its window backend has no screen to show a window on (what
// Qt said while starting it is the cause). Qt ends the process (a fatal
// message, then an abort) when no window backend starts at all; while the
// application is made, such an end prints "Error: <context>: <what Qt
// said>" on standard error and ends the process with status 1 instead, as a
// window that cannot be created does.
std::expected<std::unique_ptr<QGuiApplication>, WindowError> make_application(const char* context);

// Registers the embedded fonts and makes Golos Text 15 px the
// application's font; shared by every window of the program.
std::expected<void, WindowError> set_up_fonts();

// Loads a window's QML root by its qrc address into the engine (with the
// module import path and no way to the network), sets the program's icon on
// it and returns it; `what` names the interface in the error when it does
// not load.
std::expected<QQuickWindow*, WindowError> load_window(QQmlApplicationEngine& engine, const char* url,
                                                      const char* what);

class WizardWindow {
public:
    // Creates the window hidden, every property at its default, fonts
    // registered and the keys on the window's root item.
    static std::expected<std::unique_ptr<WizardWindow>, WindowError> create();
    ~WizardWindow();

    WindowState& state() { return *state_; }
    MainWindow& main_window() { return *main_window_; }
    QQuickWindow* window() const { return window_; }
    std::shared_ptr<Poster> poster() const { return poster_; }

    // Shows the window, runs the event loop until quit() and hides the
    // window again; posting ends with the loop.
    std::expected<void, WindowError> run();
    // On the window's thread: ends the event loop.
    void quit();

private:
    WizardWindow();

    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<WindowState> state_;
    std::unique_ptr<ImageStore> images_;
    std::unique_ptr<MainWindow> main_window_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::shared_ptr<Poster> poster_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace qf::installer::gui
