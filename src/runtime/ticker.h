// A deadline-based ticker on a `base::Clock`.
//
//   Ticker flush(clock, 100ms);
//   while (flush.tick(stop)) flush_now();     // first tick at once
//
// Each tick is due one delay after the previous tick completed, measured on
// the clock's monotonic time line. Time the caller spends between ticks counts
// towards the next wait, and a caller that falls behind gets its next tick at
// once instead of a burst of the missed ones. The delay is the period, or,
// for jittered tickers, a new value from the delay source for every tick.
//
// A loop that waits on other sources too parks until deadline() and calls
// try_tick() when it wakes.
//
// Thread-compatible: one owner at a time.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "runtime/wait.h"

namespace quarn::runtime {

class Ticker {
 public:
  Ticker(std::shared_ptr<const base::Clock> clock, base::Duration period);
  // Draws the delay before each tick from `next_delay`.
  Ticker(std::shared_ptr<const base::Clock> clock, std::function<base::Duration()> next_delay);

  // When the next tick is due; the first tick is due when the ticker was
  // made. A fixed instant, so a loop that compares it with a reading taken
  // before the call still finds the first tick due on a clock that moves.
  base::Instant deadline();
  // Completes the tick and returns true if it is due now.
  bool try_tick();
  // Waits until the tick is due and completes it. Fails with Stopped if
  // `stop` is requested first.
  std::expected<void, WaitError> tick(std::stop_token stop = {});

  const base::Clock& clock() const { return *clock_; }

 private:
  void complete_tick();

  // Constant after construction.
  std::shared_ptr<const base::Clock> clock_;
  std::function<base::Duration()> next_delay_;
  base::Instant created_;
  // When the last tick completed; nothing before the first tick.
  std::optional<base::Instant> last_tick_;
  // The delay drawn for the coming tick, until it completes.
  std::optional<base::Duration> pending_delay_;
};

}  // namespace quarn::runtime
