// Named threads serving one FIFO queue of tasks.
//
// The segment updater runs on one such thread, merges on a group of them.
// Each thread takes the next task, runs it and takes the next; a program
// fault that escapes a task is caught at the thread's boundary and handed to
// the fault handler, and the task (with whatever it owns, such as the
// sending end of its result) is dropped. `close_and_join` refuses new tasks,
// lets the threads finish what is queued and joins them; a thread that
// closes its own group is detached instead of joined.
//
// The full names are kept for logs and tests (`current_task_thread_name`);
// the operating system keeps its 15-byte prefix.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "runtime/channel.h"

namespace orvane {

using Task = std::move_only_function<void()>;
// Called with the fault's message, or none when it carried no text.
using FaultHandler = std::function<void(std::optional<std::string_view>)>;

// The full name the calling thread was started with ("" for other threads).
const std::string& current_task_thread_name();
// Names the calling thread, in full and for the operating system.
void set_task_thread_name(std::string name);

class TaskThreads {
 public:
  // One thread per name. When a thread cannot start, the ones already
  // started are closed and joined and the start error is returned.
  static std::expected<std::unique_ptr<TaskThreads>, quarn::base::ThreadStartError> start(
      std::vector<std::string> names, FaultHandler on_fault);

  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads() { close_and_join(); }

  // False once the group is closed; the task is dropped then.
  bool spawn(Task task) const;
  void close_and_join();
  const std::vector<std::string>& names() const { return names_; }

 private:
  TaskThreads(std::vector<std::string> names, quarn::runtime::Sender<Task> sender)
      : names_(std::move(names)), sender_(std::move(sender)) {}

  std::vector<std::string> names_;
  quarn::runtime::Sender<Task> sender_;
  std::mutex join_mutex_;
  std::vector<std::thread> threads_;  // guarded by join_mutex_
};

}  // namespace orvane
