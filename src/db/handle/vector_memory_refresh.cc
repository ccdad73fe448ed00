#include "db/handle/vector_memory_refresh.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/logging.h"
#include "base/program_fault.h"
#include "db/handle/quarn_db.h"

namespace quarn::db {

namespace {

void run_refresh_task(const std::weak_ptr<QuarnDBInner>& handle, base::Duration period, std::uint64_t budget,
                      const base::Clock& clock, VectorMemoryRefreshTask::Shared& shared) {
  using Woken = index_v2::worker::WorkerSignals::Woken;
  while (!shared.signals.stop_requested()) {
    {
      std::shared_ptr<QuarnDBInner> strong = handle.lock();
      if (!strong) return;
      const QuarnDB db = QuarnDB::from_inner(std::move(strong));
      if (auto refreshed = db.refresh_loaded_vector_memory_caches(budget, shared.stop.get_token()); !refreshed) {
        base::logger(kHandleLogTarget)
            .warn("failed to refresh vector memory stores [error={}]", refreshed.error().to_string());
      }
      // The strong share goes here; when it was the last one, the handle is
      // released on this thread and this task's object detaches it.
    }
    if (shared.signals.wait(clock, clock.monotonic_now() + period) == Woken::Stop) return;
  }
}

// Periods past a century are taken as a century, so a deadline never
// overflows the clock.
base::Duration refresh_period(std::uint64_t seconds) {
  constexpr std::uint64_t kCentury = 100ULL * 365 * 24 * 3600;
  return std::chrono::seconds(std::min(seconds, kCentury));
}

}  // namespace

std::expected<std::unique_ptr<VectorMemoryRefreshTask>, base::ThreadStartError> VectorMemoryRefreshTask::start(
    std::weak_ptr<QuarnDBInner> handle, base::Duration period, std::uint64_t budget,
    std::shared_ptr<const base::Clock> clock) {
  auto shared = std::make_shared<Shared>();
  auto thread = base::start_thread<std::thread>([shared, handle = std::move(handle), period, budget,
                                                 clock = std::move(clock)] {
    try {
      run_refresh_task(handle, period, budget, *clock, *shared);
    } catch (const base::ProgramFault& fault) {
      const std::lock_guard lock(shared->mutex);
      shared->fault = fault.what();
    }
  });
  if (!thread) return std::unexpected(std::move(thread).error());
  std::unique_ptr<VectorMemoryRefreshTask> task(new VectorMemoryRefreshTask(std::move(shared)));
  task->thread_ = std::move(*thread);
  return task;
}

VectorMemoryRefreshTask::~VectorMemoryRefreshTask() {
  if (!thread_.joinable()) return;
  shared_->stop.request_stop();
  shared_->signals.release_sender();
  thread_.detach();
}

std::optional<std::string> VectorMemoryRefreshTask::stop() {
  if (!thread_.joinable()) return std::nullopt;
  shared_->stop.request_stop();
  shared_->signals.stop();
  thread_.join();
  const std::lock_guard lock(shared_->mutex);
  return shared_->fault;
}

// ---- Warm-up and refresh passes ----

std::expected<void, QuarnDbError> QuarnDB::refresh_loaded_vector_memory_caches(std::uint64_t budget,
                                                                               std::stop_token stop) const {
  const std::vector<DataScope> scopes =
      inner_->runtime_state->read([](const QuarnRuntimeState& state) { return state.loaded_scopes(); });
  const auto shares = split_vector_memory_budget(budget, scopes.size());
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (stop.stop_requested()) return {};
    if (is_reader()) continue;
    QUARN_TRY(refresh_runtime_catalog(inner_->storage.storage, *inner_->scope_gates, *inner_->runtime_state, scopes[i]));
    const std::vector<ActiveIndexHandle> handles = active_index_handles_loaded(*inner_->runtime_state, scopes[i]);
    QUARN_TRY(inner_->environment.factory->hydrate_active_generations(
        handles, *inner_->caches.vector_memory.vectors, *inner_->caches.vector_memory.hashers, shares[i], stop));
  }
  return {};
}

std::expected<void, QuarnDbError> QuarnDB::run_configured_vector_memory_warm() const {
  if (is_reader()) return {};
  const config::CacheConfig& cache = inner_->config.cache;
  if (cache.warm_vector_memory) QUARN_TRY(refresh_loaded_vector_memory_caches(cache.vector_memory_budget_bytes));
  auto task = VectorMemoryRefreshTask::start(std::weak_ptr<QuarnDBInner>(inner_),
                                             refresh_period(cache.vector_memory_refresh_secs),
                                             cache.vector_memory_budget_bytes, inner_->environment.clock);
  if (!task) return std::unexpected(QuarnDbError(voreldb::Error(task.error().message, voreldb::ErrorKind::unavailable())));
  std::unique_ptr<VectorMemoryRefreshTask> replaced;
  {
    const std::lock_guard lock(inner_->caches.vector_memory.refresh_mutex);
    replaced = std::exchange(inner_->caches.vector_memory.refresh_task, std::move(*task));
  }
  // An earlier task is released without waiting; it ends at its next wait.
  return {};
}

}  // namespace quarn::db
