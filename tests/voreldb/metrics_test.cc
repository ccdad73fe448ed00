#include "voreldb/metrics.h"

#include <gtest/gtest.h>

#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

TEST(MetricsRecorderHelper, RegistersWithCanonicalLabels) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  const MetricsRecorderHelper helper(recorder, MetricLevel::Info);
  auto counter = helper.counter("voreldb.test.count")
                     .description("a count")
                     .labels({{"b", "1"}, {"a", "2"}, {"a", "1"}, {"a", "1"}})
                     .register_metric();
  counter->increment(3);
  counter->increment(4);

  const auto metrics = recorder->metrics();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].name, "voreldb.test.count");
  EXPECT_EQ(metrics[0].description, "a count");
  // Sorted by name then value; the duplicate pair is kept.
  const MetricLabels expected = {{"a", "1"}, {"a", "1"}, {"a", "2"}, {"b", "1"}};
  EXPECT_EQ(metrics[0].labels, expected);
  EXPECT_EQ(recorder->value("voreldb.test.count", expected), 7);
}

TEST(MetricsRecorderHelper, LabelsAreComparedByteByByte) {
  // 0xC3 sorts after 'z' as an unsigned byte.
  EXPECT_EQ(canonicalize_owned_labels({{"\xC3", "x"}, {"z", "y"}, {"Z", "w"}}),
            (MetricLabels{{"Z", "w"}, {"z", "y"}, {"\xC3", "x"}}));
}

TEST(MetricsRecorderHelper, EveryBuilderReachesTheRecorderAtEitherLevel) {
  for (const MetricLevel level : {MetricLevel::Debug, MetricLevel::Info}) {
    SCOPED_TRACE(debug_name(level));
    auto recorder = std::make_shared<RecordingMetricsRecorder>();
    const MetricsRecorderHelper helper(recorder, level);
    helper.counter("c").register_metric()->increment(1);
    helper.gauge("g").labels({{"x", "1"}}).register_metric()->set(-5);
    auto up_down = helper.up_down_counter("u").register_metric();
    up_down->increment(3);
    up_down->increment(-1);
    helper.histogram("h", {0.5, 0.1, 1.0}).description("latency").register_metric()->record(0.2);

    const auto metrics = recorder->metrics();
    ASSERT_EQ(metrics.size(), 4u);
    EXPECT_EQ(metrics[0].kind, RecordingMetricsRecorder::Kind::Counter);
    EXPECT_TRUE(metrics[0].labels.empty());
    EXPECT_TRUE(metrics[0].description.empty());
    EXPECT_EQ(metrics[0].value, 1);
    EXPECT_EQ(metrics[1].value, -5);
    EXPECT_EQ(metrics[2].value, 2);
    // Boundaries keep the caller's order.
    EXPECT_EQ(metrics[3].boundaries, (std::vector<double>{0.5, 0.1, 1.0}));
    EXPECT_EQ(metrics[3].observations, std::vector<double>{0.2});
  }
}

TEST(MetricsRecorderHelper, LabelsTwiceKeepsTheSecondList) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  const MetricsRecorderHelper helper(recorder, MetricLevel::Info);
  helper.counter("c").labels({{"a", "1"}}).labels({{"b", "2"}}).register_metric();
  EXPECT_EQ(recorder->metrics().at(0).labels, (MetricLabels{{"b", "2"}}));
}

}  // namespace
}  // namespace voreldb
