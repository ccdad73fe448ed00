// Clocks behind one interface.
//
// Everything that waits on time (tickers, timeouts, retry backoff) takes a
// `Clock`, so tests drive time with `ManualClock` and never sleep.
//
// - `SystemClock` reads the wall clock and the steady clock directly.
// - `MonotonicClock` anchors the wall time once at creation and then follows
//   the steady clock: `now()` never goes backwards, whatever the wall clock does.
// - `ManualClock` moves only when a test calls `advance()`, which wakes every
//   waiter whose deadline has come.
//
// Thread-safety: all clocks are safe for concurrent access.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <stop_token>
#include <utility>

#include "base/waker.h"

namespace quarn::base {

using Duration = std::chrono::nanoseconds;
// A point on a clock's monotonic time line; only comparable within one clock.
using Instant = std::chrono::steady_clock::time_point;
// UTC wall time with nanosecond precision.
using SystemTime = std::chrono::sys_time<std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;

  // UTC wall time.
  virtual SystemTime now() const = 0;
  // Monotonic time, for deadlines and elapsed times.
  virtual Instant monotonic_now() const = 0;
  // Parks the calling thread on `waker` until the waker is woken or this
  // clock reaches `deadline`. May return early; callers recheck.
  virtual void park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const = 0;

  // Sleeps until `deadline` on this clock. Returns false if `stop` was
  // requested first.
  bool sleep_until(Instant deadline, std::stop_token stop = {}) const;
  bool sleep_for(Duration duration, std::stop_token stop = {}) const;
};

class SystemClock final : public Clock {
 public:
  SystemTime now() const override;
  Instant monotonic_now() const override;
  void park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const override;
};

class MonotonicClock final : public Clock {
 public:
  MonotonicClock();

  SystemTime now() const override;
  Instant monotonic_now() const override;
  void park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const override;

  SystemTime initial_ts() const { return initial_ts_; }
  Instant initial_instant() const { return initial_instant_; }

 private:
  // Constant after construction.
  SystemTime initial_ts_;
  Instant initial_instant_;
};

class ManualClock final : public Clock {
 public:
  // Starts at `start` wall time (the Unix epoch by default); the monotonic
  // time line starts at the steady clock's epoch.
  explicit ManualClock(SystemTime start = SystemTime{});

  SystemTime now() const override;
  Instant monotonic_now() const override;
  void park_until(const std::shared_ptr<Waker>& waker, Instant deadline) const override;

  // Moves both time lines forward and wakes every waiter now due.
  void advance(Duration duration);
  // Number of threads parked on this clock with a deadline still ahead.
  std::size_t waiter_count() const;
  // Blocks until at least `count` threads are parked on this clock. Lets a
  // test know a background thread has reached its wait before advancing.
  // A thread that never gets there would hang the test: after `bound` of
  // real time this is a program fault naming both counts, which fails it.
  void wait_for_waiters(std::size_t count, Duration bound = kWaitForWaitersBound) const;

  // Far longer than any thread of a passing test takes to reach its wait.
  static constexpr Duration kWaitForWaitersBound = std::chrono::seconds(30);

 private:
  using WaiterKey = std::pair<Instant, std::uint64_t>;

  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  // State below is guarded by mutex_.
  SystemTime start_;
  Duration elapsed_{0};
  mutable std::uint64_t next_waiter_id_ = 0;
  mutable std::map<WaiterKey, std::shared_ptr<Waker>> waiters_;
};

}  // namespace quarn::base
