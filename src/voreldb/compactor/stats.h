// Metric handles of the compactor and of each compaction worker.
//
// Thread-safety: handles are shared and updated atomically from any task.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "voreldb/metrics.h"

namespace voreldb {

// Shared by both label sets of "voreldb.compactor.expired_entries_purged".
inline constexpr std::string_view kExpiredEntriesPurgedDescription =
    "Count of expired entries purged by the RetentionIterator. `entry_type=\"value\"` counts expired value entries "
    "rewritten as tombstones; `entry_type=\"merge\"` counts expired merge entries dropped without a tombstone.";
inline constexpr std::string_view kWorkerLastHeartbeatMetric = "voreldb.compactor.worker_last_heartbeat_ms";

// One per engine instance, shared by the compactor and the compaction worker.
struct CompactionStats {
  std::shared_ptr<GaugeFn> epoch;
  std::shared_ptr<GaugeFn> last_compaction_timestamp_sec;
  std::shared_ptr<CounterFn> jobs_claimed;
  std::shared_ptr<CounterFn> jobs_reclaimed;
  std::shared_ptr<GaugeFn> total_bytes_being_compacted;
  std::shared_ptr<GaugeFn> total_throughput_bytes_per_sec;
  std::shared_ptr<CounterFn> merge_operator_operands;
  std::shared_ptr<CounterFn> expired_values_purged;
  std::shared_ptr<CounterFn> expired_merges_purged;

  // Registers the nine metrics in field order.
  static CompactionStats create(const MetricsRecorderHelper& recorder);
};

// One per compaction worker, labelled with its id.
struct WorkerStats {
  std::shared_ptr<CounterFn> bytes_compacted;
  std::shared_ptr<UpDownCounterFn> running_compactions;
  std::shared_ptr<CounterFn> ssts_written;

  static WorkerStats create(const MetricsRecorderHelper& recorder, std::string_view worker_id);
};

}  // namespace voreldb
