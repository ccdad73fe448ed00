// The executor of an engine's named background tasks and their monitor.
//
// The open path registers each task under a name with its handler(s) and the
// receiving end of its channel, then starts them all at once with
// `monitor_on`: every member runs its dispatcher on a thread of its own, and
// a monitor thread watches them. The first task that fails (an error from its
// handler, or a program fault) closes the database with its error and makes
// every other task stop. The close path stops the tasks one by one with
// `shutdown_task` and gets each task's result back.
//
// Several handlers may be registered under one name (a task group, e.g. the
// table uploaders); they share one channel and one cancellation token, and
// the group's result is the first error among its members in the order they
// ended.
//
// Thread-safety: safe for concurrent access. Registration and start
// serialise on one mutex, never held across a wait.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/program_fault.h"
#include "runtime/cancellation.h"
#include "runtime/channel.h"
#include "voreldb/clock.h"
#include "voreldb/db_status.h"
#include "voreldb/dispatcher.h"
#include "voreldb/error.h"

namespace voreldb {

// Waits for the monitor thread to finish (after the last task ended).
class MonitorHandle {
 public:
  explicit MonitorHandle(WatchableOnceCellReader<bool> done) : done_(std::move(done)) {}
  // True once the monitor has finished; false if `stop` was requested first.
  bool join(std::stop_token stop = {}) { return done_.await_value(std::move(stop)).has_value(); }
  bool finished() const { return done_.read().has_value(); }

 private:
  WatchableOnceCellReader<bool> done_;
};

class MessageHandlerExecutor {
 public:
  MessageHandlerExecutor(std::shared_ptr<ClosedResultWriter> writer, std::shared_ptr<const SystemClock> clock);
  // Cancels every task and waits for the task and monitor threads.
  ~MessageHandlerExecutor();
  MessageHandlerExecutor(const MessageHandlerExecutor&) = delete;
  MessageHandlerExecutor& operator=(const MessageHandlerExecutor&) = delete;

  // Registers one handler for the channel of `receiver`. Fails with
  // BackgroundTaskExecutorStarted after `monitor_on`, or BackgroundTaskExists
  // when the name is already registered.
  template <class T>
  std::expected<void, VorelDBError> add_handler(std::string name, std::unique_ptr<MessageHandler<T>> handler,
                                                quarn::runtime::Receiver<T> receiver) {
    std::vector<std::unique_ptr<MessageHandler<T>>> handlers;
    handlers.push_back(std::move(handler));
    return add_handlers(std::move(name), std::move(handlers), std::move(receiver));
  }

  // Registers several handlers under one name, all reading the same channel.
  // REQUIRES: `handlers` is not empty.
  template <class T>
  std::expected<void, VorelDBError> add_handlers(std::string name,
                                                 std::vector<std::unique_ptr<MessageHandler<T>>> handlers,
                                                 quarn::runtime::Receiver<T> receiver) {
    if (handlers.empty()) quarn::base::program_fault("handlers must not be empty");
    const quarn::runtime::CancellationToken token;
    std::vector<PendingMember> members;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      auto dispatcher = std::make_shared<MessageDispatcher<T>>(name, std::move(handlers[i]), receiver, clock_,
                                                               token, writer_);
      members.push_back(PendingMember{name, [dispatcher] { return dispatcher->run_lifecycle(); }, token, i});
    }
    return add_members(name, std::move(members));
  }

  // Starts every registered member and the monitor. Fails with
  // BackgroundTaskExecutorStarted when called twice.
  std::expected<MonitorHandle, VorelDBError> monitor_on();

  // Cancels the task's token if the name is running; otherwise nothing.
  void cancel_task(std::string_view name);
  // The task's final result, waiting for it; success at once for a name that
  // was never started.
  ClosedResult join_task(std::string_view name);
  // cancel_task, then join_task.
  ClosedResult shutdown_task(std::string_view name);
  // The names of the tasks started so far, in name order.
  std::vector<std::string> task_names() const;

 private:
  using Body = std::function<ClosedResult()>;

  struct PendingMember {
    std::string name;
    Body body;
    quarn::runtime::CancellationToken token;
    std::size_t index;
  };

  // How a member ended, as the monitor sees it.
  struct Completion {
    std::string name;
    std::size_t index;
    // The body's result, a fault thrown out of it, or nothing when the
    // member never ran (its thread could not be started).
    std::variant<ClosedResult, std::exception_ptr, std::monostate> outcome;
  };

  struct Published {
    std::mutex mutex;
    // Filled when the tasks start; entries are never removed.
    std::map<std::string, quarn::runtime::CancellationToken, std::less<>> tokens;  // guarded by mutex
    std::map<std::string, std::shared_ptr<WatchableOnceCell<ClosedResult>>, std::less<>>
        results;  // guarded by mutex
  };

  std::expected<void, VorelDBError> add_members(const std::string& name, std::vector<PendingMember> members);
  // The monitor loop: records each member's end until every member ended.
  static void run_monitor(std::shared_ptr<ClosedResultWriter> writer, std::shared_ptr<Published> published,
                          std::vector<quarn::runtime::CancellationToken> tokens,
                          quarn::runtime::Receiver<Completion> completions,
                          std::map<std::string, std::size_t> group_sizes,
                          std::shared_ptr<WatchableOnceCell<bool>> done);

  // Constant after construction.
  const std::shared_ptr<ClosedResultWriter> writer_;
  const std::shared_ptr<const SystemClock> clock_;
  const std::shared_ptr<Published> published_ = std::make_shared<Published>();

  std::mutex mutex_;
  // State below is guarded by mutex_. Pending members while registering;
  // absent once started.
  std::optional<std::vector<PendingMember>> pending_ = std::vector<PendingMember>{};
  std::vector<std::jthread> threads_;
};

}  // namespace voreldb
