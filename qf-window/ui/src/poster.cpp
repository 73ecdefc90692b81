#include "qf/installer/gui/poster.hpp"

#include <QMetaObject>
#include <QObject>

namespace qf::installer::gui {

Poster::Poster() : context_(std::make_unique<QObject>()) {}

Poster::~Poster() { close(); }

bool Poster::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!context_) return false;
    return QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

void Poster::close() {
    std::unique_ptr<QObject> context;
    {
        std::lock_guard lock(mutex_);
        context = std::move(context_);
    }
    // Deleting the context drops the tasks still queued for it.
}

}  // namespace qf::installer::gui
