// Named failpoints for tests.
//
// Code under test calls `eval(name)` at a fixed place. While no point of the
// registry is enabled, that is one relaxed atomic load. A test enables a point
// with an action:
//
// - return_error: eval() returns a `FailPointError` carrying the message,
//   which the caller turns into its own error at that place;
// - pause: eval() blocks the calling thread until the point is disabled or
//   given another action, then returns success.
//
// An action may be limited to its first `times` hits; the point is then
// disabled by itself. `hit_count` and `wait_for_paused` let a test see that
// threads reached a point without sleeping.
//
//   QUARN_TRY(failpoints.eval("upload_before_commit"));
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::base {

struct [[nodiscard]] FailPointError {
  std::string point;
  std::string message;
};

class FailPointRegistry {
 public:
  FailPointRegistry() = default;
  FailPointRegistry(const FailPointRegistry&) = delete;
  FailPointRegistry& operator=(const FailPointRegistry&) = delete;
  // REQUIRES: no thread is paused in eval().
  ~FailPointRegistry() = default;

  // Replaces any action of `name`; threads paused there resume.
  void return_error(std::string_view name, std::string message,
                    std::optional<std::uint64_t> times = std::nullopt);
  void pause(std::string_view name, std::optional<std::uint64_t> times = std::nullopt);
  // Removes the action of `name`; threads paused there resume.
  void disable(std::string_view name);

  std::expected<void, FailPointError> eval(std::string_view name) {
    if (enabled_.load(std::memory_order_relaxed) == 0) [[likely]] return {};
    return eval_slow(name);
  }

  // Hits of `name` while it had an action.
  std::uint64_t hit_count(std::string_view name) const;
  // Blocks until at least `count` threads are paused at `name`.
  void wait_for_paused(std::string_view name, std::size_t count) const;

 private:
  enum class Action { ReturnError, Pause };
  struct Point {
    std::optional<Action> action;
    std::string message;
    std::optional<std::uint64_t> remaining;
    std::uint64_t generation = 0;  // bumped on every change, releasing pausers
    std::uint64_t hits = 0;
    std::size_t paused = 0;
  };

  void configure(std::string_view name, std::optional<Action> action, std::string message,
                 std::optional<std::uint64_t> times);
  void set_action(Point& point, std::optional<Action> action);
  std::expected<void, FailPointError> eval_slow(std::string_view name);

  // Number of points with an action; read without the lock on the fast path.
  std::atomic<std::size_t> enabled_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Point, std::less<>> points_;  // guarded by mutex_
};

// The points of code that has no object of its own to carry a registry:
// thread creation (base/thread.h) and the thread pools' shutdown.
FailPointRegistry& process_failpoints();

}  // namespace quarn::base
