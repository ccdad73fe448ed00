// A cancellation token: a shared flag that, once set, stays set and wakes
// everyone waiting on it.
//
//   CancellationToken token;
//   std::jthread worker([token] { while (!token.is_cancelled()) step(); });
//   token.cancel();
//
// Copies share one flag (a `std::stop_source`), so the token can be handed to
// every member of a task group and cancelled from any of them. Loops that wait
// on several sources take `stop_token()` and wake on it with a
// `std::stop_callback`.
//
// Thread-safety: safe for concurrent access; cancel() is idempotent.
#pragma once

#include <expected>
#include <stop_token>

#include "base/clock.h"
#include "runtime/wait.h"

namespace quarn::runtime {

class CancellationToken {
 public:
  CancellationToken() = default;

  void cancel() const;
  bool is_cancelled() const { return source_.stop_requested(); }
  std::stop_token stop_token() const { return source_.get_token(); }

  // Waits until the token is cancelled. Fails with Stopped if `stop` is
  // requested first.
  std::expected<void, WaitError> wait(std::stop_token stop = {}) const;
  // Like wait(), giving up with Timeout when `clock` reaches `deadline`.
  std::expected<void, WaitError> wait_until(const base::Clock& clock, base::Instant deadline,
                                            std::stop_token stop = {}) const;

 private:
  std::expected<void, WaitError> wait_impl(const detail::Deadline& deadline, const std::stop_token& stop) const;

  // Mutable so that cancel() can be called through a const token: copies
  // share the state, the handle itself never changes.
  mutable std::stop_source source_;
};

}  // namespace quarn::runtime
