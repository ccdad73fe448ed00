#include "voreldb/db_stats.h"

#include <gtest/gtest.h>

#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

using Kind = RecordingMetricsRecorder::Kind;

TEST(DbStats, RegistersTheHandlesInOrder) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  auto stats = DbStats::create(MetricsRecorderHelper(recorder, MetricLevel::Info));
  struct Expected {
    const char* name;
    Kind kind;
    MetricLabels labels;
    const char* description;
  };
  const Expected expected[] = {
      {"voreldb.db.immutable_memtable_flushes", Kind::Counter, {}, ""},
      {"voreldb.db.wal_buffer_estimated_bytes", Kind::Gauge, {}, ""},
      {"voreldb.db.wal_buffer_flushes", Kind::Counter, {}, ""},
      {"voreldb.db.wal_buffer_flush_requests", Kind::Counter, {}, ""},
      {"voreldb.db.sst_filter_false_positive_count", Kind::Counter, {{"kind", "point"}}, ""},
      {"voreldb.db.sst_filter_positive_count", Kind::Counter, {{"kind", "point"}}, ""},
      {"voreldb.db.sst_filter_negative_count", Kind::Counter, {{"kind", "point"}}, ""},
      {"voreldb.db.sst_filter_false_positive_count", Kind::Counter, {{"kind", "prefix"}}, ""},
      {"voreldb.db.sst_filter_positive_count", Kind::Counter, {{"kind", "prefix"}}, ""},
      {"voreldb.db.sst_filter_negative_count", Kind::Counter, {{"kind", "prefix"}}, ""},
      {"voreldb.db.backpressure_count", Kind::Counter, {}, ""},
      {"voreldb.db.l0_stall_count", Kind::Counter, {{"type", "num_ssts"}}, ""},
      {"voreldb.db.l0_stall_count", Kind::Counter, {{"type", "num_ssts_per_key"}}, ""},
      {"voreldb.db.request_count", Kind::Counter, {{"op", "get"}}, ""},
      {"voreldb.db.request_count", Kind::Counter, {{"op", "scan"}}, ""},
      {"voreldb.db.request_count", Kind::Counter, {{"op", "flush"}}, ""},
      {"voreldb.db.write_batch_count", Kind::Counter, {}, ""},
      {"voreldb.db.write_ops", Kind::Counter, {}, ""},
      {"voreldb.db.total_mem_size_bytes", Kind::Gauge, {}, ""},
      {"voreldb.db.l0_sst_count", Kind::Gauge, {}, ""},
      {"voreldb.db.segment_max_l0_sst_count", Kind::Gauge, {}, ""},
      {"voreldb.db.l0_flush_bytes", Kind::Counter, {}, ""},
      {"voreldb.merge_operator_operands", Kind::Counter, {{"path", "read"}}, "Merge operator operands resolved"},
      {"voreldb.merge_operator_operands", Kind::Counter, {{"path", "flush"}}, "Merge operator operands resolved"},
      {"voreldb.db.memtable_write_bytes", Kind::Counter, {}, ""},
      {"voreldb.db.wal_flush_bytes", Kind::Counter, {}, ""},
  };
  const auto metrics = recorder->metrics();
  ASSERT_EQ(metrics.size(), 26u);
  int request_counts = 0;
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(metrics[i].name, expected[i].name);
    EXPECT_EQ(metrics[i].kind, expected[i].kind);
    EXPECT_EQ(metrics[i].labels, expected[i].labels);
    EXPECT_EQ(metrics[i].description, expected[i].description);
    request_counts += metrics[i].name == "voreldb.db.request_count";
  }
  EXPECT_EQ(request_counts, 3);

  // The labelled registrations are distinct handles.
  stats->l0_stall_count_num_ssts->increment(2);
  stats->sst_filter_stats->prefix.positive->increment(5);
  EXPECT_EQ(recorder->value("voreldb.db.l0_stall_count", {{"type", "num_ssts"}}), 2);
  EXPECT_EQ(recorder->value("voreldb.db.l0_stall_count", {{"type", "num_ssts_per_key"}}), 0);
  EXPECT_EQ(recorder->value("voreldb.db.sst_filter_positive_count", {{"kind", "prefix"}}), 5);
  EXPECT_EQ(recorder->value("voreldb.db.sst_filter_positive_count", {{"kind", "point"}}), 0);
}

}  // namespace
}  // namespace voreldb
