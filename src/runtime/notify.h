// Notify: wakes waiting threads, keeping one permit when nobody waits.
//
//   Notify work_ready;
//   // producer:                 // consumer:
//   push(item);                  work_ready.wait(stop);
//   work_ready.notify_one();     drain();
//
// notify_one() wakes the longest-waiting thread, or, when none waits, stores
// a single permit that the next wait() consumes at once; further notifies
// while a permit is stored add nothing. notify_waiters() wakes every thread
// waiting at that moment and stores no permit.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/clock.h"
#include "base/waker.h"
#include "runtime/wait.h"

namespace quarn::runtime {

class Notify {
 public:
  void notify_one();
  void notify_waiters();

  // Waits for a notification or the stored permit. A withdrawn wait (stop or
  // timeout) consumes nothing.
  std::expected<void, WaitError> wait(std::stop_token stop = {});
  std::expected<void, WaitError> wait_until(const base::Clock& clock, base::Instant deadline,
                                            std::stop_token stop = {});

 private:
  struct Waiter {
    std::shared_ptr<base::Waker> waker;
    bool notified = false;  // guarded by mutex_
  };

  std::expected<void, WaitError> wait_impl(const detail::Deadline& deadline, const std::stop_token& stop);

  std::mutex mutex_;
  // State below is guarded by mutex_.
  bool permit_ = false;
  std::list<Waiter*> waiters_;  // oldest first; each lives on its waiting thread's stack
};

}  // namespace quarn::runtime
