/*
 * Reports property changes to one observer and runs deferred tasks in the order they were queued,
 * holding them back while depth_ is above zero.
 */
#include "qf/installer/gui/state_base.hpp"

#include <utility>

namespace qf::installer::gui {

void StateBase::defer(std::function<void()> task) {
    deferred_.push_back(std::move(task));
    drain();
}

void StateBase::commit(const Change& change) {
    {
        Batch batch(*this);
        refresh();
        // Emptying pending_ first keeps this loop intact if the observer queues more properties.
        auto bound = std::exchange(pending_, {});
        if (observer_) observer_(change);
        for (Prop prop : bound) {
            if (observer_) observer_(Change{prop});
        }
    }
}

void StateBase::flush_bound() {
    Batch batch(*this);
    auto bound = std::exchange(pending_, {});
    for (Prop prop : bound) {
        if (observer_) observer_(Change{prop});
    }
}

void StateBase::drain() {
    if (depth_ > 0 || draining_) return;
    draining_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{draining_};
    // A task that defers another only appends it, and this loop then runs it.
    while (!deferred_.empty()) {
        auto task = std::move(deferred_.front());
        deferred_.pop_front();
        task();
    }
}

}  // namespace qf::installer::gui
