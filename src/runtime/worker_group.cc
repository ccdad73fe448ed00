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
  // Workers that cannot start now are started by later pushes.
  for (std::size_t i = 0; i < initial_threads; ++i) {
    if (!start_worker_locked()) break;
  }
}

WorkerGroup::~WorkerGroup() { shutdown(); }

void WorkerGroup::push(std::shared_ptr<JobBase> job) {
  std::string cancelled;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      cancelled = kShutdownMessage;
    } else {
      queue_.push_back(job);
      if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        auto started = start_worker_locked();
        if (!started && threads_.empty()) {
          // With no worker at all nothing would ever run the job.
          queue_.pop_back();
          cancelled = "job cancelled: " + started.error().message;
        }
      }
      if (cancelled.empty()) {
        job_ready_.notify_one();
        return;
      }
    }
  }
  job->cancel(std::move(cancelled));
}

void WorkerGroup::shutdown() {
  std::vector<std::thread> threads;
  std::unique_lock lock(mutex_);
  const bool first = !stopping_;
  stopping_ = true;
  threads.swap(threads_);
  lock.unlock();
  job_ready_.notify_all();
  if (!first) {
    (void)base::process_failpoints().eval(kShutdownFailPoint);
    lock.lock();
    shut_down_.wait(lock, [&] { return shut_down_done_; });
    return;
  }
  for (std::thread& thread : threads) thread.join();
  std::deque<std::shared_ptr<JobBase>> left;
  lock.lock();
  left.swap(queue_);
  lock.unlock();
  for (auto& job : left) job->cancel(kShutdownMessage);
  lock.lock();
  shut_down_done_ = true;
  lock.unlock();
  shut_down_.notify_all();
}

std::size_t WorkerGroup::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::expected<void, base::ThreadStartError> WorkerGroup::start_worker_locked() {
  const std::size_t index = threads_.size();
  auto thread = base::start_thread([this, name = name_ + "-" + std::to_string(index)] {
    set_current_thread_name(name);
    worker_loop();
  });
  if (!thread) return std::unexpected(std::move(thread).error());
  threads_.push_back(std::move(*thread));
  return {};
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
