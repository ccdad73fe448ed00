// The garbage collector: the "garbage_collector" task of a writer. It
// deletes what neither the current state nor any checkpoint still needs:
// old manifest and compactions versions, WAL tables already in level 0 and
// WAL fences, compacted tables no referenced manifest lists, and a clone's
// checkpoints on its parents. Every run first removes expired checkpoints.
//
// One task per configured directory, each on its own ticker; `handle` runs
// the task of a tick and never fails, so the collector never closes the
// database. Runs never overlap.
//
// Thread-safety: entered only by its dispatcher's thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "objstore/object_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/clock.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/config/settings.h"
#include "voreldb/dispatcher.h"
#include "voreldb/garbage_collector/filter.h"
#include "voreldb/garbage_collector/gc_task.h"
#include "voreldb/garbage_collector/stats.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

inline constexpr std::string_view kGarbageCollectorTaskName = "garbage_collector";

enum class GcMessage : std::uint8_t { WalTick, WalFenceTick, CompactedTick, CompactionsTick, ManifestTick, DetachTick };

class GarbageCollector final : public MessageHandler<GcMessage> {
 public:
  // Nothing is read or written here. `pool` runs the deletions; without one
  // the collector makes its own.
  GarbageCollector(std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
                   std::shared_ptr<TableStore> table_store, std::shared_ptr<quarn::objstore::ObjectStore> object_store,
                   GarbageCollectorOptions options, const MetricsRecorderHelper& metrics,
                   std::shared_ptr<const SystemClock> system_clock,
                   std::shared_ptr<const GcCandidateFilter> filter = nullptr,
                   std::shared_ptr<quarn::runtime::ThreadPool> pool = nullptr);

  // One ticker per present option: manifest, WAL, WAL fence, compacted,
  // compactions, detach; 60 s when the interval is unset.
  std::vector<MessageTickerDef<GcMessage>> tickers() override;
  std::expected<void, VorelDBError> handle(GcMessage message) override;
  std::expected<void, VorelDBError> cleanup(MessageStream<GcMessage>& messages, const ClosedResult& result) override;

  // One run: expired checkpoints first, then the task's collection. Errors
  // are logged, never returned.
  void run_gc_task(GcTask& task);
  std::expected<void, VorelDBError> remove_expired_checkpoints();
  // The manifest without the checkpoints expired at the clock's now (an
  // expire time equal to now has expired); none when none expired.
  std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> filter_expired_checkpoints(
      const DirtyObject<Manifest>& manifest) const;

  const GarbageCollectorOptions& options() const { return options_; }
  const GcStats& stats() const { return *stats_; }
  // The task of a tick, or null when its directory is not configured.
  GcTask* task_for(GcMessage message) const;

 private:
  GarbageCollectorOptions options_;
  std::shared_ptr<ManifestStore> manifest_store_;
  std::shared_ptr<const SystemClock> system_clock_;
  std::shared_ptr<const GcStats> stats_;
  std::unique_ptr<GcTask> manifest_task_;
  std::unique_ptr<GcTask> wal_task_;
  std::unique_ptr<GcTask> wal_fence_task_;
  std::unique_ptr<GcTask> compacted_task_;
  std::unique_ptr<GcTask> compactions_task_;
  std::unique_ptr<GcTask> detach_task_;
};

}  // namespace voreldb
