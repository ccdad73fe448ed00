#include "runtime/gate.h"

#include "base/program_fault.h"

namespace quarn::runtime {

std::expected<Gate::SharedGuard, WaitError> Gate::lock_shared(std::stop_token stop) {
  WaitError error{};
  if (!acquire(false, detail::Deadline::none(), stop, error)) return std::unexpected(error);
  return SharedGuard(this);
}

std::expected<Gate::SharedGuard, WaitError> Gate::lock_shared_until(const base::Clock& clock,
                                                                    base::Instant deadline,
                                                                    std::stop_token stop) {
  WaitError error{};
  if (!acquire(false, detail::Deadline::on(clock, deadline), stop, error)) return std::unexpected(error);
  return SharedGuard(this);
}

std::optional<Gate::SharedGuard> Gate::try_lock_shared() {
  if (!try_acquire(false)) return std::nullopt;
  return SharedGuard(this);
}

std::expected<Gate::ExclusiveGuard, WaitError> Gate::lock(std::stop_token stop) {
  WaitError error{};
  if (!acquire(true, detail::Deadline::none(), stop, error)) return std::unexpected(error);
  return ExclusiveGuard(this);
}

std::expected<Gate::ExclusiveGuard, WaitError> Gate::lock_until(const base::Clock& clock, base::Instant deadline,
                                                                std::stop_token stop) {
  WaitError error{};
  if (!acquire(true, detail::Deadline::on(clock, deadline), stop, error)) return std::unexpected(error);
  return ExclusiveGuard(this);
}

std::optional<Gate::ExclusiveGuard> Gate::try_lock() {
  if (!try_acquire(true)) return std::nullopt;
  return ExclusiveGuard(this);
}

std::size_t Gate::shared_holders() const {
  std::lock_guard lock(mutex_);
  return shared_holders_;
}

bool Gate::exclusive_held() const {
  std::lock_guard lock(mutex_);
  return exclusive_held_;
}

std::size_t Gate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool Gate::can_grant_locked(bool exclusive) const {
  if (exclusive_held_) return false;
  return !exclusive || shared_holders_ == 0;
}

void Gate::grant_locked(bool exclusive) {
  if (exclusive) {
    exclusive_held_ = true;
  } else {
    ++shared_holders_;
  }
}

void Gate::grant_waiting_locked() {
  // Strictly in arrival order: the first request that cannot be granted holds
  // back everything behind it.
  while (!queue_.empty() && can_grant_locked(queue_.front()->exclusive)) {
    Request* request = queue_.front();
    queue_.pop_front();
    grant_locked(request->exclusive);
    request->granted = true;
    request->waker->wake();
  }
}

bool Gate::try_acquire(bool exclusive) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty() || !can_grant_locked(exclusive)) return false;
  grant_locked(exclusive);
  return true;
}

bool Gate::acquire(bool exclusive, const detail::Deadline& deadline, const std::stop_token& stop,
                   WaitError& error) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && can_grant_locked(exclusive)) {
    grant_locked(exclusive);
    return true;
  }
  Request request{exclusive, base::Waker::create()};
  auto position = queue_.insert(queue_.end(), &request);
  std::stop_callback on_stop(stop, [&request] { request.waker->wake(); });
  for (;;) {
    if (request.granted) return true;
    if (stop.stop_requested() || deadline.expired()) {
      error = stop.stop_requested() ? WaitError::Stopped : WaitError::Timeout;
      queue_.erase(position);
      // The requests this one held back may go now.
      grant_waiting_locked();
      return false;
    }
    lock.unlock();
    deadline.park(request.waker);
    lock.lock();
  }
}

void Gate::release(bool exclusive) {
  std::lock_guard lock(mutex_);
  if (exclusive) {
    base::check_invariant(exclusive_held_, "exclusive gate guard released without being held");
    exclusive_held_ = false;
  } else {
    base::check_invariant(shared_holders_ > 0, "shared gate guard released without being held");
    --shared_holders_;
  }
  grant_waiting_locked();
}

}  // namespace quarn::runtime
