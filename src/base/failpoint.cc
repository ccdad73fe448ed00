#include "base/failpoint.h"

namespace quarn::base {

void FailPointRegistry::set_action(Point& point, std::optional<Action> action) {
  if (point.action.has_value() != action.has_value()) {
    if (action) enabled_.fetch_add(1, std::memory_order_relaxed);
    else enabled_.fetch_sub(1, std::memory_order_relaxed);
  }
  point.action = action;
  ++point.generation;
}

void FailPointRegistry::configure(std::string_view name, std::optional<Action> action,
                                  std::string message, std::optional<std::uint64_t> times) {
  {
    std::lock_guard lock(mutex_);
    auto it = points_.find(name);
    if (it == points_.end()) it = points_.emplace(std::string(name), Point{}).first;
    Point& point = it->second;
    if (times == std::uint64_t{0}) action.reset();
    set_action(point, action);
    point.message = std::move(message);
    point.remaining = times;
  }
  changed_.notify_all();
}

void FailPointRegistry::return_error(std::string_view name, std::string message,
                                     std::optional<std::uint64_t> times) {
  configure(name, Action::ReturnError, std::move(message), times);
}

void FailPointRegistry::pause(std::string_view name, std::optional<std::uint64_t> times) {
  configure(name, Action::Pause, {}, times);
}

void FailPointRegistry::disable(std::string_view name) { configure(name, std::nullopt, {}, {}); }

std::expected<void, FailPointError> FailPointRegistry::eval_slow(std::string_view name) {
  std::unique_lock lock(mutex_);
  auto it = points_.find(name);
  if (it == points_.end() || !it->second.action) return {};
  Point& point = it->second;
  const Action action = *point.action;
  ++point.hits;
  if (point.remaining && --*point.remaining == 0) {
    set_action(point, std::nullopt);
    point.remaining.reset();
  }
  if (action == Action::ReturnError) return std::unexpected(FailPointError{it->first, point.message});

  // Pause until the point changes. A pause whose hit count just ran out
  // bumped the generation itself, so remember the generation after the hit.
  const std::uint64_t generation = point.generation;
  ++point.paused;
  changed_.notify_all();
  changed_.wait(lock, [&] { return point.generation != generation; });
  --point.paused;
  return {};
}

std::uint64_t FailPointRegistry::hit_count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = points_.find(name);
  return it == points_.end() ? 0 : it->second.hits;
}

void FailPointRegistry::wait_for_paused(std::string_view name, std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    auto it = points_.find(name);
    return it != points_.end() && it->second.paused >= count;
  });
}

FailPointRegistry& process_failpoints() {
  static FailPointRegistry registry;
  return registry;
}

}  // namespace quarn::base
