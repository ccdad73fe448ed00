// The worker threads behind ThreadPool and BlockingPool.
//
// A queue of jobs served by worker threads named "<name>-<index>". The group
// starts `initial_threads` workers and adds one, up to `max_threads`, whenever
// a job arrives while no worker is idle. Workers skip jobs that a waiter has
// already claimed to run inline.
//
// Thread-safety: safe for concurrent access, except that shutdown() and the
// destructor must not run on one of the group's own workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/future.h"

namespace quarn::runtime::detail {

class WorkerGroup {
 public:
  WorkerGroup(std::string name, std::size_t initial_threads, std::size_t max_threads);
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  // Queues `job`; after shutdown the job is cancelled at once.
  void push(std::shared_ptr<JobBase> job);
  // Lets running jobs finish, joins the workers and cancels every job still
  // queued. Idempotent.
  void shutdown();
  std::size_t thread_count() const;

 private:
  // REQUIRES: mutex_ held.
  void start_worker_locked();
  void worker_loop();

  // Constant after construction.
  const std::string name_;
  const std::size_t max_threads_;

  mutable std::mutex mutex_;
  std::condition_variable job_ready_;
  // State below is guarded by mutex_.
  std::deque<std::shared_ptr<JobBase>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quarn::runtime::detail
