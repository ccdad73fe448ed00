// The "compaction_worker" task: claims Scheduled compaction records, runs
// them on a compaction executor, keeps its claims alive with heartbeats that
// carry the jobs' progress, and marks them Compacted or hands them back.
//
// The worker meets the compactor (and workers in other processes) only
// through the compactions file. Every change is a compare-and-set write of
// the next version; a lost race re-reads and recomputes, without limit.
//
// A job whose record is gone or held by someone else is stopped and
// forgotten: at a heartbeat, and at the start of every poll, before anything
// is selected. A poll never selects a record whose destination run is the
// destination of a job still running here (a stale job of a reclaimed record
// can still write to it).
//
// Thread-safety: entered only by the task's dispatcher thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ulid.h"
#include "runtime/channel.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/compactor/compactor_executor.h"
#include "voreldb/dispatcher.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics.h"

namespace voreldb {

inline constexpr std::string_view kCompactionWorkerTaskName = "compaction_worker";
inline constexpr std::string_view kCompactionWorkerLogTarget = "voreldb::compaction_worker";

class CompactionWorkerHandler final : public MessageHandler<WorkerMessage> {
 public:
  CompactionWorkerHandler(std::string worker_id, CompactionWorkerOptions options,
                          std::shared_ptr<ManifestStore> manifest_store,
                          std::shared_ptr<CompactionsStore> compactions_store,
                          std::shared_ptr<CompactionExecutor> executor,
                          std::shared_ptr<const SystemClock> clock,
                          std::shared_ptr<const DbRand> rand);

  // The poll ticker (jittered by half its interval), then the heartbeat ticker.
  std::vector<MessageTickerDef<WorkerMessage>> tickers() override;
  std::expected<void, VorelDBError> handle(WorkerMessage message) override;
  // Stops the executor, waits for its jobs, and hands every claim back in id
  // order; release failures are logged. Always succeeds.
  std::expected<void, VorelDBError> cleanup(MessageStream<WorkerMessage>& messages,
                                            const ClosedResult& result) override;

  // The executor's arguments for `record` against `core`; InvalidCompaction
  // when the record cannot run there.
  static std::expected<StartCompactionJobArgs, VorelDBError> build_job_args(
      const Compaction& record, const ManifestCore& core);

  const std::string& worker_id() const { return worker_id_; }
  // Ids of the jobs started here and not yet seen ending, ascending.
  std::vector<quarn::base::Ulid> running_jobs() const;

 private:
  struct RunningJob {
    std::optional<CompactionContext> progress;
    std::optional<std::uint32_t> destination;
  };

  // False when the compactions file does not exist yet.
  std::expected<bool, VorelDBError> ensure_loaded();
  std::expected<void, VorelDBError> poll_and_claim();
  void record_progress(const CompactionJobProgress& progress);
  std::expected<void, VorelDBError> heartbeat_owned_jobs();
  std::expected<void, VorelDBError> handle_finished(CompactionJobFinished finished);
  std::expected<void, VorelDBError> write_compacted(const quarn::base::Ulid& id,
                                                    const SortedRun& output);
  std::expected<void, VorelDBError> release_claim(const quarn::base::Ulid& id);
  void stop_compaction_job(const quarn::base::Ulid& id);

  bool owns(const Compaction& record) const;
  std::uint64_t now_ms() const;
  std::expected<const Compactions*, VorelDBError> refresh();

  std::string worker_id_;
  CompactionWorkerOptions options_;
  std::shared_ptr<ManifestStore> manifest_store_;
  std::shared_ptr<CompactionsStore> compactions_store_;
  std::shared_ptr<CompactionExecutor> executor_;
  std::shared_ptr<const SystemClock> clock_;
  std::shared_ptr<const DbRand> rand_;
  std::optional<StoredCompactions> loaded_;
  std::map<quarn::base::Ulid, RunningJob> running_;
};

// What the worker and its in-process executor are made from.
struct WorkerHandlerParts {
  std::shared_ptr<ManifestStore> manifest_store;
  std::shared_ptr<CompactionsStore> compactions_store;
  std::shared_ptr<const TableStore> table_store;
  CompactionWorkerOptions options;
  std::shared_ptr<quarn::runtime::ThreadPool> pool;
  std::shared_ptr<const DbRand> rand;
  std::shared_ptr<const CompactionStats> compaction_stats;
  MetricsRecorderHelper recorder;
  std::shared_ptr<const SystemClock> clock;
  SharedMergeOperator merge_operator;                          // optional
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints;  // optional
};

struct BuiltWorkerHandler {
  std::unique_ptr<CompactionWorkerHandler> handler;
  quarn::runtime::Receiver<WorkerMessage> receiver;
};

// A worker with a fresh id (a ULID of the clock's time), its statistics, its
// in-process executor and the receiving end of its channel.
BuiltWorkerHandler build_worker_handler(WorkerHandlerParts parts);

}  // namespace voreldb
