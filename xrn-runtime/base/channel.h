// Bounded multi-producer channel between the station's threads: the command
// channel to the coordinator, the HTTP connection queue, the one-answer reply
// channels and the desktop event channel all use it.
//
// make_channel<T>(capacity) gives a sending and a receiving end that share one
// queue. Senders are copyable; when the last copy goes away the channel is
// closed and a waiting receiver wakes at once (a worker waiting for a reply
// must not sit out its whole time-out when the coordinator dropped the
// request). The receiving end is move-only; when it goes away every send
// reports `closed` and the items still queued are destroyed, so a queued
// connection is closed instead of lingering.
//
// Thread safety: every member of both ends may be called from any thread at
// the same time, including several receivers through one shared Receiver.
// Moving or assigning an end needs external synchronization, as for any value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace xrn {

enum class SendStatus { sent, full, closed };

// Why a receive gave no item: `empty` (try_recv, nothing queued), `timed_out`
// (recv_for/recv_until) or `closed` (nothing queued and no sender is left).
enum class RecvError { empty, timed_out, closed };

namespace channel_detail {

template <class T>
struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    std::mutex mutex;
    std::condition_variable readable;  // an item arrived or the last sender left
    std::condition_variable writable;  // room appeared or the receiver left
    std::deque<T> items;
    const std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    // A detached sender: every send reports `closed`.
    Sender() = default;

    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            swap(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            Sender moved(std::move(other));
            swap(moved);
        }
        return *this;
    }
    ~Sender() { detach(); }

    void swap(Sender& other) noexcept { state_.swap(other.state_); }

    // Queues the item without waiting. The item is moved from only when the
    // result is `sent`; on `full` or `closed` the caller still holds it.
    SendStatus try_send(T&& item) {
        if (!state_) return SendStatus::closed;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return SendStatus::closed;
            if (state_->items.size() >= state_->capacity) return SendStatus::full;
            state_->items.push_back(std::move(item));
        }
        state_->readable.notify_one();
        return SendStatus::sent;
    }

    // Waits for room. Gives `sent`, or `closed` (the item is then left with
    // the caller) when the receiver is gone.
    SendStatus send(T&& item) {
        if (!state_) return SendStatus::closed;
        {
            std::unique_lock lock(state_->mutex);
            state_->writable.wait(lock, [&] {
                return !state_->receiver_alive || state_->items.size() < state_->capacity;
            });
            if (!state_->receiver_alive) return SendStatus::closed;
            state_->items.push_back(std::move(item));
        }
        state_->readable.notify_one();
        return SendStatus::sent;
    }

    // True when the receiving end is gone (or the sender is detached).
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Drops this sender now (the same as destroying it).
    void reset() { detach(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        attach();
    }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    void detach() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->readable.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    // A detached receiver: every receive reports `closed`.
    Receiver() = default;

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next item if one is queued: `empty` or `closed` otherwise.
    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        if (state_->items.empty()) {
            return std::unexpected(state_->senders == 0 ? RecvError::closed : RecvError::empty);
        }
        return take(lock);
    }

    // Waits for the next item; `closed` once nothing is queued and no sender is left.
    std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (state_->items.empty()) return std::unexpected(RecvError::closed);
        return take(lock);
    }

    template <class Clock, class Duration>
    std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->readable.wait_until(
            lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (!ready) return std::unexpected(RecvError::timed_out);
        if (state_->items.empty()) return std::unexpected(RecvError::closed);
        return take(lock);
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // Closes the channel from the receiving side now (the same as destroying it).
    void reset() { close(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    T take(std::unique_lock<std::mutex>& lock) {
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return item;
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_->writable.notify_all();
        state_.reset();
        // `dropped` is destroyed here, outside the lock: an item may own the
        // sending end of another channel (a request's reply channel).
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel holding at most `capacity` items (a capacity of 0 counts as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<channel_detail::State<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace xrn
