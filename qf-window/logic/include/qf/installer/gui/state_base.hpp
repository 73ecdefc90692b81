#pragma once

// What every window state shares: change notification, bound-property
// bookkeeping, callbacks held back while a property is being written, the
// row lists of model properties and the callback slots.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qf/installer/gui/picture.hpp"
#include "qf/installer/gui/window_ids.hpp"

namespace qf::installer::gui {

// A scalar property's value, or a callback argument.
using Value = std::variant<bool, std::int32_t, double, std::string, std::vector<std::string>>;

// One callback firing with its arguments.
struct Call {
    Callback callback;
    std::vector<Value> args;

    friend bool operator==(const Call&, const Call&) = default;
};

enum class ChangeKind : std::uint8_t {
    Value,   // a property's value changed
    Reset,   // a model's rows were replaced
    Insert,  // rows [first, first + count) were inserted
    Remove,  // rows [first, first + count) were removed
    Update,  // row first was rewritten
};

struct Change {
    Prop prop;
    ChangeKind kind = ChangeKind::Value;
    std::size_t first = 0;
    std::size_t count = 0;

    friend bool operator==(const Change&, const Change&) = default;
};

class StateBase {
public:
    using Observer = std::function<void(const Change&)>;

    StateBase() = default;
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;
    virtual ~StateBase() = default;

    // The one observer told of every change, after the state holds the new
    // value and every bound property has been recomputed.
    void set_observer(Observer observer) { observer_ = std::move(observer); }

    // A property write (with its notifications) is under way.
    bool writing() const { return depth_ > 0; }

    // Runs the task once the outermost write is over (at once when none is).
    void defer(std::function<void()> task);

    // Holds callbacks fired meanwhile until the outermost batch ends, so a
    // sequence of writes counts as one.
    class Batch {
    public:
        explicit Batch(StateBase& state) : state_(state) { ++state_.depth_; }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch() {
            --state_.depth_;
            state_.drain();
        }

    private:
        StateBase& state_;
    };

protected:
    void changed(Prop prop) { commit(Change{prop}); }
    void commit(const Change& change);
    void bound_changed(Prop prop) { pending_.push_back(prop); }
    void flush_bound();
    void discard_bound() { pending_.clear(); }
    virtual void refresh() = 0;

private:
    template <class Row>
    friend class ModelList;

    void drain();

    Observer observer_;
    int depth_ = 0;
    bool draining_ = false;
    std::vector<Prop> pending_;
    std::deque<std::function<void()>> deferred_;
};

// The rows of a model property. Every edit notifies: replace as a reset,
// append as an insert (and, past the list's limit, a removal of the oldest
// rows), drop_front as a removal, set as an update of one row.
template <class Row>
class ModelList {
public:
    ModelList(StateBase& state, Prop prop, std::size_t limit = 0) : state_(state), prop_(prop), limit_(limit) {}
    ModelList(const ModelList&) = delete;
    ModelList& operator=(const ModelList&) = delete;

    const std::vector<Row>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& operator[](std::size_t i) const { return rows_[i]; }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    std::size_t limit() const { return limit_; }  // 0: none

    void replace(std::vector<Row> rows) {
        if (rows == rows_) return;
        if (limit_ != 0 && rows.size() > limit_) {
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - limit_));
        }
        rows_ = std::move(rows);
        state_.commit(Change{prop_, ChangeKind::Reset});
    }

    // Makes the rows equal to `rows` in place: rewrites the rows that
    // differ, then appends or drops rows at the end; no reset. For lists
    // rebuilt whole on every tick, so views keep their delegates.
    void update(std::vector<Row> rows) {
        if (rows == rows_) return;
        StateBase::Batch batch(state_);
        const std::size_t common = std::min(rows.size(), rows_.size());
        for (std::size_t i = 0; i < common; ++i) set(i, std::move(rows[i]));
        if (rows.size() > common) {
            const std::size_t first = rows_.size();
            rows_.insert(rows_.end(), std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(common)),
                         std::make_move_iterator(rows.end()));
            state_.commit(Change{prop_, ChangeKind::Insert, first, rows_.size() - first});
        } else if (rows_.size() > common) {
            const std::size_t gone = rows_.size() - common;
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(common), rows_.end());
            state_.commit(Change{prop_, ChangeKind::Remove, common, gone});
        }
    }

    void append(Row row) {
        std::vector<Row> rows;
        rows.push_back(std::move(row));
        append(std::move(rows));
    }

    void append(std::vector<Row> rows) {
        if (rows.empty()) return;
        StateBase::Batch batch(state_);
        const std::size_t first = rows_.size();
        const std::size_t count = rows.size();
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        state_.commit(Change{prop_, ChangeKind::Insert, first, count});
        if (limit_ != 0 && rows_.size() > limit_) drop_front(rows_.size() - limit_);
    }

    void drop_front(std::size_t count) {
        if (count > rows_.size()) count = rows_.size();
        if (count == 0) return;
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count));
        state_.commit(Change{prop_, ChangeKind::Remove, 0, count});
    }

    // false when there is no such row
    bool set(std::size_t index, Row row) {
        if (index >= rows_.size()) return false;
        if (rows_[index] == row) return true;
        rows_[index] = std::move(row);
        state_.commit(Change{prop_, ChangeKind::Update, index, 1});
        return true;
    }

private:
    StateBase& state_;
    Prop prop_;
    std::size_t limit_;
    std::vector<Row> rows_;
};

// One callback's slot: at most one handler. While the handler runs the slot
// is empty, so firing the callback again from inside it does nothing, and
// the handler is put back afterwards (a handler cannot replace itself).
template <class... Args>
class Slot {
public:
    explicit Slot(StateBase& state) : state_(state) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void set(std::function<void(Args...)> handler) { handler_ = std::move(handler); }
    bool has_handler() const { return static_cast<bool>(handler_); }

    void fire(Args... args) {
        if (state_.writing()) {
            state_.defer([this, args...] { run(args...); });
            return;
        }
        run(args...);
    }

private:
    struct PutBack {
        Slot& slot;
        std::function<void(Args...)>& handler;
        ~PutBack() { slot.handler_ = std::move(handler); }
    };

    void run(const Args&... args) {
        if (!handler_) return;
        auto handler = std::move(handler_);
        handler_ = nullptr;
        PutBack put_back{*this, handler};
        handler(args...);
    }

    StateBase& state_;
    std::function<void(Args...)> handler_;
};

}  // namespace qf::installer::gui
