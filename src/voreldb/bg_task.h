// Named background tasks of the engine, each on a thread of its own.
//
//   auto handle = spawn_bg_task<SortedRun>("compactor_executor",
//       [=](std::stop_token stop) { return run_job(stop); },
//       [=](const TaskResult<SortedRun>& result) { report(result); });
//   ...
//   handle.abort();                      // asks the body to stop
//   TaskResult<SortedRun> result = handle.join();
//
// The body runs under fault capture: a program fault (or anything else it
// throws) is logged at error level as "spawned task panicked. [name=...,
// panic=...]" and becomes `BackgroundTaskPanic` with the task's name. The
// completion step then runs on the task's thread with the final result, and
// that result is what `join` hands out. A thread that cannot be started ends
// the task at once with an I/O error, after the completion step.
//
// Abort is cooperative: the body receives a stop token and checks it between
// units of work. The thread is detached: the task owns what it captured,
// releases it before it reports its end, and may drop its own handle (a
// handle may even be dropped from inside its task).
//
// Thread-safety: handles are safe for concurrent access.
#pragma once

#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/thread.h"
#include "voreldb/error.h"

namespace voreldb {

template <class T>
using TaskResult = std::expected<T, VorelDBError>;

namespace bg_task_detail {

// Logs a captured fault and names it as the task's panic.
VorelDBError log_panic(const std::string& name, const std::exception_ptr& payload);
// Names the calling thread after the task.
void name_thread(std::string_view name);
VorelDBError start_error(const quarn::base::ThreadStartError& error);

template <class T>
struct State {
  explicit State(std::string task_name) : name(std::move(task_name)) {}
  const std::string name;
  std::stop_source stop;
  mutable std::mutex mutex;
  std::condition_variable done;
  std::optional<TaskResult<T>> result;  // guarded by mutex
  bool panicked = false;                // guarded by mutex

  void publish(TaskResult<T> final_result, bool was_panic) {
    std::lock_guard lock(mutex);
    result.emplace(std::move(final_result));
    panicked = was_panic;
    done.notify_all();
  }
};

}  // namespace bg_task_detail

template <class T>
class BgTaskHandle {
 public:
  BgTaskHandle() = default;
  explicit BgTaskHandle(std::shared_ptr<bg_task_detail::State<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  const std::string& name() const { return state_->name; }
  // Requests stop; a no-op for an ended task.
  void abort() const { state_->stop.request_stop(); }
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }
  // Waits for the end of the task (completion step included) and returns a
  // copy of its final result.
  TaskResult<T> join() const {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [this] { return state_->result.has_value(); });
    return *state_->result;
  }
  // Whether the body ended in a fault. REQUIRES: the task has ended.
  bool panicked() const {
    std::lock_guard lock(state_->mutex);
    return state_->panicked;
  }

 private:
  std::shared_ptr<bg_task_detail::State<T>> state_;
};

// `body(std::stop_token) -> TaskResult<T>`, `on_done(const TaskResult<T>&)`.
template <class T, class Body, class Done>
BgTaskHandle<T> spawn_bg_task(std::string name, Body body, Done on_done) {
  struct Work {
    std::optional<Body> body;
    std::optional<Done> on_done;
  };
  auto state = std::make_shared<bg_task_detail::State<T>>(std::move(name));
  auto work = std::make_shared<Work>(Work{std::move(body), std::move(on_done)});
  auto run = [state, work]() {
    bg_task_detail::name_thread(state->name);
    std::optional<TaskResult<T>> result;
    bool panicked = false;
    {
      // Taken out of `work`, so that what the task captured is released
      // before its end is published.
      Body owned_body = std::move(*work->body);
      Done owned_done = std::move(*work->on_done);
      work->body.reset();
      work->on_done.reset();
      try {
        result.emplace(owned_body(state->stop.get_token()));
      } catch (...) {
        result.emplace(std::unexpected(bg_task_detail::log_panic(state->name, std::current_exception())));
        panicked = true;
      }
      try {
        owned_done(*result);
      } catch (...) {
        (void)bg_task_detail::log_panic(state->name, std::current_exception());
      }
    }
    state->publish(std::move(*result), panicked);
  };
  auto thread = quarn::base::start_thread<std::thread>(run);
  if (thread) {
    thread->detach();
  } else {
    TaskResult<T> failed = std::unexpected(bg_task_detail::start_error(thread.error()));
    (*work->on_done)(failed);
    work->body.reset();
    work->on_done.reset();
    state->publish(std::move(failed), false);
  }
  return BgTaskHandle<T>(std::move(state));
}

}  // namespace voreldb
