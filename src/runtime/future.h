// Jobs run by the pools, and the futures their submitters wait on.
//
//   Future<Block> block = pool.submit([store, id] { return read_block(*store, id); });
//   ...
//   std::expected<Block, TaskError> result = block.get();
//
// A waiter that finds its job still queued claims it and runs it inline on its
// own thread, so a job that waits on jobs it submitted never deadlocks, even
// on a pool with one worker.
//
// The pool is the boundary of each job: whatever the job throws (a
// ProgramFault included) is caught there and reaches the waiter as a value,
// TaskError::Kind::Panicked, never as an exception. A job dropped before it
// ran (its pool shut down) ends as TaskError::Kind::Cancelled.
//
// Jobs own what they use (capture shared_ptrs, not references to the caller's
// frame): dropping a future does not stop its job.
//
// Thread-safety: a Future is move-only and used by one thread at a time;
// different futures of one job do not exist.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/program_fault.h"
#include "runtime/wait.h"
#include "runtime/waker_list.h"

namespace quarn::runtime {

// Why a job gave no result.
struct TaskError {
  enum class Kind {
    Panicked,   // the job threw
    Cancelled,  // the job never ran
  };
  Kind kind;
  std::string message;
  // What the job threw; null for a cancelled job.
  std::exception_ptr exception;
};

namespace detail {

// The shared state of one job, type-erased for the pools' queues.
class JobBase {
 public:
  virtual ~JobBase() = default;

  // Takes the job for running. Exactly one caller, a worker or a waiter, wins.
  bool claim() {
    Phase expected = Phase::Queued;
    return phase_.compare_exchange_strong(expected, Phase::Running, std::memory_order_acq_rel);
  }
  // REQUIRES: claim() returned true to this caller.
  void run() { execute(); }
  // Ends a still-queued job as cancelled; a no-op once it was claimed.
  void cancel(std::string message) {
    if (claim()) fail_cancelled(std::move(message));
  }

  bool is_done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Runs the job inline if it is still queued, then waits until it is done.
  std::expected<void, WaitError> wait(const Deadline& deadline, const std::stop_token& stop) {
    if (claim()) run();
    std::unique_lock lock(mutex_);
    auto outcome = wait_for_value(lock, wakers_, deadline, stop, [&]() -> std::optional<bool> {
      if (done_) return true;
      return std::nullopt;
    });
    if (!outcome) return std::unexpected(outcome.error());
    return {};
  }

  Subscription subscribe(const std::shared_ptr<JobBase>& self, std::shared_ptr<base::Waker> waker) {
    return subscribe_to(self, wakers_, std::move(waker));
  }

 protected:
  virtual void execute() = 0;
  virtual void fail_cancelled(std::string message) = 0;

  // Marks the job done and wakes its waiters. REQUIRES: mutex_ held.
  void finish_locked() {
    done_ = true;
    wakers_.wake_all();
  }

  mutable std::mutex mutex_;
  bool done_ = false;  // guarded by mutex_

 private:
  enum class Phase { Queued, Running };
  std::atomic<Phase> phase_{Phase::Queued};
  WakerList wakers_;  // woken when the job is done
};

template <class R>
class Job final : public JobBase {
 public:
  explicit Job(std::move_only_function<R()> body) : body_(std::move(body)) {}

  // REQUIRES: the job is done; called once.
  std::expected<R, TaskError> take_result() {
    std::lock_guard lock(mutex_);
    base::check_invariant(done_ && result_.has_value(), "job result taken before the job ended, or taken twice");
    std::expected<R, TaskError> result = std::move(*result_);
    result_.reset();
    return result;
  }

 private:
  void execute() override {
    std::expected<R, TaskError> result = invoke();
    body_ = nullptr;  // release what the job captured before waiters resume
    std::lock_guard lock(mutex_);
    result_.emplace(std::move(result));
    finish_locked();
  }

  void fail_cancelled(std::string message) override {
    body_ = nullptr;
    std::lock_guard lock(mutex_);
    result_.emplace(std::unexpect, TaskError{TaskError::Kind::Cancelled, std::move(message), nullptr});
    finish_locked();
  }

  std::expected<R, TaskError> invoke() {
    try {
      if constexpr (std::is_void_v<R>) {
        body_();
        return {};
      } else {
        return body_();
      }
    } catch (const std::exception& error) {
      return std::unexpected(TaskError{TaskError::Kind::Panicked, error.what(), std::current_exception()});
    } catch (...) {
      return std::unexpected(
          TaskError{TaskError::Kind::Panicked, "job threw a non-standard exception", std::current_exception()});
    }
  }

  std::move_only_function<R()> body_;  // touched only by the thread that claimed the job
  std::optional<std::expected<R, TaskError>> result_;  // guarded by mutex_
};

}  // namespace detail

template <class R>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<detail::Job<R>> job) : job_(std::move(job)) {}
  Future(Future&&) noexcept = default;
  Future& operator=(Future&&) noexcept = default;

  bool valid() const { return job_ != nullptr; }
  bool is_ready() const { return job_->is_done(); }

  // Waits until the job is done, running it inline if still queued.
  void wait() const { (void)job_->wait(detail::Deadline::none(), {}); }
  // Like wait(), but a job that another thread runs is waited for only until
  // `stop` is requested (or, for wait_until, `clock` reaches `deadline`).
  std::expected<void, WaitError> wait(std::stop_token stop) const { return job_->wait(detail::Deadline::none(), stop); }
  std::expected<void, WaitError> wait_until(const base::Clock& clock, base::Instant deadline,
                                            std::stop_token stop = {}) const {
    return job_->wait(detail::Deadline::on(clock, deadline), stop);
  }

  // Waits, then takes the job's result. REQUIRES: called once per job.
  std::expected<R, TaskError> get() {
    wait();
    return job_->take_result();
  }

  // Wakes `waker` when the job is done.
  Subscription subscribe(std::shared_ptr<base::Waker> waker) const {
    return job_->subscribe(job_, std::move(waker));
  }

 private:
  std::shared_ptr<detail::Job<R>> job_;
};

// Waits for every future in order and returns their results in the same order.
template <class R>
std::vector<std::expected<R, TaskError>> join_all(std::vector<Future<R>>& futures) {
  std::vector<std::expected<R, TaskError>> results;
  results.reserve(futures.size());
  for (Future<R>& future : futures) results.push_back(future.get());
  return results;
}

// For jobs that return std::expected<T, E>: the values in order, or the first
// error in list order, a job's own E or its TaskError turned into E by
// `to_error`. Waits for every future before returning, so no job is left
// running on what the caller owns.
template <class T, class E, class ToError>
std::expected<std::vector<T>, E> try_join_all(std::vector<Future<std::expected<T, E>>>& futures,
                                              ToError&& to_error) {
  std::optional<E> first_error;
  std::vector<T> values;
  values.reserve(futures.size());
  for (auto& future : futures) {
    std::expected<std::expected<T, E>, TaskError> result = future.get();
    if (first_error) continue;
    if (!result) {
      first_error.emplace(to_error(std::move(result.error())));
    } else if (!*result) {
      first_error.emplace(std::move(result->error()));
    } else {
      values.push_back(std::move(**result));
    }
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return values;
}

namespace detail {

template <class F>
using JobResult = std::invoke_result_t<std::decay_t<F>&>;

template <class F>
std::shared_ptr<Job<JobResult<F>>> make_job(F&& body) {
  return std::make_shared<Job<JobResult<F>>>(std::move_only_function<JobResult<F>()>(std::forward<F>(body)));
}

}  // namespace detail
}  // namespace quarn::runtime
