// A parking spot for one waiting thread.
//
// A thread that waits on several sources at once (a channel, a deadline, a
// stop request) parks on one Waker, and each source wakes it when something
// changes. A wake before the park is not lost: the Waker keeps one permit,
// which the next park consumes. Parks may return spuriously, so callers
// recheck their condition in a loop.
//
// Thread-safety: safe for concurrent access. Shared through shared_ptr so a
// source may wake a waiter that has already stopped waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quarn::base {

class Waker {
 public:
  static std::shared_ptr<Waker> create() { return std::make_shared<Waker>(); }

  // Stores the permit and wakes the parked thread, if any.
  void wake();
  // Waits until the permit is available and consumes it.
  void park();
  // Like park(), but gives up at `deadline` of the steady clock. Returns true
  // if the permit was consumed.
  bool park_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;  // guarded by mutex_
};

}  // namespace quarn::base
