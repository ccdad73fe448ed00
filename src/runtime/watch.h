// A watch: one shared value with a version counter.
//
//   auto [status_tx, status_rx] = watch_channel<Status>(initial);
//   status_tx.send_if_modified([&](Status& s) { return raise(s.durable_seq, seq); });
//   status_rx.changed(stop);              // waits for a version it has not seen
//
// The version starts at 0 and moves by one on every change; a change wakes
// every waiter. Each receiver remembers the version it last saw. Dropping the
// sender closes the watch: waits that cannot be satisfied any more fail with
// RecvError::Closed, while the last value stays readable.
//
// Thread-safety: safe for concurrent access. Receivers are copyable; a copy
// starts with the seen version of the original. The sender is move-only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"
#include "runtime/recv_error.h"
#include "runtime/wait.h"
#include "runtime/waker_list.h"

namespace quarn::runtime {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  // State below is guarded by mutex.
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WakerList wakers;  // woken on every change and when the sender is dropped
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  // A copy of the current value; marks nothing as seen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // A copy of the current value, marking its version as seen.
  T get_and_mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }
  std::uint64_t seen_version() const { return seen_; }
  bool has_changed() const { return version() != seen_; }

  // Waits until the version differs from the one last seen and marks the new
  // one seen. Closed when the sender is gone and nothing new is there.
  std::expected<void, RecvError> changed(std::stop_token stop = {}) {
    return changed_impl(detail::Deadline::none(), stop);
  }
  std::expected<void, RecvError> changed_until(const base::Clock& clock, base::Instant deadline,
                                               std::stop_token stop = {}) {
    return changed_impl(detail::Deadline::on(clock, deadline), stop);
  }

  // Waits until `pred(value)` holds and returns a copy of that value, marking
  // its version seen. Closed when the sender is gone and the value fails
  // `pred`.
  template <class Pred>
  std::expected<T, RecvError> wait_for(Pred pred, std::stop_token stop = {}) {
    return wait_for_impl(pred, detail::Deadline::none(), stop);
  }
  template <class Pred>
  std::expected<T, RecvError> wait_for_until(Pred pred, const base::Clock& clock, base::Instant deadline,
                                             std::stop_token stop = {}) {
    return wait_for_impl(pred, detail::Deadline::on(clock, deadline), stop);
  }

  bool sender_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_alive;
  }

  // Wakes `waker` on every change and when the sender is dropped.
  Subscription subscribe(std::shared_ptr<base::Waker> waker) const {
    return subscribe_to(state_, state_->wakers, std::move(waker));
  }

 private:
  std::expected<void, RecvError> changed_impl(const detail::Deadline& deadline, const std::stop_token& stop) {
    std::unique_lock lock(state_->mutex);
    auto outcome = detail::wait_for_value(
        lock, state_->wakers, deadline, stop, [&]() -> std::optional<std::expected<void, RecvError>> {
          if (state_->version != seen_) {
            seen_ = state_->version;
            return std::expected<void, RecvError>();
          }
          if (!state_->sender_alive) return std::unexpected(RecvError::Closed);
          return std::nullopt;
        });
    if (!outcome) return std::unexpected(to_recv_error(outcome.error()));
    return *outcome;
  }

  template <class Pred>
  std::expected<T, RecvError> wait_for_impl(Pred& pred, const detail::Deadline& deadline,
                                            const std::stop_token& stop) {
    std::unique_lock lock(state_->mutex);
    auto outcome = detail::wait_for_value(
        lock, state_->wakers, deadline, stop, [&]() -> std::optional<std::expected<T, RecvError>> {
          if (pred(std::as_const(state_->value))) {
            seen_ = state_->version;
            return std::expected<T, RecvError>(state_->value);
          }
          if (!state_->sender_alive) return std::unexpected(RecvError::Closed);
          return std::nullopt;
        });
    if (!outcome) return std::unexpected(to_recv_error(outcome.error()));
    return std::move(*outcome);
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;  // touched only by the thread using this receiver
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  // Replaces the value; always a change.
  void send(T value) const {
    send_if_modified([&](T& current) {
      current = std::move(value);
      return true;
    });
  }

  // Calls `modify(value&)` under the watch's lock; a true answer counts as a
  // change (version + 1, waiters woken), false changes nothing visible.
  // REQUIRES: `modify` returns false only if it left the value as it was.
  template <class Modify>
  bool send_if_modified(Modify&& modify) const {
    std::lock_guard lock(state_->mutex);
    if (!modify(state_->value)) return false;
    ++state_->version;
    state_->wakers.wake_all();
    return true;
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }

  // A new receiver that has seen the current version.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->wakers.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// The receiver starts having seen the initial value.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace quarn::runtime
