// The compactor and garbage-collector builders and what a writer hands them.
#include "voreldb/db/component_builders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "../manifest/manifest_test_util.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/compaction_worker/compaction_worker.h"
#include "voreldb/metrics_testing.h"

using quarn::testing_support::error_of;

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

// The writer's environment over a root without external tables.
std::expected<WriterEnvironment, VorelDBError> new_root_environment(const DbBuilder& builder, std::stop_token stop) {
  return make_writer_environment(
      builder,
      [](const WriterEnvironment&) { return std::expected<std::unordered_map<SsTableId, os::Path>, VorelDBError>{}; },
      std::move(stop));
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
    auto env = new_root_environment(builder, stop.get_token());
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

TEST(ComponentBuilders, CompactorMetricsLevel) {
  auto store = os::InMemoryStore::create();
  EXPECT_EQ(CompactorBuilder::create("db", store).compactor_metrics().level(), MetricLevel::Info);
  CompactorOptions options;
  options.metric_level = MetricLevel::Debug;
  EXPECT_EQ(CompactorBuilder::create("db", store).with_options(options).compactor_metrics().level(),
            MetricLevel::Debug);
}

// The handler a builder makes: its start-up claims the compactor epoch and
// creates the compactions file, its statistics go to the builder's
// recorder, and its scheduler is the size-tiered one made from the options'
// scheduler settings (it proposes a merge once enough level-0 views wait).
TEST(ComponentBuilders, BuildHandler) {
  struct Case {
    const char* name;
    std::size_t l0_views;
    std::map<std::string, std::string> scheduler_options;
    std::size_t scheduled;
  };
  const Case cases[] = {
      {"three views under the default minimum of four", 3, {}, 0},
      {"four views", 4, {}, 1},
      {"two views with a minimum of two", 2, {{"min_compaction_sources", "2"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = os::InMemoryStore::create();
    const os::Path root = *os::Path::parse("db");
    std::stop_source stop;
    auto clock = std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::hours(500'000)));
    auto manifests = ManifestStore::create(root, store, RetryPolicy(stop.get_token()));
    auto compactions = CompactionsStore::create(root, store, RetryPolicy(stop.get_token()));
    Manifest manifest;
    LsmTreeState tree;
    for (std::size_t n = 1; n <= c.l0_views; ++n) tree.l0.push_front(testing_util::view(n, "a", "z"));
    manifest.core.set_tree(tree);
    ASSERT_TRUE(StoredManifest::init(manifests, manifest, clock).has_value());

    CompactorOptions options;
    options.scheduler_options = c.scheduler_options;
    auto recorder = std::make_shared<RecordingMetricsRecorder>();
    auto handler = CompactorBuilder::create("db", store)
                       .with_options(options)
                       .with_system_clock(clock)
                       .with_metrics_recorder(recorder)
                       .with_seed(5)
                       .build_handler(manifests, compactions, stop.get_token());
    ASSERT_TRUE(handler.has_value()) << handler.error().to_string();
    EXPECT_EQ(recorder->value("voreldb.compactor.epoch", {}), 1);
    EXPECT_EQ(manifests->read_latest_manifest()->second.compactor_epoch, 1u);
    auto file = StoredCompactions::try_load(compactions);
    ASSERT_TRUE(file.has_value() && file->has_value());
    EXPECT_EQ((*file)->compactions().compactor_epoch, 1u);

    ASSERT_TRUE((*handler)->handle(CompactorMessage::PollTick).has_value());
    const auto& records = (*handler)->state().compactions().value.recent_compactions;
    EXPECT_EQ(records.size(), c.scheduled);
    for (const auto& [id, record] : records) {
      EXPECT_EQ(record.status, CompactionStatus::Scheduled);
      EXPECT_EQ(record.spec.sources().size(), c.l0_views);
      // Ids carry the builder's clock time.
      EXPECT_EQ(id.timestamp_ms(), quarn::base::unix_millis(clock->now()).value_or(0));
    }
  }
}

TEST(ComponentBuilders, BuildHandlerWithoutManifestFails) {
  auto store = os::InMemoryStore::create();
  const os::Path root = *os::Path::parse("db");
  std::stop_source stop;
  auto handler = CompactorBuilder::create("db", store)
                     .build_handler(ManifestStore::create(root, store, RetryPolicy(stop.get_token())),
                                    CompactionsStore::create(root, store, RetryPolicy(stop.get_token())),
                                    stop.get_token());
  EXPECT_EQ(error_of(handler).code(), VorelDBError::Code::LatestTransactionalObjectVersionMissing);
  auto listed = store->list_all(root, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

// A writer's environment over the in-memory store on a manual clock, with
// the compactor tasks its settings make registered and started.
struct CompactorTasks {
  void start(const Settings& settings) {
    builder.emplace(DbBuilder::create("db", os::InMemoryStore::create()).with_settings(settings));
    auto made = new_root_environment(*builder, stop.get_token());
    ASSERT_TRUE(made.has_value());
    env.emplace(std::move(*made));
    env->clock = clock;
    ASSERT_TRUE(StoredManifest::create_new_db(env->manifest_store, ManifestCore(), clock).has_value());
    executor.emplace(std::make_shared<ClosedResultCell>(), clock);
    ASSERT_TRUE(register_writer_compactor(*builder, *env, *executor, stop.get_token(),
                                          std::make_shared<quarn::runtime::ThreadPool>("compactor-test", 1),
                                          stop.get_token())
                    .has_value());
    ASSERT_TRUE(executor->monitor_on().has_value());
  }

  std::stop_source stop;
  std::shared_ptr<quarn::base::ManualClock> clock =
      std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::hours(500'000)));
  std::optional<DbBuilder> builder;
  std::optional<WriterEnvironment> env;
  std::optional<MessageHandlerExecutor> executor;
};

// The writer's "compactor" task runs its ticks on the writer's clock: a
// record a worker submits between two polls is only validated (and, being
// empty, failed) once the clock reaches the next poll. Without compactor
// options no task is registered and the compactor touches nothing.
TEST(ComponentBuilders, WriterRegistersTheCompactorTask) {
  for (const bool with_compactor : {true, false}) {
    SCOPED_TRACE(with_compactor ? "with compactor options" : "without compactor options");
    Settings settings;
    if (with_compactor) {
      settings.compactor_options->worker.reset();
      settings.compactor_options->poll_interval = WideDuration::seconds(1);
      settings.compactor_options->commit_compacted_interval = WideDuration::seconds(3600);
    } else {
      settings.compactor_options.reset();
    }
    CompactorTasks tasks;
    tasks.start(settings);
    if (HasFatalFailure()) return;
    auto& env = tasks.env;
    auto& clock = tasks.clock;
    auto& executor = *tasks.executor;
    EXPECT_EQ(env->manifest_store->read_latest_manifest()->second.compactor_epoch, with_compactor ? 1u : 0u);
    auto file = StoredCompactions::try_load(env->compactions_store);
    ASSERT_TRUE(file.has_value());
    if (!with_compactor) {
      EXPECT_FALSE(file->has_value());
      EXPECT_EQ(clock->waiter_count(), 0u);
      continue;
    }
    ASSERT_TRUE(file->has_value());

    // The first ticks are due at once; then the task parks on the clock.
    clock->wait_for_waiters(1);
    const auto id = testing_util::ulid(77);
    auto current = StoredCompactions::try_load(env->compactions_store);
    ASSERT_TRUE(current.has_value() && current->has_value());
    auto dirty = (*current)->prepare_dirty();
    dirty.value.recent_compactions.emplace(
        id, Compaction::new_compaction(id, TieredCompactionSpec{quarn::base::Bytes(), {}, 0}));
    ASSERT_TRUE((*current)->update(std::move(dirty)).has_value());
    auto status = [&] {
      auto latest = StoredCompactions::try_load(env->compactions_store);
      return (**latest).compactions().recent_compactions.at(id).status;
    };
    EXPECT_EQ(status(), CompactionStatus::Submitted);
    clock->advance(std::chrono::milliseconds(999));
    clock->wait_for_waiters(1);
    EXPECT_EQ(status(), CompactionStatus::Submitted);
    clock->advance(std::chrono::milliseconds(1));
    clock->wait_for_waiters(1);
    EXPECT_EQ(status(), CompactionStatus::Failed);
    EXPECT_TRUE(executor.shutdown_task(kCompactorTaskName).has_value());
  }
}

// Each task parks on the writer's clock once its first ticks are handled, so
// the clock's waiters count the tasks the open registered.
TEST(ComponentBuilders, WriterRegistersTheWorkerOnlyWithWorkerOptions) {
  struct Case {
    std::string name;
    std::function<void(Settings&)> configure;
    std::size_t tasks;
  };
  const std::vector<Case> cases{
      {"no compactor options", [](Settings& s) { s.compactor_options.reset(); }, 0},
      {"compactor without worker", [](Settings& s) { s.compactor_options->worker.reset(); }, 1},
      {"compactor and worker", [](Settings&) {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    c.configure(settings);
    CompactorTasks tasks;
    tasks.start(settings);
    if (HasFatalFailure()) return;
    auto& clock = tasks.clock;
    auto& executor = *tasks.executor;
    if (c.tasks > 0) clock->wait_for_waiters(c.tasks);
    EXPECT_EQ(clock->waiter_count(), c.tasks);
    EXPECT_TRUE(executor.shutdown_task(kCompactionWorkerTaskName).has_value());
    EXPECT_TRUE(executor.shutdown_task(kCompactorTaskName).has_value());
  }
}

}  // namespace
}  // namespace voreldb
