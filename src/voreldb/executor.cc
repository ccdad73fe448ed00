#include "voreldb/executor.h"

#include <system_error>
#include <unordered_map>

#include "base/logging.h"

namespace voreldb {

MessageHandlerExecutor::MessageHandlerExecutor(std::shared_ptr<ClosedResultWriter> writer,
                                               std::shared_ptr<const SystemClock> clock)
    : writer_(std::move(writer)), clock_(std::move(clock)) {}

MessageHandlerExecutor::~MessageHandlerExecutor() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  {
    std::lock_guard lock(published_->mutex);
    for (const auto& [name, token] : published_->tokens) token.cancel();
  }
  for (auto& thread : threads) thread.join();
}

std::expected<void, VorelDBError> MessageHandlerExecutor::add_members(const std::string& name,
                                                                      std::vector<PendingMember> members) {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::unexpected(VorelDBError(VorelDBError::Code::BackgroundTaskExecutorStarted));
  for (const auto& member : *pending_) {
    if (member.name == name) return std::unexpected(VorelDBError(error_data::BackgroundTaskExists{name}));
  }
  for (auto& member : members) pending_->push_back(std::move(member));
  return {};
}

std::expected<MonitorHandle, VorelDBError> MessageHandlerExecutor::monitor_on() {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::unexpected(VorelDBError(VorelDBError::Code::BackgroundTaskExecutorStarted));
  std::vector<PendingMember> members = std::move(*pending_);
  pending_.reset();

  // One token and one result cell per name; the members of a group share them.
  std::map<std::string, std::size_t> group_sizes;
  std::vector<quarn::runtime::CancellationToken> token_list;
  for (const auto& member : members) {
    if (group_sizes[member.name]++ == 0) token_list.push_back(member.token);
  }

  auto [completion_tx, completion_rx] = quarn::runtime::unbounded_channel<Completion>();
  auto done = std::make_shared<WatchableOnceCell<bool>>();
  MonitorHandle handle(done->reader());
  try {
    threads_.emplace_back(run_monitor, writer_, published_, token_list, completion_rx, std::move(group_sizes),
                          done);
  } catch (const std::system_error& error) {
    // Nothing was started or published: the tasks never run.
    return std::unexpected(io_error(error.code(), "failed to start the background task monitor"));
  }
  {
    std::lock_guard published_lock(published_->mutex);
    for (const auto& member : members) {
      if (published_->tokens.contains(member.name)) continue;
      published_->tokens.emplace(member.name, member.token);
      published_->results.emplace(member.name, std::make_shared<WatchableOnceCell<ClosedResult>>());
    }
  }

  for (auto& member : members) {
    try {
      threads_.emplace_back([body = std::move(member.body), name = member.name, index = member.index,
                             completions = completion_tx] {
        UnwindOutcome outcome = catch_unwind(body);
        Completion completion{name, index, std::monostate{}};
        if (auto* result = std::get_if<ClosedResult>(&outcome)) {
          completion.outcome = std::move(*result);
        } else {
          completion.outcome = std::get<std::exception_ptr>(outcome);
        }
        (void)completions.try_send(std::move(completion));  // the monitor waits for every member
      });
    } catch (const std::system_error&) {
      // The member never runs: it ends as cancelled before completing.
      (void)completion_tx.try_send(Completion{member.name, member.index, std::monostate{}});
    }
  }
  return handle;
}

void MessageHandlerExecutor::run_monitor(std::shared_ptr<ClosedResultWriter> writer,
                                         std::shared_ptr<Published> published,
                                         std::vector<quarn::runtime::CancellationToken> tokens,
                                         quarn::runtime::Receiver<Completion> completions,
                                         std::map<std::string, std::size_t> group_sizes,
                                         std::shared_ptr<WatchableOnceCell<bool>> done) {
  struct TaskGroup {
    ClosedResult result;  // the first error among the members, else success
    std::size_t members = 0;
  };
  std::map<std::string, TaskGroup> groups;
  std::size_t running = 0;
  for (const auto& [name, size] : group_sizes) {
    groups.emplace(name, TaskGroup{{}, size});
    running += size;
  }

  auto& log = quarn::base::logger(kDispatcherLogTarget);
  while (running > 0) {
    auto completion = completions.recv();
    if (!completion) break;  // every member has reported; nothing more can come

    ClosedResult result;
    std::optional<std::exception_ptr> panic;
    if (auto* body_result = std::get_if<ClosedResult>(&completion->outcome)) {
      result = std::move(*body_result);
    } else if (auto* payload = std::get_if<std::exception_ptr>(&completion->outcome)) {
      result = std::unexpected(VorelDBError(error_data::BackgroundTaskPanic{completion->name}));
      panic = *payload;
    } else {
      result = std::unexpected(VorelDBError(error_data::BackgroundTaskCancelled{completion->name}));
    }

    if (!result) {
      log.error("background task failed [name={}, error={}, panic={}]", completion->name,
                result.error().debug_string(), panic_debug(panic));
      writer->write_result(result);
      for (const auto& token : tokens) token.cancel();
    }

    auto group = groups.find(completion->name);
    if (group == groups.end()) quarn::base::program_fault("group tracking entry missing");
    if (group->second.result) group->second.result = result;
    if (--group->second.members == 0) {
      ClosedResult group_result = std::move(group->second.result);
      groups.erase(group);
      std::shared_ptr<WatchableOnceCell<ClosedResult>> cell;
      {
        std::lock_guard lock(published->mutex);
        auto it = published->results.find(completion->name);
        if (it == published->results.end()) quarn::base::program_fault("result cell isn't set when expected");
        cell = it->second;
      }
      cell->write(std::move(group_result));
    }
    --running;
  }
  done->write(true);
}

std::vector<std::string> MessageHandlerExecutor::task_names() const {
  std::lock_guard lock(published_->mutex);
  std::vector<std::string> names;
  for (const auto& [name, token] : published_->tokens) names.push_back(name);
  return names;
}

void MessageHandlerExecutor::cancel_task(std::string_view name) {
  std::lock_guard lock(published_->mutex);
  if (auto it = published_->tokens.find(name); it != published_->tokens.end()) it->second.cancel();
}

ClosedResult MessageHandlerExecutor::join_task(std::string_view name) {
  std::shared_ptr<WatchableOnceCell<ClosedResult>> cell;
  {
    std::lock_guard lock(published_->mutex);
    auto it = published_->results.find(name);
    if (it == published_->results.end()) return {};
    cell = it->second;
  }
  auto reader = cell->reader();
  return *reader.await_value();
}

ClosedResult MessageHandlerExecutor::shutdown_task(std::string_view name) {
  cancel_task(name);
  return join_task(name);
}

}  // namespace voreldb
