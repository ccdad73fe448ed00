#include "voreldb/db_stats.h"

namespace voreldb {

std::shared_ptr<const DbStats> DbStats::create(const MetricsRecorderHelper& helper) {
  auto counter = [&](std::string_view name) { return helper.counter(name).register_metric(); };
  auto gauge = [&](std::string_view name) { return helper.gauge(name).register_metric(); };
  auto labelled = [&](std::string_view name, const char* label, const char* value) {
    return helper.counter(name).labels({{label, value}}).register_metric();
  };
  auto merge_operands = [&](const char* path) {
    return helper.counter("voreldb.merge_operator_operands")
        .labels({{"path", path}})
        .description("Merge operator operands resolved")
        .register_metric();
  };

  auto stats = std::make_shared<DbStats>();
  stats->immutable_memtable_flushes = counter("voreldb.db.immutable_memtable_flushes");
  stats->wal_buffer_estimated_bytes = gauge("voreldb.db.wal_buffer_estimated_bytes");
  stats->wal_buffer_flushes = counter("voreldb.db.wal_buffer_flushes");
  stats->wal_buffer_flush_requests = counter("voreldb.db.wal_buffer_flush_requests");
  auto filters = std::make_shared<SstFilterStats>();
  for (auto [counters, kind] : {std::pair{&filters->point, "point"}, std::pair{&filters->prefix, "prefix"}}) {
    counters->false_positive = labelled("voreldb.db.sst_filter_false_positive_count", "kind", kind);
    counters->positive = labelled("voreldb.db.sst_filter_positive_count", "kind", kind);
    counters->negative = labelled("voreldb.db.sst_filter_negative_count", "kind", kind);
  }
  stats->sst_filter_stats = std::move(filters);
  stats->backpressure_count = counter("voreldb.db.backpressure_count");
  stats->l0_stall_count_num_ssts = labelled("voreldb.db.l0_stall_count", "type", "num_ssts");
  stats->l0_stall_count_num_ssts_per_key = labelled("voreldb.db.l0_stall_count", "type", "num_ssts_per_key");
  stats->get_requests = labelled("voreldb.db.request_count", "op", "get");
  stats->scan_requests = labelled("voreldb.db.request_count", "op", "scan");
  stats->flush_requests = labelled("voreldb.db.request_count", "op", "flush");
  stats->write_batch_count = counter("voreldb.db.write_batch_count");
  stats->write_ops = counter("voreldb.db.write_ops");
  stats->total_mem_size_bytes = gauge("voreldb.db.total_mem_size_bytes");
  stats->l0_sst_count = gauge("voreldb.db.l0_sst_count");
  stats->segment_max_l0_sst_count = gauge("voreldb.db.segment_max_l0_sst_count");
  stats->l0_flush_bytes = counter("voreldb.db.l0_flush_bytes");
  stats->merge_operator_operands_read = merge_operands("read");
  stats->merge_operator_operands_flush = merge_operands("flush");
  stats->memtable_write_bytes = counter("voreldb.db.memtable_write_bytes");
  stats->wal_flush_bytes = counter("voreldb.db.wal_flush_bytes");
  return stats;
}

}  // namespace voreldb
