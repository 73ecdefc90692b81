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

// Registers the embedded fonts and makes Golos Text 15 px the
// application's font; shared by every window of the program.
std::expected<void, WindowError> set_up_fonts();

// Loads a window's QML root by its qrc address into the engine (with the
// module import path), sets the program's icon on it and returns it; `what`
// names the interface in the error when it does not load.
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
