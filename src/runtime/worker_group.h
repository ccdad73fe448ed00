// The worker threads behind ThreadPool and BlockingPool.
//
// A queue of jobs served by worker threads named "<name>-<index>". The group
// starts `initial_threads` workers and adds one, up to `max_threads`, whenever
// a job arrives while no worker is idle. Workers skip jobs that a waiter has
// already claimed to run inline. When no thread can be started the group
// works with the workers it has; a job that finds none is cancelled with the
// reason, so its future reports it.
//
// Thread-safety: safe for concurrent access, except that shutdown() and the
// destructor must not run on one of the group's own workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "runtime/future.h"

namespace quarn::runtime::detail {

// Where a shutdown() call that finds another under way passes (on
// base::process_failpoints()) before it waits for that one to finish.
inline constexpr std::string_view kShutdownFailPoint = "runtime.worker_group.shutdown";

class WorkerGroup {
 public:
  WorkerGroup(std::string name, std::size_t initial_threads, std::size_t max_threads);
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  // Queues `job`; after shutdown the job is cancelled at once.
  void push(std::shared_ptr<JobBase> job);
  // Lets running jobs finish, joins the workers and cancels every job still
  // queued. Idempotent; a call made while another is under way returns once
  // that one has finished.
  void shutdown();
  std::size_t thread_count() const;

 private:
  // Starts one more worker; false (with the reason) when none could start.
  // REQUIRES: mutex_ held.
  std::expected<void, base::ThreadStartError> start_worker_locked();
  void worker_loop();

  // Constant after construction.
  const std::string name_;
  const std::size_t max_threads_;

  mutable std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable shut_down_;
  // State below is guarded by mutex_.
  std::deque<std::shared_ptr<JobBase>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool shut_down_done_ = false;  // the first shutdown() has joined and cancelled
};

}  // namespace quarn::runtime::detail
