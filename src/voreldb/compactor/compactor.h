// The "compactor" task: owns the compactor state and drives compactions
// through the compactions file.
//
// The handler runs no compaction job itself. On its poll tick it merges the
// stored manifest and compactions file into its state, hands stale claims
// back, commits the output of finished work, proposes new compactions and
// validates submitted ones; on its commit tick it only takes over the
// compactions file and commits finished work; on its statistics tick it logs
// the compactions in flight and sets the progress gauges. Workers in other
// processes meet it only through the compactions file.
//
// Every step of a tick runs in order; the first error ends the tick and,
// through the dispatcher, the task. Writes lose races to the database writer
// and to workers and are retried by the state writer until they land, the
// compactor is fenced, or the task's stop token is raised.
//
// Thread-safety: entered only by the task's dispatcher thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

#include "base/ulid.h"
#include "voreldb/clock.h"
#include "voreldb/compactor/compaction_scheduler.h"
#include "voreldb/compactor/compactor_state_protocols.h"
#include "voreldb/compactor/stats.h"
#include "voreldb/config/settings.h"
#include "voreldb/dispatcher.h"
#include "voreldb/metrics.h"

namespace voreldb {

enum class CompactorMessage : std::uint8_t { StatsTick = 0, PollTick = 1, CommitTick = 2 };

inline constexpr Duration kCompactorStatsInterval = std::chrono::seconds(10);

// The totals of one statistics pass.
struct CompactionProgress {
  std::uint64_t total_bytes_being_compacted = 0;  // saturating
  std::uint64_t bytes_processed = 0;              // saturating
  // Processed bytes over the summed age of the records; 0 without age.
  std::int64_t throughput_bytes_per_sec = 0;

  friend bool operator==(const CompactionProgress&, const CompactionProgress&) = default;
};

// Logs the progress of every Submitted, Scheduled and Running record (debug,
// "voreldb::compactor") and sums it up. A record's age runs from the time in
// its id; its source bytes are the estimated sizes of the views it reads, and
// sources missing from `core` count nothing.
CompactionProgress measure_compaction_progress(const ManifestCore& core, const Compactions& compactions,
                                               std::uint64_t now_ms);

class CompactorEventHandler final : public MessageHandler<CompactorMessage> {
 public:
  // Start-up: loads the newest manifest, claims the next compactor epoch on
  // it and on the compactions file (created at epoch 0 when missing), hands
  // Scheduled records out again as Submitted, and sets the epoch gauge.
  // `stop` ends every write loop of the handler.
  static std::expected<std::unique_ptr<CompactorEventHandler>, VorelDBError> create(
      std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
      std::shared_ptr<const CompactorOptions> options, std::shared_ptr<const CompactionScheduler> scheduler,
      std::shared_ptr<DbRand> rand, std::shared_ptr<const CompactionStats> stats,
      std::shared_ptr<const SystemClock> clock, MetricsRecorderHelper metrics_recorder, std::stop_token stop = {});

  // Poll, statistics and commit tickers, in that order, without jitter.
  std::vector<MessageTickerDef<CompactorMessage>> tickers() override;
  std::expected<void, VorelDBError> handle(CompactorMessage message) override;
  // Drops the leftover messages and the task's result; always succeeds.
  std::expected<void, VorelDBError> cleanup(MessageStream<CompactorMessage>& messages,
                                            const ClosedResult& result) override;

  // Whether `compaction` may change the database now (Submitted: may be
  // run; Compacted: its output may be committed). InvalidCompaction with the
  // reason logged under "voreldb::compactor" otherwise. Changes nothing.
  std::expected<void, VorelDBError> validate_compaction(const Compaction& compaction) const;

  // Logs the root tree's runs and every active record.
  void log_compaction_state() const;

  const CompactorState& state() const { return writer_.state(); }

 private:
  CompactorEventHandler(CompactorStateWriter writer, std::shared_ptr<const CompactorOptions> options,
                        std::shared_ptr<const CompactionScheduler> scheduler, std::shared_ptr<DbRand> rand,
                        std::shared_ptr<const CompactionStats> stats, std::shared_ptr<const SystemClock> clock,
                        MetricsRecorderHelper metrics_recorder);

  std::expected<void, VorelDBError> handle_ticker();
  std::expected<void, VorelDBError> handle_commit_tick();
  void handle_stats_tick();

  std::expected<void, VorelDBError> reclaim_stale_workers();
  std::expected<void, VorelDBError> maybe_schedule_compactions();
  std::expected<void, VorelDBError> maybe_validate_submitted_compactions();
  std::expected<void, VorelDBError> commit_compacted_entries();
  void update_distributed_compaction_metrics();

  // The mutable state and a record of it (which must exist).
  CompactorState& mutable_state() { return writer_.state(); }
  Compaction& record(const quarn::base::Ulid& id);
  std::uint64_t now_millis() const;

  CompactorStateWriter writer_;
  MetricsRecorderHelper metrics_recorder_;
  std::shared_ptr<const CompactorOptions> options_;
  std::shared_ptr<const CompactionScheduler> scheduler_;
  std::shared_ptr<DbRand> rand_;
  std::shared_ptr<const CompactionStats> stats_;
  std::shared_ptr<const SystemClock> clock_;
  // Records a worker held at the previous metrics pass.
  std::set<quarn::base::Ulid> claimed_compaction_ids_;
  // One heartbeat gauge per worker ever seen; only grows.
  std::map<std::string, std::shared_ptr<GaugeFn>> worker_heartbeat_gauges_;
};

}  // namespace voreldb
