// A set of long-running tasks, each on its own named thread, whose outcomes
// are taken in the order the tasks end.
//
//   TaskSet<std::string, Status> tasks;
//   auto compactor = [=](std::stop_token stop) { return run_loop(stop); };
//   QUARN_TRY(tasks.spawn("compactor", "compactor", compactor));
//   while (auto ended = tasks.next()) handle(ended->key, ended->result);
//
// A task's body takes a `std::stop_token` and returns its result. A body that
// throws ends as TaskError::Kind::Panicked. abort_all() requests stop of every
// running task; a task aborted before its body returned ends as
// TaskError::Kind::Cancelled whatever the body then returns, one whose body had
// already returned keeps its result. Destroying the set aborts and joins every
// task still running.
//
// Thread-compatible: one owner spawns and takes outcomes; abort_all() may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/thread.h"
#include "runtime/channel.h"
#include "runtime/future.h"
#include "runtime/recv_error.h"
#include "runtime/thread_name.h"

namespace quarn::runtime {

template <class K, class R>
class TaskSet {
 public:
  struct Outcome {
    K key;
    std::expected<R, TaskError> result;
  };

  TaskSet() : TaskSet(unbounded_channel<Ended>()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() {
    abort_all();
    for (auto& [id, task] : tasks_) task.thread.join();
  }

  // Starts `body(std::stop_token) -> R` on a new thread named `thread_name`.
  // When no thread can be started the task is not added and the error
  // (TaskError::Kind::Cancelled) says why.
  template <class F>
  [[nodiscard]] std::expected<void, TaskError> spawn(K key, std::string_view thread_name, F body) {
    const std::uint64_t id = next_id_++;
    auto phase = std::make_shared<std::atomic<Phase>>(Phase::Running);
    std::lock_guard lock(mutex_);
    // Listed before it starts, so its outcome always finds its entry.
    Task& task = tasks_.emplace(id, Task{std::stop_source(), phase, std::thread()}).first->second;
    struct Unlist {
      std::map<std::uint64_t, Task>& tasks;
      std::uint64_t id;
      bool started = false;
      ~Unlist() {
        if (!started) tasks.erase(id);  // the thread could not be created
      }
    } unlist{tasks_, id};
    auto thread = base::start_thread([tx = sender_, phase, stop = task.stop.get_token(), key = std::move(key),
                                      name = std::string(thread_name), body = std::move(body), id]() mutable {
      set_current_thread_name(name);
      std::expected<R, TaskError> result = invoke(body, stop);
      Phase running = Phase::Running;
      if (!phase->compare_exchange_strong(running, Phase::Finished)) {
        result = std::unexpected(TaskError{TaskError::Kind::Cancelled, "task aborted", nullptr});
      }
      (void)tx.send(Ended{id, std::move(key), std::move(result)});
    });
    if (!thread) return std::unexpected(TaskError{TaskError::Kind::Cancelled, thread.error().message, nullptr});
    task.thread = std::move(*thread);
    unlist.started = true;
    return {};
  }

  // Requests stop of every running task.
  void abort_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, task] : tasks_) {
      Phase running = Phase::Running;
      task.phase->compare_exchange_strong(running, Phase::Aborted);
      task.stop.request_stop();
    }
  }

  // Tasks whose outcome has not been taken yet.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  bool empty() const { return size() == 0; }

  // Waits for the next task to end and takes its outcome. Closed when no task
  // is left.
  std::expected<Outcome, RecvError> next(std::stop_token stop = {}) {
    if (empty()) return std::unexpected(RecvError::Closed);
    return take(receiver_.recv(std::move(stop)));
  }
  std::expected<Outcome, RecvError> next_until(const base::Clock& clock, base::Instant deadline,
                                               std::stop_token stop = {}) {
    if (empty()) return std::unexpected(RecvError::Closed);
    return take(receiver_.recv_until(clock, deadline, std::move(stop)));
  }

 private:
  enum class Phase { Running, Finished, Aborted };

  struct Ended {
    std::uint64_t id;
    K key;
    std::expected<R, TaskError> result;
  };

  struct Task {
    std::stop_source stop;
    std::shared_ptr<std::atomic<Phase>> phase;
    std::thread thread;
  };

  explicit TaskSet(std::pair<Sender<Ended>, Receiver<Ended>> channel)
      : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

  template <class F>
  static std::expected<R, TaskError> invoke(F& body, const std::stop_token& stop) {
    // The boundary of a background task: nothing it throws goes further.
    try {
      if constexpr (std::is_void_v<R>) {
        body(stop);
        return {};
      } else {
        return body(stop);
      }
    } catch (const std::exception& error) {
      return std::unexpected(TaskError{TaskError::Kind::Panicked, error.what(), std::current_exception()});
    } catch (...) {
      return std::unexpected(
          TaskError{TaskError::Kind::Panicked, "task threw a non-standard exception", std::current_exception()});
    }
  }

  std::expected<Outcome, RecvError> take(std::expected<Ended, RecvError> ended) {
    if (!ended) return std::unexpected(ended.error());
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      auto it = tasks_.find(ended->id);
      base::check_invariant(it != tasks_.end(), "ended task missing from its task set");
      thread = std::move(it->second.thread);
      tasks_.erase(it);
    }
    thread.join();  // it has sent its outcome and is returning
    return Outcome{std::move(ended->key), std::move(ended->result)};
  }

  Sender<Ended> sender_;
  Receiver<Ended> receiver_;
  std::uint64_t next_id_ = 0;  // touched by the owner only
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Task> tasks_;  // guarded by mutex_
};

}  // namespace quarn::runtime
