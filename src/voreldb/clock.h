// The engine's clock and its periodic tickers.
//
// The engine never reads the system clock directly: it asks a shared
// `SystemClock` (the base clock interface) for the time, for waits and for
// tickers. `DefaultSystemClock` anchors the wall time once and then follows
// the monotonic clock, so it never goes back when the wall clock is set back.
// Tests pass a `quarn::base::ManualClock`.
//
// `SystemClockTicker` drives a periodic duty of a background task. The first
// tick is due at once; each later tick is due one delay after the previous
// tick completed, so time the caller spends between ticks counts towards the
// next wait and a caller that falls behind gets one tick at once, not a
// burst. With jitter each delay is drawn anew from [lower, upper).
//
// Thread-safety: clocks are safe for concurrent access; a ticker belongs to
// one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"
#include "runtime/ticker.h"
#include "voreldb/error.h"
#include "voreldb/rand.h"

namespace voreldb {

using SystemClock = quarn::base::Clock;
using DefaultSystemClock = quarn::base::MonotonicClock;
using quarn::base::Duration;
using quarn::base::Instant;

class SystemClockTicker {
 public:
  // A plain ticker of `period` on `clock`.
  SystemClockTicker(std::shared_ptr<const SystemClock> clock, Duration period);

  // Sets the jitter range to [max(1 - jitter, 0) * period, (1 + jitter) *
  // period) drawn from `rand`, or clears it when that range is empty (jitter
  // 0, a zero period, a jitter between -1 and 0). A jitter below -1, not a
  // number, or too large for a duration is a program fault.
  // REQUIRES: called before the first tick.
  SystemClockTicker& with_jitter(std::shared_ptr<const DbRand> rand, double jitter);

  Duration period() const { return state_->period; }
  // The jitter bounds, if any.
  std::optional<std::pair<Duration, Duration>> jitter_range() const;

  // When the next tick is due.
  Instant deadline() { return ticker_.deadline(); }
  // Completes the tick and returns true if it is due now.
  bool try_tick() { return ticker_.try_tick(); }
  // Waits until the next tick is due and completes it; false if `stop` was
  // requested first.
  bool tick(std::stop_token stop = {});

 private:
  struct Jitter {
    Duration lower;
    Duration upper;
    std::shared_ptr<const DbRand> rand;
  };
  struct State {
    Duration period;
    std::optional<Jitter> jitter;
  };

  // The delay before the coming tick.
  static Duration next_delay(const State& state);

  std::shared_ptr<State> state_;
  quarn::runtime::Ticker ticker_;
};

// The millisecond clock of row timestamps: it never goes backwards.
//
// Each reading of the system clock raises the last tick to it. A reading
// below the last tick (the wall clock was set back, or another writer's
// rows carry later times) waits twice the lag, at most 10 s, on the clock in
// the hope that the skew resolves, and fails with InvalidClockTick if the
// clock still lags.
//
// Thread-safety: safe for concurrent access.
class MonotonicClock {
 public:
  MonotonicClock(std::shared_ptr<const SystemClock> clock, std::int64_t init_tick);

  std::expected<std::int64_t, VorelDBError> now() const;
  // Raises the last tick to `tick`; a smaller one changes nothing.
  void set_last_tick(std::int64_t tick) const;
  std::int64_t last_tick() const { return last_tick_.load(); }

  static constexpr std::int64_t kMaxLagWaitMs = 10000;

 private:
  std::int64_t read_ms() const;
  // Raises the last tick to `tick` and reports whether `tick` is at least
  // the last tick; `last` receives the last tick seen.
  bool try_advance(std::int64_t tick, std::int64_t& last) const;

  std::shared_ptr<const SystemClock> clock_;
  mutable std::atomic<std::int64_t> last_tick_;
};

// A duration drawn uniformly from [lower, upper) at nanosecond resolution.
// REQUIRES: lower < upper.
Duration sample_duration(quarn::base::Xoroshiro128PlusPlus& rng, Duration lower, Duration upper);

}  // namespace voreldb
