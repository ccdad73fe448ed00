#include "orvane/core/executor.h"

#include <spdlog/spdlog.h>

#include "base/program_fault.h"
#include "base/thread.h"
#include "base/try.h"
#include "runtime/thread_name.h"

namespace orvane {

namespace {

constexpr std::string_view kLogTarget = "orvane::core::executor";

}  // namespace

// Fixed worker threads serving one queue of jobs until the pool goes.
class Executor::Pool {
 public:
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  Result<void> start(std::size_t num_threads, std::string_view prefix) {
    for (std::size_t i = 0; i < num_threads; ++i) {
      auto thread = quarn::base::start_thread([this, name = std::string(prefix) + std::to_string(i)] {
        quarn::runtime::set_current_thread_name(name);
        serve();
      });
      if (!thread) return std::unexpected(OrvaneError::system_error(thread.error().message));
      ids_.push_back(thread->get_id());
      threads_.push_back(std::move(*thread));
    }
    return {};
  }

  bool is_own_thread() const {
    const std::thread::id self = std::this_thread::get_id();
    for (const std::thread::id& id : ids_) {
      if (id == self) return true;
    }
    return false;
  }

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  // Set while starting, then constant.
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ids_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
};

Result<Executor> Executor::multi_thread(std::size_t num_threads, std::string_view prefix) {
  auto pool = std::make_shared<Pool>();
  QUARN_TRY(pool->start(num_threads, prefix));
  return Executor(std::move(pool));
}

void Executor::run_all(std::vector<std::function<void()>> jobs) const {
  // A job that faults leaves its result slot empty; the caller reports it.
  auto guarded = [](const std::function<void()>& job) {
    try {
      job();
    } catch (const quarn::base::ProgramFault& fault) {
      spdlog::error("[{}] search task failed: {}", kLogTarget, fault.what());
    }
  };
  if (pool_->is_own_thread()) {
    for (const auto& job : jobs) guarded(job);
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  std::size_t remaining = jobs.size();
  for (auto& job : jobs) {
    pool_->push([&, job = std::move(job)] {
      guarded(job);
      std::lock_guard lock(mutex);
      if (--remaining == 0) done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return remaining == 0; });
}

}  // namespace orvane
