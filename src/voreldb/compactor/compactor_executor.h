// The in-process compaction executor: runs the compaction jobs a worker
// hands it, each as a named task ("compactor_executor") that plans (or
// resumes) its subcompactions and runs them all at once as tasks of their
// own ("subcompaction:<id>:<index>"). Every report goes to the worker's
// channel without waiting: progress while a job runs (the context with the
// tables finished so far, so the job can be resumed elsewhere), and the
// resulting sorted run or error when it ends. A stopped job reports nothing.
//
// Threads: job and subcompaction tasks are dedicated threads, since a job
// blocks on its subcompactions' events; index reads, iterator construction
// and table closes run on the shared pool. Abort is cooperative (checked
// between rows and before each upload); tasks own what they use.
//
// Thread-safety: safe for concurrent access; one mutex guards the table of
// running jobs and is never held across a wait.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/failpoint.h"
#include "base/ulid.h"
#include "runtime/channel.h"
#include "runtime/thread_pool.h"
#include "voreldb/bg_task.h"
#include "voreldb/compactions/compaction.h"
#include "voreldb/compactor/stats.h"
#include "voreldb/compactor/subcompaction.h"
#include "voreldb/config/settings.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/rand.h"
#include "voreldb/tablestore/sst_view.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

inline constexpr std::string_view kCompactorExecutorTaskName = "compactor_executor";
// Evaluated at the start of every job body; an armed error becomes a program
// fault of the job.
inline constexpr std::string_view kCompactionJobFailPoint = "compactor.job_body";

struct StartCompactionJobArgs {
  quarn::base::Ulid id;
  quarn::base::Ulid job_id;
  std::optional<CompactionContext> ctx;
  std::optional<std::uint64_t> retention_min_seq;
  std::vector<SsTableView> ssts;
  std::vector<SortedRun> sorted_runs;
  std::int64_t compaction_clock_tick = 0;
  std::uint32_t destination = 0;
  bool is_dest_last_run = false;

  // StartCompactionJobArgs { id: ..., job_id: ..., destination: ..., ssts: [...],
  // sorted_runs: [...], compaction_clock_tick: ..., is_dest_last_run: ..., ctx: ... }
  std::string debug_string() const;
};

// Messages of a running job to its worker.
struct CompactionJobProgress {
  quarn::base::Ulid id;
  std::uint64_t bytes_processed = 0;
  CompactionContext ctx;
};
struct CompactionJobFinished {
  quarn::base::Ulid id;
  std::expected<SortedRun, VorelDBError> result;
};
// Ticks of the worker's own tickers.
struct PollCompactions {};
struct Heartbeat {};
using WorkerMessage = std::variant<CompactionJobProgress, CompactionJobFinished, PollCompactions, Heartbeat>;

class CompactionExecutor {
 public:
  virtual ~CompactionExecutor() = default;
  virtual void start_compaction_job(StartCompactionJobArgs args) = 0;
  // True if a job with that id was running.
  virtual bool stop_compaction_job(const quarn::base::Ulid& id) = 0;
  virtual void stop() = 0;
  // Waits until every job removed by a stop has ended.
  virtual void join_stopped() {}
};

// What the executor is built from.
struct CompactionExecutorParts {
  std::shared_ptr<quarn::runtime::ThreadPool> pool;
  CompactionWorkerOptions options;
  std::shared_ptr<const TableStore> table_store;
  std::shared_ptr<const DbRand> rand;
  std::shared_ptr<const CompactionStats> compaction_stats;
  std::shared_ptr<const WorkerStats> worker_stats;
  std::shared_ptr<const quarn::base::Clock> system_clock;
  std::shared_ptr<ManifestStore> manifest_store;
  SharedMergeOperator merge_operator;                          // optional
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints;  // optional
};

class InProcessCompactionExecutorInner : public std::enable_shared_from_this<InProcessCompactionExecutorInner> {
 public:
  InProcessCompactionExecutorInner(CompactionExecutorParts parts, quarn::runtime::Sender<WorkerMessage> worker_tx);

  void start_compaction_job(StartCompactionJobArgs args);
  bool stop_compaction_job(const quarn::base::Ulid& id);
  void stop();
  // Waits until every job removed by a stop has ended.
  void join_stopped();

  void send_compaction_progress(const quarn::base::Ulid& id, std::uint64_t bytes_processed,
                                const CompactionContext& ctx) const;
  std::expected<SortedRun, VorelDBError> plan_and_execute_compaction_job(const StartCompactionJobArgs& args,
                                                                         std::stop_token stop);

 private:
  struct Task {
    BgTaskHandle<SortedRun> handle;
    std::uint32_t destination = 0;
  };

  void finish_job(const quarn::base::Ulid& id, const TaskResult<SortedRun>& result);
  void spawn_task_termination_logger(std::vector<std::pair<quarn::base::Ulid, BgTaskHandle<SortedRun>>> tasks);
  SubcompactionEnv subcompaction_env() const;

  CompactionExecutorParts parts_;
  quarn::runtime::Sender<WorkerMessage> worker_tx_;
  std::mutex mutex_;
  std::map<quarn::base::Ulid, Task> tasks_;        // guarded by mutex_
  std::vector<BgTaskHandle<bool>> loggers_;        // guarded by mutex_
  bool stopped_ = false;                           // guarded by mutex_
};

class InProcessCompactionExecutor final : public CompactionExecutor {
 public:
  // Every message goes to `worker_tx`.
  InProcessCompactionExecutor(CompactionExecutorParts parts, quarn::runtime::Sender<WorkerMessage> worker_tx);

  void start_compaction_job(StartCompactionJobArgs args) override { inner_->start_compaction_job(std::move(args)); }
  bool stop_compaction_job(const quarn::base::Ulid& id) override { return inner_->stop_compaction_job(id); }
  void stop() override { inner_->stop(); }
  // For the worker's cleanup, so that no job outlives it.
  void join_stopped() override { inner_->join_stopped(); }

 private:
  std::shared_ptr<InProcessCompactionExecutorInner> inner_;
};

}  // namespace voreldb
