#pragma once

// An unbounded multi-producer, single-consumer queue.
//
//   auto [tx, rx] = qf::make_channel<Event>();
//
// Senders are copyable; when the last one goes away the receiver drains what
// was sent and then sees the channel closed. Sending never fails: with the
// receiver gone the value is dropped.
//
// The queue is one vector with a read position. A consumer that takes a
// flood at once (drain_into) swaps its emptied vector for the queue, so
// in a steady stream neither side allocates room for the values.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qf {

enum class RecvStatus { Value, Timeout, Closed };

template <class T>
struct RecvResult {
    RecvStatus status = RecvStatus::Closed;
    std::optional<T> value;
};

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<T> queue;
    std::size_t head = 0;  // queue[head..] are waiting
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    void send(T value) const {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mu);
            if (!state_->receiver_alive) return;
            state_->queue.push_back(std::move(value));
        }
        state_->cv.notify_one();
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mu);
        return state_->receiver_alive;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        attach();
    }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mu);
            last = --state_->senders == 0;
        }
        if (last) state_->cv.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mu);
        return pop();
    }

    // Everything waiting, taken under one lock: a consumer that drains a
    // flood at once does not contend with the senders for every value.
    std::vector<T> drain() {
        std::vector<T> out;
        drain_into(out);
        return out;
    }

    // The same into `into`, whose old values are dropped first (outside
    // the lock) and whose room the queue goes on with: a consumer that
    // keeps one vector across drains makes the steady stream free of
    // allocations for the queue itself.
    void drain_into(std::vector<T>& into) {
        into.clear();
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        auto& q = state_->queue;
        if (state_->head > 0) {
            q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(state_->head));
            state_->head = 0;
        }
        into.swap(q);
    }

    // Whether every sender is gone: nothing more will arrive once what is
    // queued now is taken.
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mu);
        return state_->senders == 0;
    }

    // Blocks until a value arrives; nullopt once every sender is gone.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return state_->head < state_->queue.size() || state_->senders == 0; });
        return pop();
    }

    RecvResult<T> recv_for(std::chrono::milliseconds timeout) {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mu);
        const bool ready = state_->cv.wait_for(
            lock, timeout, [&] { return state_->head < state_->queue.size() || state_->senders == 0; });
        if (!ready) return {RecvStatus::Timeout, std::nullopt};
        if (auto v = pop()) return {RecvStatus::Value, std::move(v)};
        return {RecvStatus::Closed, std::nullopt};
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop() {
        auto& q = state_->queue;
        auto& head = state_->head;
        if (head == q.size()) return std::nullopt;
        std::optional<T> v(std::move(q[head]));
        if (++head == q.size()) {
            q.clear();
            head = 0;
        } else if (head >= 64 && 2 * head >= q.size()) {
            // A consumer that never quite catches up: what was taken is
            // given back once it is half the queue.
            q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        return v;
    }
    void close() {
        if (!state_) return;
        std::vector<T> dropped;
        {
            std::lock_guard lock(state_->mu);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            state_->head = 0;
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// The two ends as returned by make_channel.
template <class T>
using Channel = std::pair<Sender<T>, Receiver<T>>;

}  // namespace qf
