// The compactor's and the workers' metric handles: names, kinds, labels and
// descriptions in registration order, and that each handle updates its own
// metric.
#include "voreldb/compactor/stats.h"

#include <gtest/gtest.h>

#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

using Kind = RecordingMetricsRecorder::Kind;

struct Expected {
  Kind kind;
  std::string name;
  MetricLabels labels;
  std::string description;
};

void expect_registered(const RecordingMetricsRecorder& recorder, const std::vector<Expected>& expected) {
  const auto metrics = recorder.metrics();
  ASSERT_EQ(metrics.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(metrics[i].kind, expected[i].kind);
    EXPECT_EQ(metrics[i].name, expected[i].name);
    EXPECT_EQ(metrics[i].labels, expected[i].labels);
    EXPECT_EQ(metrics[i].description, expected[i].description);
  }
}

TEST(CompactionStats, RegistersNineHandlesInOrder) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  const CompactionStats stats = CompactionStats::create(MetricsRecorderHelper(recorder, MetricLevel::Info));
  const std::string expired =
      "Count of expired entries purged by the RetentionIterator. `entry_type=\"value\"` counts expired value entries "
      "rewritten as tombstones; `entry_type=\"merge\"` counts expired merge entries dropped without a tombstone.";
  expect_registered(*recorder,
                    {
                        {Kind::Gauge, "voreldb.compactor.epoch", {}, ""},
                        {Kind::Gauge, "voreldb.compactor.last_compaction_timestamp_sec", {}, ""},
                        {Kind::Counter, "voreldb.compactor.jobs_claimed", {}, ""},
                        {Kind::Counter, "voreldb.compactor.jobs_reclaimed", {}, ""},
                        {Kind::Gauge, "voreldb.compactor.total_bytes_being_compacted", {}, ""},
                        {Kind::Gauge, "voreldb.compactor.total_throughput_bytes_per_sec", {}, ""},
                        {Kind::Counter, "voreldb.merge_operator_operands", {{"path", "compact"}},
                         "Merge operator operands resolved"},
                        {Kind::Counter, "voreldb.compactor.expired_entries_purged", {{"entry_type", "value"}}, expired},
                        {Kind::Counter, "voreldb.compactor.expired_entries_purged", {{"entry_type", "merge"}}, expired},
                    });
  stats.epoch->set(3);
  stats.jobs_reclaimed->increment(2);
  stats.expired_merges_purged->increment(5);
  EXPECT_EQ(recorder->value("voreldb.compactor.epoch", {}), 3);
  EXPECT_EQ(recorder->value("voreldb.compactor.jobs_reclaimed", {}), 2);
  EXPECT_EQ(recorder->value("voreldb.compactor.expired_entries_purged", {{"entry_type", "merge"}}), 5);
  EXPECT_EQ(recorder->value("voreldb.compactor.expired_entries_purged", {{"entry_type", "value"}}), 0);
}

TEST(WorkerStats, RegistersThreeHandlesLabelledWithTheWorker) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  const WorkerStats stats = WorkerStats::create(MetricsRecorderHelper(recorder, MetricLevel::Info), "worker-7");
  const MetricLabels labels{{"worker_id", "worker-7"}};
  expect_registered(*recorder, {
                                   {Kind::Counter, "voreldb.compactor.bytes_compacted", labels, ""},
                                   {Kind::UpDownCounter, "voreldb.compactor.running_compactions", labels, ""},
                                   {Kind::Counter, "voreldb.compactor.ssts_written", labels, ""},
                               });
  stats.running_compactions->increment(1);
  stats.running_compactions->increment(-1);
  stats.running_compactions->increment(1);
  stats.bytes_compacted->increment(4096);
  EXPECT_EQ(recorder->value("voreldb.compactor.running_compactions", labels), 1);
  EXPECT_EQ(recorder->value("voreldb.compactor.bytes_compacted", labels), 4096);
  EXPECT_EQ(recorder->value("voreldb.compactor.ssts_written", labels), 0);
}

}  // namespace
}  // namespace voreldb
