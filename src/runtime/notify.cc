#include "runtime/notify.h"

namespace quarn::runtime {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    permit_ = true;
    return;
  }
  Waiter* waiter = waiters_.front();
  waiters_.pop_front();
  waiter->notified = true;
  waiter->waker->wake();
}

void Notify::notify_waiters() {
  std::lock_guard lock(mutex_);
  for (Waiter* waiter : waiters_) {
    waiter->notified = true;
    waiter->waker->wake();
  }
  waiters_.clear();
}

std::expected<void, WaitError> Notify::wait(std::stop_token stop) { return wait_impl(detail::Deadline::none(), stop); }

std::expected<void, WaitError> Notify::wait_until(const base::Clock& clock, base::Instant deadline,
                                                  std::stop_token stop) {
  return wait_impl(detail::Deadline::on(clock, deadline), stop);
}

std::expected<void, WaitError> Notify::wait_impl(const detail::Deadline& deadline, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (permit_) {
    permit_ = false;
    return {};
  }
  Waiter waiter{base::Waker::create()};
  auto position = waiters_.insert(waiters_.end(), &waiter);
  std::stop_callback on_stop(stop, [&waiter] { waiter.waker->wake(); });
  for (;;) {
    // A notification that raced with a stop or a timeout is taken, not lost.
    if (waiter.notified) return {};
    if (stop.stop_requested() || deadline.expired()) {
      waiters_.erase(position);
      return std::unexpected(stop.stop_requested() ? WaitError::Stopped : WaitError::Timeout);
    }
    lock.unlock();
    deadline.park(waiter.waker);
    lock.lock();
  }
}

}  // namespace quarn::runtime
