#include "voreldb/compactor/stats.h"

namespace voreldb {

CompactionStats CompactionStats::create(const MetricsRecorderHelper& recorder) {
  CompactionStats stats;
  stats.epoch = recorder.gauge("voreldb.compactor.epoch").register_metric();
  stats.last_compaction_timestamp_sec = recorder.gauge("voreldb.compactor.last_compaction_timestamp_sec").register_metric();
  stats.jobs_claimed = recorder.counter("voreldb.compactor.jobs_claimed").register_metric();
  stats.jobs_reclaimed = recorder.counter("voreldb.compactor.jobs_reclaimed").register_metric();
  stats.total_bytes_being_compacted = recorder.gauge("voreldb.compactor.total_bytes_being_compacted").register_metric();
  stats.total_throughput_bytes_per_sec =
      recorder.gauge("voreldb.compactor.total_throughput_bytes_per_sec").register_metric();
  stats.merge_operator_operands = recorder.counter("voreldb.merge_operator_operands")
                                      .description("Merge operator operands resolved")
                                      .labels({{"path", "compact"}})
                                      .register_metric();
  stats.expired_values_purged = recorder.counter("voreldb.compactor.expired_entries_purged")
                                    .description(kExpiredEntriesPurgedDescription)
                                    .labels({{"entry_type", "value"}})
                                    .register_metric();
  stats.expired_merges_purged = recorder.counter("voreldb.compactor.expired_entries_purged")
                                    .description(kExpiredEntriesPurgedDescription)
                                    .labels({{"entry_type", "merge"}})
                                    .register_metric();
  return stats;
}

WorkerStats WorkerStats::create(const MetricsRecorderHelper& recorder, std::string_view worker_id) {
  const MetricLabels labels{{"worker_id", std::string(worker_id)}};
  WorkerStats stats;
  stats.bytes_compacted = recorder.counter("voreldb.compactor.bytes_compacted").labels(labels).register_metric();
  stats.running_compactions =
      recorder.up_down_counter("voreldb.compactor.running_compactions").labels(labels).register_metric();
  stats.ssts_written = recorder.counter("voreldb.compactor.ssts_written").labels(labels).register_metric();
  return stats;
}

}  // namespace voreldb
