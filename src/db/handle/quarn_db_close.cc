// The close protocol of a handle and the shutdown of a failed open.

#include <exception>
#include <utility>

#include "base/logging.h"
#include "db/handle/quarn_db.h"
#include "db/handle/vector_memory_refresh.h"

namespace quarn::db {

namespace {

// Each slot stays locked while its thread stops, so a wake or an install
// waits for the stop and then finds the slot empty.
void stop_worker(QuarnDBInner& inner) {
  const std::lock_guard lock(inner.supervisor_mutex);
  if (!inner.supervisor) return;
  // A worker aborted by an internal fault is logged by the stop.
  (void)inner.supervisor->stop();
  inner.supervisor.reset();
}

void stop_refresh_task(QuarnDBInner& inner) {
  auto& vector_memory = inner.caches.vector_memory;
  const std::lock_guard lock(vector_memory.refresh_mutex);
  if (!vector_memory.refresh_task) return;
  if (auto fault = vector_memory.refresh_task->stop()) {
    base::logger(kHandleLogTarget).warn("vector memory refresh task failed during shutdown [error={}]", *fault);
  }
  vector_memory.refresh_task.reset();
}

// The storage steps: the engine, then the handle's block cache, which runs
// even after the engine failed. The first failure is the outcome.
std::optional<QuarnDbError> close_storage(QuarnDBInner& inner) {
  std::optional<QuarnDbError> failure;
  if (inner.storage.writer) {
    voreldb::Db db = inner.storage.writer->db();
    if (auto closed = db.close(); !closed) failure.emplace(std::move(closed).error());
  } else if (const auto* reader = inner.storage.storage.reader_db()) {
    if (auto closed = (*reader)->close(); !closed) failure.emplace(std::move(closed).error());
  }
  if (inner.caches.block_cache) {
    if (auto closed = inner.caches.block_cache->close(); !closed && !failure) {
      failure.emplace(voreldb::Error(closed.error()));
    }
  }
  return failure;
}

// Moves the close state from Closing to Closed with the protocol's outcome
// and wakes every waiter, on every way out of the elected closer.
class CloseFinisher {
 public:
  explicit CloseFinisher(CloseState& state) : state_(state), exceptions_(std::uncaught_exceptions()) {}
  CloseFinisher(const CloseFinisher&) = delete;
  CloseFinisher& operator=(const CloseFinisher&) = delete;
  ~CloseFinisher() {
    if (std::uncaught_exceptions() > exceptions_ && !outcome_) {
      outcome_.emplace(QuarnDbError::storage_invariant_violated("close protocol did not finish"));
    }
    {
      const std::lock_guard lock(state_.mutex);
      state_.state = CloseState::Closed{std::move(outcome_)};
    }
    state_.changed.notify_all();
  }
  void set_outcome(std::optional<QuarnDbError> outcome) { outcome_ = std::move(outcome); }

 private:
  CloseState& state_;
  const int exceptions_;
  std::optional<QuarnDbError> outcome_;
};

std::expected<void, QuarnDbError> as_result(const std::optional<QuarnDbError>& outcome) {
  if (outcome) return std::unexpected(*outcome);
  return {};
}

}  // namespace

std::expected<void, QuarnDbError> QuarnDB::close() const {
  CloseState& close_state = inner_->close_state;
  {
    std::unique_lock lock(close_state.mutex);
    while (true) {
      if (const auto* closed = std::get_if<CloseState::Closed>(&close_state.state)) return as_result(closed->error);
      if (std::holds_alternative<CloseState::Open>(close_state.state)) break;
      close_state.changed.wait(lock);
    }
    close_state.state = CloseState::Closing{};
  }
  CloseFinisher finisher(close_state);
  stop_worker(*inner_);
  stop_refresh_task(*inner_);
  std::optional<QuarnDbError> outcome = close_storage(*inner_);
  finisher.set_outcome(outcome);
  return as_result(outcome);
}

void QuarnDB::abandon() const {
  // In reverse order of starting; the engine's tasks stop when the last
  // share of the handle goes.
  stop_refresh_task(*inner_);
  stop_worker(*inner_);
}

}  // namespace quarn::db
