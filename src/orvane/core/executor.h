// Runs one function over a list of arguments: on the calling thread, or on
// a pool of named threads with the results gathered back in argument order.
//
//   Executor pool = QUARN_TRY(Executor::multi_thread(2, "orvane-warm-"));
//   std::vector<int> sizes = QUARN_TRY(pool.map(measure, segments));
//
// A pool's threads are named the prefix followed by their index (0 first).
// A `map` called from one of the pool's own threads runs its work in place.
//
// Thread-safety: `map` may be called from several threads at once; with a
// pool the function is called from several threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/error.h"

namespace orvane {

inline constexpr std::string_view kMappedExecutionFailed = "One of the mapped execution failed.";

class Executor {
 public:
  static Executor single_thread() { return Executor(nullptr); }
  // SystemError when a thread cannot be started.
  static Result<Executor> multi_thread(std::size_t num_threads, std::string_view prefix);

  // f(argument) for each argument; the results in argument order, or the
  // first error (in argument order on one thread, in completion order on a
  // pool).
  template <class Arg, class F, class R = typename std::invoke_result_t<const F&, Arg&>::value_type>
  Result<std::vector<R>> map(const F& f, std::vector<Arg> arguments) const;

  bool is_single_thread() const { return pool_ == nullptr; }

 private:
  class Pool;
  explicit Executor(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  // Runs every job on the pool and waits for all of them; in place when
  // called from one of the pool's threads.
  void run_all(std::vector<std::function<void()>> jobs) const;

  std::shared_ptr<Pool> pool_;
};

template <class Arg, class F, class R>
Result<std::vector<R>> Executor::map(const F& f, std::vector<Arg> arguments) const {
  std::vector<R> results;
  results.reserve(arguments.size());
  if (!pool_) {
    for (Arg& argument : arguments) {
      Result<R> result = f(argument);
      if (!result) return std::unexpected(std::move(result).error());
      results.push_back(std::move(*result));
    }
    return results;
  }
  // Each job fills its own slot; the first failure in completion order wins.
  std::vector<std::optional<R>> slots(arguments.size());
  std::mutex failure_mutex;
  std::optional<OrvaneError> failure;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    jobs.push_back([&, i] {
      Result<R> result = f(arguments[i]);
      if (result) {
        slots[i].emplace(std::move(*result));
        return;
      }
      std::lock_guard lock(failure_mutex);
      if (!failure) failure.emplace(std::move(result).error());
    });
  }
  run_all(std::move(jobs));
  if (failure) return std::unexpected(std::move(*failure));
  for (std::optional<R>& slot : slots) {
    if (!slot) return std::unexpected(OrvaneError::internal_error(std::string(kMappedExecutionFailed)));
    results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace orvane
