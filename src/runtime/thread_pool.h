// A fixed set of worker threads for short, CPU-bound jobs (block prefetch,
// parallel reads, decoding).
//
//   ThreadPool pool("quarn-pool", 4);
//   Future<int> answer = pool.submit([] { return 6 * 7; });
//   std::expected<int, TaskError> result = answer.get();
//
// See future.h for how waiting runs still-queued jobs inline and how a
// throwing job is reported. Destroying the pool lets running jobs finish and
// cancels the jobs still queued.
//
// Thread-safety: safe for concurrent access. REQUIRES: the pool is not
// destroyed by one of its own jobs.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "runtime/future.h"
#include "runtime/worker_group.h"

namespace quarn::runtime {

class ThreadPool {
 public:
  // REQUIRES: threads >= 1.
  ThreadPool(std::string name, std::size_t threads) : ThreadPool(std::move(name), threads, threads) {}

  template <class F>
  Future<detail::JobResult<F>> submit(F&& body) {
    auto job = detail::make_job(std::forward<F>(body));
    workers_.push(job);
    return Future<detail::JobResult<F>>(std::move(job));
  }

  void shutdown() { workers_.shutdown(); }
  std::size_t thread_count() const { return workers_.thread_count(); }

 protected:
  // Starts `min_threads` workers and adds one per job that finds all busy,
  // up to `max_threads`.
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads)
      : workers_(std::move(name), min_threads, max_threads) {}

 private:
  detail::WorkerGroup workers_;
};

}  // namespace quarn::runtime
