// How the versioned-object layer waits before it tries again.
//
// Lost races (another process installed the version first), listed objects
// that vanished before they were read, reads that landed behind the
// garbage-collection boundary and concurrent boundary moves are retried
// without a limit on attempts. Each retry first waits `delay` on `clock`,
// and the wait ends early when `stop` is requested (the owning task or the
// engine shuts down): the operation then fails with the error that made it
// retry, so shutdown never hangs on a contended object.
//
// The stop token is required and must be able to stop: a loop without one
// would never end under a lasting conflict.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "base/clock.h"
#include "base/program_fault.h"

namespace voreldb {

struct RetryPolicy {
  explicit RetryPolicy(std::stop_token stop_token, std::shared_ptr<const quarn::base::Clock> wait_clock = default_clock(),
                       quarn::base::Duration wait_delay = std::chrono::milliseconds(10))
      : clock(std::move(wait_clock)), delay(wait_delay), stop(std::move(stop_token)) {
    quarn::base::check_invariant(stop.stop_possible(), "retry policy with a stop token that can never stop");
    quarn::base::check_invariant(clock != nullptr, "retry policy without a clock");
  }

  std::shared_ptr<const quarn::base::Clock> clock;
  quarn::base::Duration delay;
  std::stop_token stop;

  // Waits the delay; false when the stop token ended (or preceded) the wait.
  bool wait() const {
    if (stop.stop_requested()) return false;
    return clock->sleep_for(delay, stop);
  }

  static std::shared_ptr<const quarn::base::Clock> default_clock() {
    static const auto kClock = std::make_shared<const quarn::base::SystemClock>();
    return kClock;
  }
};

}  // namespace voreldb
