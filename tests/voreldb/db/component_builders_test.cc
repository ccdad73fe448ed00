// The compactor and garbage-collector builders and what a writer hands them.
#include "voreldb/db/component_builders.h"

#include <gtest/gtest.h>

#include "objstore/memory_store.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;

TEST(ComponentBuilders, DefaultsAndReplacements) {
  auto store = os::InMemoryStore::create();
  CompactorBuilder compactor = CompactorBuilder::create("db", store);
  EXPECT_EQ(compactor.path(), "db");
  EXPECT_EQ(compactor.object_store(), store);
  EXPECT_EQ(compactor.options(), CompactorOptions{});
  ASSERT_EQ(compactor.filter_policies().size(), 1u);
  EXPECT_EQ(compactor.filter_policies()[0]->name(), "_bf");
  EXPECT_NE(dynamic_cast<NoopMetricsRecorder*>(compactor.metrics_recorder().get()), nullptr);
  EXPECT_NE(dynamic_cast<const DefaultSystemClock*>(compactor.system_clock().get()), nullptr);
  EXPECT_FALSE(compactor.closed_result()->result_reader().read().has_value());
  EXPECT_EQ(compactor.merge_operator(), nullptr);

  // A second clock replaces the first, which the builder then releases.
  auto first = std::make_shared<quarn::base::ManualClock>();
  auto second = std::make_shared<quarn::base::ManualClock>();
  compactor = std::move(compactor).with_system_clock(first).with_system_clock(second).with_seed(42);
  EXPECT_EQ(compactor.system_clock(), second);
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(compactor.rand()->seed(), 42u);

  GarbageCollectorBuilder collector = GarbageCollectorBuilder::create("db", store);
  EXPECT_EQ(collector.options(), GarbageCollectorOptions{});
  ASSERT_TRUE(collector.options().wal_fence_options.has_value());
  EXPECT_TRUE(collector.options().wal_fence_options->dry_run);
  EXPECT_FALSE(collector.options().wal_options->dry_run);
  collector = std::move(collector).with_system_clock(first).with_system_clock(second);
  EXPECT_EQ(collector.system_clock(), second);
  // Outside a writer no level is filled in: the collector counts at Info.
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  collector = std::move(collector).with_metrics_recorder(recorder);
  EXPECT_EQ(collector.collector_metrics().level(), MetricLevel::Info);
  EXPECT_EQ(collector.collector_metrics().recorder(), recorder);
}

// Removes every directory schedule of the collector, and the detach one
// unless `keep_detach`.
void clear_schedules(GarbageCollectorOptions& gc, bool keep_detach) {
  gc.manifest_options.reset();
  gc.wal_options.reset();
  gc.wal_fence_options.reset();
  gc.compacted_options.reset();
  gc.compactions_options.reset();
  if (!keep_detach) gc.detach_options.reset();
}

TEST(ComponentBuilders, WhatAWriterMakes) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    bool compactor;
    bool collector;
    std::optional<MetricLevel> compactor_level;
    std::optional<MetricLevel> collector_level;
  };
  const Case cases[] = {
      {"defaults", [](Settings&) {}, true, true, MetricLevel::Debug, MetricLevel::Debug},
      {"no compactor options", [](Settings& s) { s.compactor_options.reset(); }, false, true, std::nullopt,
       MetricLevel::Debug},
      {"levels of their own",
       [](Settings& s) {
         s.compactor_options->metric_level = MetricLevel::Info;
         s.garbage_collector_options->metric_level = MetricLevel::Info;
       },
       true, true, MetricLevel::Info, MetricLevel::Info},
      {"every schedule absent", [](Settings& s) { clear_schedules(*s.garbage_collector_options, false); }, true,
       false, MetricLevel::Debug, std::nullopt},
      {"only detach", [](Settings& s) { clear_schedules(*s.garbage_collector_options, true); }, true, true,
       MetricLevel::Debug, MetricLevel::Debug},
      {"no collector options", [](Settings& s) { s.garbage_collector_options.reset(); }, true, false,
       MetricLevel::Debug, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.metric_level = MetricLevel::Debug;
    c.edit(settings);
    std::stop_source stop;
    const DbBuilder builder = DbBuilder::create("db", os::InMemoryStore::create()).with_settings(settings);
    auto env = make_writer_environment(
        builder,
        [](const WriterEnvironment&) {
          return std::expected<std::unordered_map<SsTableId, os::Path>, VorelDBError>{};
        },
        stop.get_token());
    ASSERT_TRUE(env.has_value());
    auto compactor = writer_compactor_builder(builder, *env);
    ASSERT_EQ(compactor.has_value(), c.compactor);
    if (compactor) {
      EXPECT_EQ(compactor->options().metric_level, c.compactor_level);
      EXPECT_EQ(compactor->system_clock(), env->clock);
      EXPECT_EQ(compactor->fp_registry(), env->failpoints);
      EXPECT_EQ(compactor->object_store(), builder.object_store());
    }
    auto collector = writer_collector_builder(builder, *env);
    ASSERT_EQ(collector.has_value(), c.collector);
    if (collector) {
      EXPECT_EQ(collector->options().metric_level, c.collector_level);
      EXPECT_EQ(collector->collector_metrics().level(), *c.collector_level);
      EXPECT_EQ(collector->object_store(), env->main_store);
    }
  }
}

}  // namespace
}  // namespace voreldb
