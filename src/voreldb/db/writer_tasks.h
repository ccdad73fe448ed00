// The background tasks of an opened writer and how they stop.
//
// The open registers the tasks on one executor ("wal_writer", "writer", the
// "compactor" and "garbage_collector" when the settings make them, the
// memtable flusher's tasks) and keeps them here with the stop source that
// ends the writer's and the compactor's store retries and the pool of its
// replay loads and reads. `shutdown` stops the tasks in an order that leaves
// nothing queued for a task already gone: the collector and the compaction
// tasks, then the writer (it feeds the WAL and the flusher), then the
// flusher's tasks, then the WAL writer; destroying the executor then cancels
// and joins whatever else runs.
//
// Thread-safety: `shutdown` and the close bookkeeping serialise on one
// mutex; the members are set by the opener before the handle exists.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "runtime/thread_pool.h"
#include "voreldb/executor.h"
#include "voreldb/flusher/memtable_flusher.h"
#include "voreldb/public_error.h"

namespace voreldb {

class WriterTasks {
 public:
  WriterTasks() = default;
  ~WriterTasks() { shutdown(); }
  WriterTasks(const WriterTasks&) = delete;
  WriterTasks& operator=(const WriterTasks&) = delete;

  // Stops every task and the store retries; later calls do nothing. The
  // pool's threads end with the last holder of the pool.
  void shutdown();

  std::stop_source stop;
  // Ends the retries of the compaction worker's table store; raised before
  // the worker is shut down.
  std::stop_source compaction_stop;
  std::shared_ptr<quarn::runtime::ThreadPool> pool;
  std::unique_ptr<MessageHandlerExecutor> executor;
  std::optional<MemtableFlusher> flusher;

 private:
  friend class Db;

  std::mutex mutex_;
  bool shut_down_ = false;                                    // guarded by mutex_
  std::optional<std::expected<void, Error>> close_result_;  // guarded by mutex_
};

}  // namespace voreldb
