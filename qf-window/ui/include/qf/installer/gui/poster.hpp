#pragma once

// Posts work from any thread onto the window's event loop, and refuses once
// the loop has ended. The driver's asker::WindowLink::post goes through it.

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace qf::installer::gui {

class Poster {
public:
    // On the window's thread.
    Poster();
    ~Poster();
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    // Any thread: queues the task to run on the window's thread; false once
    // the event loop has ended (the task is then dropped).
    bool post(std::function<void()> task);

    // On the window's thread, when its event loop has ended: every later
    // post is refused and tasks not yet run are dropped.
    void close();

private:
    std::mutex mutex_;
    std::unique_ptr<QObject> context_;
};

}  // namespace qf::installer::gui
