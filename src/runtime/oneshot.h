// A one-shot channel: one value, sent at most once, received at most once.
//
//   auto [reply, reply_rx] = oneshot<Result>();
//   requests.send(Request{..., std::move(reply)});
//   auto result = reply_rx.recv(stop);   // Closed if the reply end was dropped
//
// Dropping the sender without sending fails the receiver with
// RecvError::Closed instead of leaving it waiting.
//
// Thread-safety: the two ends may be used from different threads; each end is
// move-only and used by one thread at a time.
#pragma once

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
struct OneshotState {
  std::mutex mutex;
  // State below is guarded by mutex.
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
  bool taken = false;
  WakerList wakers;  // woken when the sender is done
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { finish(std::nullopt); }

  // Sends the value; hands it back if the receiver is gone. Consumes the
  // sender.
  std::expected<void, T> send(T value) && {
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->wakers.wake_all();
    if (state->receiver_gone) return std::unexpected(std::move(value));
    state->value = std::move(value);
    return {};
  }

  // True once the receiver is gone: a send would fail.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  void finish(std::optional<T> value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      state_->sender_done = true;
      state_->wakers.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // Empty while nothing is sent; Closed when the sender was dropped without
  // sending or the value was already taken.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (auto taken = take_locked()) return std::move(*taken);
    return std::unexpected(RecvError::Empty);
  }
  std::expected<T, RecvError> recv(std::stop_token stop = {}) { return recv_impl(detail::Deadline::none(), stop); }
  std::expected<T, RecvError> recv_until(const base::Clock& clock, base::Instant deadline,
                                         std::stop_token stop = {}) {
    return recv_impl(detail::Deadline::on(clock, deadline), stop);
  }

  // Wakes `waker` when the value arrives or the sender is dropped.
  Subscription subscribe(std::shared_ptr<base::Waker> waker) const {
    return subscribe_to(state_, state_->wakers, std::move(waker));
  }

 private:
  std::optional<std::expected<T, RecvError>> take_locked() {
    if (!state_->sender_done) return std::nullopt;
    if (!state_->value || state_->taken) return std::expected<T, RecvError>(std::unexpect, RecvError::Closed);
    state_->taken = true;
    std::expected<T, RecvError> result(std::move(*state_->value));
    state_->value.reset();
    return result;
  }

  std::expected<T, RecvError> recv_impl(const detail::Deadline& deadline, const std::stop_token& stop) {
    std::unique_lock lock(state_->mutex);
    auto outcome = detail::wait_for_value(lock, state_->wakers, deadline, stop, [&] { return take_locked(); });
    if (!outcome) return std::unexpected(to_recv_error(outcome.error()));
    return std::move(*outcome);
  }

  void release() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace quarn::runtime
