// Multi-producer, multi-consumer FIFO channels, unbounded or bounded.
//
//   auto [sender, receiver] = unbounded_channel<Message>();
//   sender.send(Message{...});                  // never waits when unbounded
//   auto message = receiver.recv_until(clock, next_tick, stop);
//
// Both ends are copyable handles of one shared queue; each queued message goes
// to exactly one receiver. The channel is closed when
// - either side calls close(): later sends fail, receivers still get what is
//   queued and then RecvError::Closed;
// - the last Sender is dropped: receivers get what is queued and then Closed;
// - the last Receiver is dropped: later sends fail and what is queued is
//   destroyed.
// A bounded channel holds at most `capacity` messages: send() waits for room,
// try_send() fails at once with SendErrorKind::Full.
//
// Thread-safety: safe for concurrent access; each handle may be used from any
// thread, and copies may be used concurrently.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/program_fault.h"
#include "runtime/recv_error.h"
#include "runtime/wait.h"
#include "runtime/waker_list.h"

namespace quarn::runtime {

enum class SendErrorKind {
  Closed,   // the channel is closed or has no receiver left
  Full,     // a bounded channel has no room (try_send only)
  Timeout,  // the deadline passed while waiting for room
  Stopped,  // the stop token was requested while waiting for room
};

// "sending into a closed channel", "sending into a full channel", ...
std::string_view to_string(SendErrorKind kind);

// A failed send hands the message back.
template <class T>
struct SendError {
  SendErrorKind kind;
  T value;
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  bool closed_for_receivers() const { return closed || senders == 0; }
  bool closed_for_senders() const { return closed || receivers == 0; }
  bool has_room() const { return capacity == 0 || queue.size() < capacity; }

  const std::size_t capacity;  // 0: unbounded
  std::mutex mutex;
  // State below is guarded by mutex.
  std::deque<T> queue;
  bool closed = false;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  // Woken on a new message and on close.
  WakerList receiver_wakers;
  // Woken on new room and on close.
  WakerList sender_wakers;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Enqueues without waiting; fails with Closed, or Full when a bounded
  // channel has no room.
  std::expected<void, SendError<T>> try_send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed_for_senders()) return std::unexpected(SendError<T>{SendErrorKind::Closed, std::move(value)});
    if (!state_->has_room()) return std::unexpected(SendError<T>{SendErrorKind::Full, std::move(value)});
    push_locked(std::move(value));
    return {};
  }

  // Enqueues, waiting for room in a bounded channel; an unbounded channel
  // never waits.
  std::expected<void, SendError<T>> send(T value, std::stop_token stop = {}) const {
    return send_impl(std::move(value), detail::Deadline::none(), stop);
  }
  std::expected<void, SendError<T>> send_until(T value, const base::Clock& clock, base::Instant deadline,
                                               std::stop_token stop = {}) const {
    return send_impl(std::move(value), detail::Deadline::on(clock, deadline), stop);
  }

  // Closes the channel for every sender and receiver.
  void close() const { close_channel(*state_); }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed_for_senders();
  }

  // Wakes `waker` whenever room frees up or the channel closes.
  Subscription subscribe(std::shared_ptr<base::Waker> waker) const {
    return subscribe_to(state_, state_->sender_wakers, std::move(waker));
  }

  static void close_channel(detail::ChannelState<T>& state) {
    std::lock_guard lock(state.mutex);
    state.closed = true;
    state.receiver_wakers.wake_all();
    state.sender_wakers.wake_all();
  }

 private:
  // REQUIRES: state_->mutex held, the channel open and with room.
  void push_locked(T value) const {
    state_->queue.push_back(std::move(value));
    state_->receiver_wakers.wake_all();
  }

  std::expected<void, SendError<T>> send_impl(T value, const detail::Deadline& deadline,
                                              const std::stop_token& stop) const {
    std::unique_lock lock(state_->mutex);
    // Returns true once the message is queued, false once the channel closed.
    auto outcome = detail::wait_for_value(lock, state_->sender_wakers, deadline, stop, [&]() -> std::optional<bool> {
      if (state_->closed_for_senders()) return false;
      if (!state_->has_room()) return std::nullopt;
      push_locked(std::move(value));
      return true;
    });
    if (!outcome) {
      const SendErrorKind kind =
          outcome.error() == WaitError::Stopped ? SendErrorKind::Stopped : SendErrorKind::Timeout;
      return std::unexpected(SendError<T>{kind, std::move(value)});
    }
    if (!*outcome) return std::unexpected(SendError<T>{SendErrorKind::Closed, std::move(value)});
    return {};
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->receiver_wakers.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver& operator=(const Receiver& other) {
    if (this != &other) *this = Receiver(other);
    return *this;
  }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Takes the oldest message without waiting: Empty when none is queued,
  // Closed when none is queued and the channel is closed.
  std::expected<T, RecvError> try_recv() const {
    std::lock_guard lock(state_->mutex);
    if (auto taken = take_locked()) return std::move(*taken);
    return std::unexpected(RecvError::Empty);
  }

  // Waits for the next message: Closed once the channel is closed and drained.
  std::expected<T, RecvError> recv(std::stop_token stop = {}) const {
    return recv_impl(detail::Deadline::none(), stop);
  }
  // Like recv(), and gives up with Timeout when `clock` reaches `deadline`. A
  // queued message is returned even when the deadline has passed.
  std::expected<T, RecvError> recv_until(const base::Clock& clock, base::Instant deadline,
                                         std::stop_token stop = {}) const {
    return recv_impl(detail::Deadline::on(clock, deadline), stop);
  }

  // Takes every message queued now, oldest first.
  std::vector<T> drain() const {
    std::lock_guard lock(state_->mutex);
    std::vector<T> messages(std::make_move_iterator(state_->queue.begin()),
                            std::make_move_iterator(state_->queue.end()));
    state_->queue.clear();
    if (!messages.empty()) state_->sender_wakers.wake_all();
    return messages;
  }

  // Closes the channel: later sends fail; queued messages stay receivable.
  void close() const { Sender<T>::close_channel(*state_); }

  // True when the channel is closed (by a close() or by its last sender),
  // whether or not messages are still queued.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed_for_receivers();
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // Wakes `waker` on every new message and when the channel closes.
  Subscription subscribe(std::shared_ptr<base::Waker> waker) const {
    return subscribe_to(state_, state_->receiver_wakers, std::move(waker));
  }

 private:
  // Nothing while the channel is open and empty. REQUIRES: mutex held.
  std::optional<std::expected<T, RecvError>> take_locked() const {
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      if (state_->capacity != 0) state_->sender_wakers.wake_all();
      return std::expected<T, RecvError>(std::move(value));
    }
    if (state_->closed_for_receivers()) return std::expected<T, RecvError>(std::unexpect, RecvError::Closed);
    return std::nullopt;
  }

  std::expected<T, RecvError> recv_impl(const detail::Deadline& deadline, const std::stop_token& stop) const {
    std::unique_lock lock(state_->mutex);
    auto outcome = detail::wait_for_value(lock, state_->receiver_wakers, deadline, stop, [&] { return take_locked(); });
    if (!outcome) return std::unexpected(to_recv_error(outcome.error()));
    return std::move(*outcome);
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) {
        dropped.swap(state_->queue);
        state_->sender_wakers.wake_all();
      }
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

// REQUIRES: capacity >= 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  base::check_invariant(capacity >= 1, "a bounded channel needs room for at least one message");
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quarn::runtime
