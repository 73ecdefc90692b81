#pragma once

// What the wizard driver needs of the window toolkit besides the window's
// state: posting work to the interface thread, timers, quitting the event
// loop, the window's geometry and full screen, the clipboard check and
// picture sizes. The Qt side implements it; tests use a fake.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace qf::installer::driver {

// A timer whose tick runs on the interface thread while the event loop runs.
// Starting a running timer restarts it; destroying it stops it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void start(std::chrono::milliseconds period, bool repeat, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

struct Geometry {
    int width = 0;   // physical pixels
    int height = 0;  // physical pixels
    double scale = 1.0;
};

class Port {
public:
    virtual ~Port() = default;
    // Any thread: queue the task on the interface thread; false once the
    // event loop has ended.
    virtual bool post(std::function<void()> task) = 0;
    virtual std::unique_ptr<Timer> make_timer() = 0;
    // Interface thread: end the event loop (the window's run returns).
    virtual void quit() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual Geometry geometry() = 0;
    virtual void resize(int width, int height) = 0;
    virtual void move(int x, int y) = 0;
    // The window's copy-to-clipboard function: copies the window's
    // clipboard-text and answers whether reading the clipboard back gave
    // the same text.
    virtual bool copy_to_clipboard() = 0;
    // The width of the picture file in pixels; 0 when it does not load.
    virtual int picture_width(const std::filesystem::path& file) = 0;
};

}  // namespace qf::installer::driver
