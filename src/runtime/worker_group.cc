#include "runtime/worker_group.h"

#include <algorithm>
#include <utility>

#include "base/program_fault.h"
#include "runtime/thread_name.h"

namespace quarn::runtime::detail {

namespace {
constexpr const char* kShutdownMessage = "job cancelled: its pool shut down before the job ran";
}  // namespace

WorkerGroup::WorkerGroup(std::string name, std::size_t initial_threads, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads) {
  base::check_invariant(max_threads >= 1 && initial_threads <= max_threads,
                        "a worker group needs 1 <= max_threads and initial_threads <= max_threads");
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < initial_threads; ++i) start_worker_locked();
}

WorkerGroup::~WorkerGroup() { shutdown(); }

void WorkerGroup::push(std::shared_ptr<JobBase> job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      if (idle_ < queue_.size() && threads_.size() < max_threads_) start_worker_locked();
      job_ready_.notify_one();
      return;
    }
  }
  job->cancel(kShutdownMessage);
}

void WorkerGroup::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::shared_ptr<JobBase>> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  job_ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (auto& job : left) job->cancel(kShutdownMessage);
}

std::size_t WorkerGroup::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerGroup::start_worker_locked() {
  const std::size_t index = threads_.size();
  threads_.emplace_back([this, name = name_ + "-" + std::to_string(index)] {
    set_current_thread_name(name);
    worker_loop();
  });
}

void WorkerGroup::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    job_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::shared_ptr<JobBase> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (job->claim()) job->run();
    job.reset();  // drop the job before waiting again
    lock.lock();
  }
}

}  // namespace quarn::runtime::detail
