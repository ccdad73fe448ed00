#include "base/clock.h"

#include <fmt/format.h>

#include <vector>

#include "base/program_fault.h"

namespace quarn::base {

bool Clock::sleep_until(Instant deadline, std::stop_token stop) const {
  auto waker = Waker::create();
  std::stop_callback on_stop(stop, [&waker] { waker->wake(); });
  while (monotonic_now() < deadline) {
    if (stop.stop_requested()) return false;
    park_until(waker, deadline);
  }
  return !stop.stop_requested();
}

bool Clock::sleep_for(Duration duration, std::stop_token stop) const {
  return sleep_until(monotonic_now() + duration, std::move(stop));
}

SystemTime SystemClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

Instant SystemClock::monotonic_now() const { return std::chrono::steady_clock::now(); }

void SystemClock::park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const {
  waker->park_until(deadline);
}

MonotonicClock::MonotonicClock()
    : initial_ts_(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now())),
      initial_instant_(std::chrono::steady_clock::now()) {}

SystemTime MonotonicClock::now() const {
  auto elapsed = std::chrono::steady_clock::now() - initial_instant_;
  if (elapsed < Duration::zero()) elapsed = Duration::zero();
  return initial_ts_ + std::chrono::duration_cast<Duration>(elapsed);
}

Instant MonotonicClock::monotonic_now() const { return std::chrono::steady_clock::now(); }

void MonotonicClock::park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const {
  waker->park_until(deadline);
}

ManualClock::ManualClock(SystemTime start) : start_(start) {}

SystemTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return start_ + elapsed_;
}

Instant ManualClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return Instant{} + elapsed_;
}

void ManualClock::park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const {
  WaiterKey key;
  {
    std::lock_guard lock(mutex_);
    if (Instant{} + elapsed_ >= deadline) return;
    key = {deadline, next_waiter_id_++};
    waiters_.emplace(key, waker);
  }
  waiters_changed_.notify_all();
  waker->park();
  {
    std::lock_guard lock(mutex_);
    waiters_.erase(key);  // absent when advance() already woke us
  }
  waiters_changed_.notify_all();
}

void ManualClock::advance(Duration duration) {
  std::vector<std::shared_ptr<Waker>> due;
  {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    const Instant now = Instant{} + elapsed_;
    auto end = waiters_.upper_bound(WaiterKey{now, UINT64_MAX});
    for (auto it = waiters_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    waiters_.erase(waiters_.begin(), end);
  }
  waiters_changed_.notify_all();
  // Woken outside the lock: a Waker's lock is a leaf, never held while
  // taking ours.
  for (auto& waker : due) waker->wake();
}

std::size_t ManualClock::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void ManualClock::wait_for_waiters(std::size_t count, Duration bound) const {
  std::unique_lock lock(mutex_);
  // Real time on purpose: this clock does not move while a test waits here.
  if (waiters_changed_.wait_for(lock, bound, [&] { return waiters_.size() >= count; })) return;
  const std::size_t parked = waiters_.size();
  lock.unlock();
  program_fault(fmt::format("ManualClock: waited {} ms of real time for {} parked thread(s), {} parked",
                            std::chrono::duration_cast<std::chrono::milliseconds>(bound).count(), count, parked));
}

}  // namespace quarn::base
