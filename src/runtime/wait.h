// How blocking calls of this folder wait, and how they report giving up.
//
// Every call that could block forever takes a `std::stop_token`, and its
// `_until` form also a deadline on a `base::Clock`. A value that is ready wins
// over a stop request and over a passed deadline: a call gives up only when
// nothing is there for it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/waker.h"
#include "runtime/waker_list.h"

namespace quarn::runtime {

// Why a wait gave up.
enum class WaitError {
  Stopped,  // the stop token was requested
  Timeout,  // the deadline passed
};

std::string_view to_string(WaitError error);

namespace detail {

// An optional deadline on a clock; without a clock the wait has no deadline.
struct Deadline {
  const base::Clock* clock = nullptr;
  base::Instant at{};

  static Deadline none() { return {}; }
  static Deadline on(const base::Clock& clock, base::Instant at) { return {&clock, at}; }

  bool expired() const { return clock != nullptr && clock->monotonic_now() >= at; }
  void park(const std::shared_ptr<base::Waker>& waker) const {
    if (clock != nullptr) {
      clock->park_until(waker, at);
    } else {
      waker->park();
    }
  }
};

// Blocks until `try_take` (called with `lock` held) yields a value, the stop
// token is requested or the deadline passes. `list` is the source's WakerList,
// woken on every change that can make `try_take` succeed.
// REQUIRES: `lock` is held on entry; it is held again on return.
template <class TryTake>
auto wait_for_value(std::unique_lock<std::mutex>& lock, WakerList& list, const Deadline& deadline,
                    const std::stop_token& stop, TryTake&& try_take)
    -> std::expected<typename std::invoke_result_t<TryTake&>::value_type, WaitError> {
  if (auto value = try_take()) return std::move(*value);
  auto waker = base::Waker::create();
  struct Registration {
    WakerList& list;
    std::uint64_t id;
    ~Registration() { list.remove(id); }
  } registration{list, list.add(waker)};
  std::stop_callback on_stop(stop, [&waker] { waker->wake(); });
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(WaitError::Stopped);
    if (deadline.expired()) return std::unexpected(WaitError::Timeout);
    lock.unlock();
    deadline.park(waker);
    lock.lock();
    if (auto value = try_take()) return std::move(*value);
  }
}

}  // namespace detail
}  // namespace quarn::runtime
