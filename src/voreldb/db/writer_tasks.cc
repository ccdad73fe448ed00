#include "voreldb/db/writer_tasks.h"

#include "base/logging.h"
#include "voreldb/compaction_worker/compaction_worker.h"
#include "voreldb/db/component_builders.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/garbage_collector/garbage_collector.h"

namespace voreldb {

void WriterTasks::shutdown() {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  if (executor) {
    // The worker first: its cleanup hands its claims back, which the
    // compactor may then see before it stops. Its jobs are aborted and
    // joined there; ending their table store's retries first means a job
    // stuck on the store cannot hold the close.
    compaction_stop.request_stop();
    // The collector depends on no other task; a run in progress ends first.
    (void)executor->shutdown_task(kGarbageCollectorTaskName);
    (void)executor->shutdown_task(kCompactionWorkerTaskName);
    (void)executor->shutdown_task(kCompactorTaskName);
    (void)executor->shutdown_task(kBatchWriterTaskName);
    if (flusher) flusher->shutdown(*executor);
    (void)executor->shutdown_task(kWalWriterTaskName);
  }
  stop.request_stop();
  executor.reset();
  // The pool stays: the read engine shares it, and a read after the close
  // must still get its "db is closed" answer rather than a stopped pool.
}

std::vector<std::string> Db::task_names() const {
  if (!tasks_) return {};
  std::lock_guard lock(tasks_->mutex_);
  if (tasks_->shut_down_ || !tasks_->executor) return {};
  return tasks_->executor->task_names();
}

std::expected<void, Error> Db::close() {
  if (!tasks_) return {};
  {
    std::lock_guard lock(tasks_->mutex_);
    if (tasks_->close_result_) return *tasks_->close_result_;
  }
  // A database already closed by a failure reports that failure; otherwise
  // the WAL and every memtable go to level 0 before the tasks stop, so the
  // next open replays nothing.
  std::expected<void, VorelDBError> flushed = inner_->check_closed();
  if (flushed) flushed = inner_->request_batch_writer_flush(true);
  if (flushed && tasks_->flusher) {
    if (auto recorded = tasks_->flusher->flush(true); !recorded) flushed = std::unexpected(recorded.error());
  }
  auto& log = quarn::base::logger(kDbLogTarget);
  if (!flushed) log.warn("failed to flush db during close [error={}]", flushed.error().debug_string());
  tasks_->shutdown();
  if (auto closed = inner_->table_store->close_cache(); !closed) {
    log.warn("failed to close block cache [error={}]", closed.error().debug_string());
  }
  log.info("db closed");
  std::lock_guard lock(tasks_->mutex_);
  if (!tasks_->close_result_) {
    tasks_->close_result_ = flushed ? std::expected<void, Error>() : std::unexpected(Error(flushed.error()));
  }
  return *tasks_->close_result_;
}

}  // namespace voreldb
