// A fair shared/exclusive gate: a read-write lock whose waits take a stop
// token or a deadline.
//
//   Gate gate;
//   {
//     auto shared = gate.lock_shared(stop);      // many holders at once
//     if (!shared) return ...;                   // Stopped
//     read_state();
//   }
//   auto exclusive = gate.lock_until(clock, deadline, stop);  // one holder
//
// Requests are granted in arrival order: a request that must wait is queued,
// and later requests queue behind it even if they could be granted now. So a
// waiting exclusive request holds back shared requests that come after it, and
// a stream of readers cannot starve a writer. A request withdrawn while it
// waits (stop or deadline) leaves the queue as if it had never come: the
// requests behind it are granted if they now can be. A request granted at the
// moment it gives up still succeeds.
//
// Thread-safety: safe for concurrent access. Guards release on destruction
// and may be released on another thread than the one that locked.
// REQUIRES: every guard is released before the gate is destroyed.
#pragma once

#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"
#include "base/waker.h"
#include "runtime/wait.h"

namespace quarn::runtime {

class Gate {
 public:
  template <bool kExclusive>
  class Guard {
   public:
    Guard(Guard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }

    void release() {
      if (gate_ != nullptr) std::exchange(gate_, nullptr)->release(kExclusive);
    }

   private:
    friend class Gate;
    explicit Guard(Gate* gate) : gate_(gate) {}
    Gate* gate_;
  };
  using SharedGuard = Guard<false>;
  using ExclusiveGuard = Guard<true>;

  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::expected<SharedGuard, WaitError> lock_shared(std::stop_token stop = {});
  std::expected<SharedGuard, WaitError> lock_shared_until(const base::Clock& clock, base::Instant deadline,
                                                          std::stop_token stop = {});
  // Succeeds only if the request would be granted at once.
  std::optional<SharedGuard> try_lock_shared();

  std::expected<ExclusiveGuard, WaitError> lock(std::stop_token stop = {});
  std::expected<ExclusiveGuard, WaitError> lock_until(const base::Clock& clock, base::Instant deadline,
                                                      std::stop_token stop = {});
  std::optional<ExclusiveGuard> try_lock();

  std::size_t shared_holders() const;
  bool exclusive_held() const;
  std::size_t waiting() const;

 private:
  struct Request {
    bool exclusive;
    std::shared_ptr<base::Waker> waker;
    bool granted = false;  // guarded by mutex_
  };

  // REQUIRES: mutex_ held.
  bool can_grant_locked(bool exclusive) const;
  void grant_locked(bool exclusive);
  void grant_waiting_locked();

  bool acquire(bool exclusive, const detail::Deadline& deadline, const std::stop_token& stop,
               WaitError& error);
  bool try_acquire(bool exclusive);
  void release(bool exclusive);

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::size_t shared_holders_ = 0;
  bool exclusive_held_ = false;
  std::list<Request*> queue_;  // oldest first; each lives on its waiting thread's stack
};

}  // namespace quarn::runtime
