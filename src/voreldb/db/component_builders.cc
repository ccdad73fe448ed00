#include "voreldb/db/component_builders.h"

#include <utility>

#include "voreldb/compaction_worker/compaction_worker.h"
#include "voreldb/compactor/size_tiered_compaction.h"
#include "voreldb/compactor/stats.h"
#include "voreldb/filter/bloom_filter.h"

namespace voreldb {

namespace {

std::uint64_t next_seed(const DbRand& rand) { return rand.rng()->next_u64(); }

bool has_schedule(const GarbageCollectorOptions& options) {
  return options.manifest_options || options.wal_options || options.wal_fence_options || options.compacted_options ||
         options.compactions_options || options.detach_options;
}

}  // namespace

CompactorBuilder CompactorBuilder::create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store) {
  CompactorBuilder builder;
  builder.path_ = std::move(path);
  builder.filter_policies_ = default_filter_policies();
  builder.object_store_ = std::move(object_store);
  builder.rand_ = std::make_shared<DbRand>();
  builder.metrics_recorder_ = std::make_shared<NoopMetricsRecorder>();
  builder.system_clock_ = std::make_shared<DefaultSystemClock>();
  builder.closed_result_ = std::make_shared<ClosedResultCell>();
  builder.fp_registry_ = std::make_shared<quarn::base::FailPointRegistry>();
  builder.scheduler_supplier_ = std::make_shared<SizeTieredCompactionSchedulerSupplier>();
  return builder;
}

CompactorBuilder CompactorBuilder::with_seed(std::uint64_t seed) && {
  rand_ = std::make_shared<DbRand>(seed);
  return std::move(*this);
}

CompactorBuilder CompactorBuilder::with_system_clock(std::shared_ptr<const SystemClock> clock) && {
  system_clock_ = std::move(clock);
  return std::move(*this);
}

CompactorBuilder CompactorBuilder::with_merge_operator(SharedMergeOperator merge_operator) && {
  merge_operator_ = std::move(merge_operator);
  return std::move(*this);
}

CompactorBuilder CompactorBuilder::with_metrics_recorder(std::shared_ptr<MetricsRecorder> recorder) && {
  metrics_recorder_ = std::move(recorder);
  return std::move(*this);
}

CompactorBuilder CompactorBuilder::with_fp_registry(std::shared_ptr<quarn::base::FailPointRegistry> registry) && {
  fp_registry_ = std::move(registry);
  return std::move(*this);
}

CompactorBuilder CompactorBuilder::with_options(CompactorOptions options) && {
  options_ = std::move(options);
  return std::move(*this);
}

MetricsRecorderHelper CompactorBuilder::compactor_metrics() const {
  return MetricsRecorderHelper(metrics_recorder_, options_.metric_level.value_or(MetricLevel::Info));
}

std::expected<std::unique_ptr<CompactorEventHandler>, VorelDBError> CompactorBuilder::build_handler(
    std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
    std::stop_token stop) && {
  const MetricsRecorderHelper metrics = compactor_metrics();
  std::shared_ptr<const CompactionStats> stats = compaction_stats();
  auto options = std::make_shared<const CompactorOptions>(std::move(options_));
  std::shared_ptr<const CompactionScheduler> scheduler = scheduler_supplier_->compaction_scheduler(*options);
  return CompactorEventHandler::create(std::move(manifest_store), std::move(compactions_store), std::move(options),
                                       std::move(scheduler), std::move(rand_), std::move(stats),
                                       std::move(system_clock_), metrics, std::move(stop));
}

std::shared_ptr<const CompactionStats> CompactorBuilder::compaction_stats() {
  if (!stats_) stats_ = std::make_shared<const CompactionStats>(CompactionStats::create(compactor_metrics()));
  return stats_;
}

GarbageCollectorBuilder GarbageCollectorBuilder::create(std::string path,
                                                        std::shared_ptr<quarn::objstore::ObjectStore> object_store) {
  GarbageCollectorBuilder builder;
  builder.path_ = std::move(path);
  builder.object_store_ = std::move(object_store);
  builder.metrics_recorder_ = std::make_shared<NoopMetricsRecorder>();
  builder.system_clock_ = std::make_shared<DefaultSystemClock>();
  builder.rand_ = std::make_shared<DbRand>();
  return builder;
}

GarbageCollectorBuilder GarbageCollectorBuilder::with_seed(std::uint64_t seed) && {
  rand_ = std::make_shared<DbRand>(seed);
  return std::move(*this);
}

GarbageCollectorBuilder GarbageCollectorBuilder::with_system_clock(std::shared_ptr<const SystemClock> clock) && {
  system_clock_ = std::move(clock);
  return std::move(*this);
}

GarbageCollectorBuilder GarbageCollectorBuilder::with_metrics_recorder(std::shared_ptr<MetricsRecorder> recorder) && {
  metrics_recorder_ = std::move(recorder);
  return std::move(*this);
}

GarbageCollectorBuilder GarbageCollectorBuilder::with_options(GarbageCollectorOptions options) && {
  options_ = std::move(options);
  return std::move(*this);
}

MetricsRecorderHelper GarbageCollectorBuilder::collector_metrics() const {
  return MetricsRecorderHelper(metrics_recorder_, options_.metric_level.value_or(MetricLevel::Info));
}

std::unique_ptr<GarbageCollector> GarbageCollectorBuilder::build_collector(
    std::shared_ptr<TableStore> table_store, std::shared_ptr<ManifestStore> manifest_store,
    std::shared_ptr<CompactionsStore> compactions_store, std::shared_ptr<quarn::objstore::ObjectStore> object_store,
    std::shared_ptr<quarn::runtime::ThreadPool> pool) && {
  const MetricsRecorderHelper metrics = collector_metrics();
  auto collector = std::make_unique<GarbageCollector>(std::move(manifest_store), std::move(compactions_store),
                                                      std::move(table_store), std::move(object_store), options_,
                                                      metrics, std::move(system_clock_), nullptr, std::move(pool));
  object_store_.reset();
  return collector;
}

std::optional<CompactorBuilder> writer_compactor_builder(const DbBuilder& builder, const WriterEnvironment& env) {
  if (!builder.settings().compactor_options) return std::nullopt;
  CompactorOptions options = *builder.settings().compactor_options;
  if (!options.metric_level) options.metric_level = builder.settings().metric_level;
  return CompactorBuilder::create(builder.path(), builder.object_store())
      .with_options(std::move(options))
      .with_system_clock(env.clock)
      .with_metrics_recorder(env.metrics.recorder())
      .with_seed(next_seed(*env.rand))
      .with_fp_registry(env.failpoints);
}

std::optional<GarbageCollectorBuilder> writer_collector_builder(const DbBuilder& builder,
                                                                const WriterEnvironment& env) {
  const auto& configured = builder.settings().garbage_collector_options;
  if (!configured || !has_schedule(*configured)) return std::nullopt;
  GarbageCollectorOptions options = *configured;
  if (!options.metric_level) options.metric_level = builder.settings().metric_level;
  return GarbageCollectorBuilder::create(builder.path(), env.main_store)
      .with_options(std::move(options))
      .with_system_clock(env.clock)
      .with_metrics_recorder(env.metrics.recorder())
      .with_seed(next_seed(*env.rand));
}

std::shared_ptr<TableStore> compactor_table_store(const DbBuilder& builder, const WriterEnvironment& env,
                                                  std::stop_token stop) {
  TableStore::Options options;
  options.format = env.format;
  options.path_resolver = env.path_resolver;
  options.main_store = instrumented_retrying_object_store(builder.object_store(), env.metrics,
                                                          ObjectStoreComponent::Compactor, false, env.rand, env.clock,
                                                          stop);
  options.component = ObjectStoreComponent::Compactor;
  options.stop = std::move(stop);
  options.failpoints = env.failpoints;
  return TableStore::create(std::move(options));
}

std::shared_ptr<TableStore> collector_table_store(const WriterEnvironment& env) {
  TableStore::Options options;
  options.format = env.format;
  options.path_resolver = env.path_resolver;
  options.main_store = env.data_store;
  const SsTableId any_wal = SsTableId::wal(0);
  if (env.table_store && env.table_store->store_for(any_wal) != env.table_store->store_for(SsTableId::compacted({}))) {
    options.wal_store = env.table_store->store_for(any_wal);
  }
  options.component = ObjectStoreComponent::Gc;
  options.failpoints = env.failpoints;
  return TableStore::create(std::move(options));
}

std::expected<void, VorelDBError> register_writer_collector(const DbBuilder& builder, const WriterEnvironment& env,
                                                             MessageHandlerExecutor& executor,
                                                             std::shared_ptr<quarn::runtime::ThreadPool> pool) {
  std::optional<GarbageCollectorBuilder> collector = writer_collector_builder(builder, env);
  if (!collector) return {};
  std::unique_ptr<GarbageCollector> handler = std::move(*collector).build_collector(
      collector_table_store(env), env.manifest_store, env.compactions_store, env.data_store, std::move(pool));
  // Only the receiver is kept: the sender goes at once.
  quarn::runtime::Receiver<GcMessage> receiver = quarn::runtime::unbounded_channel<GcMessage>().second;
  return executor.add_handler<GcMessage>(std::string(kGarbageCollectorTaskName), std::move(handler),
                                         std::move(receiver));
}

std::expected<void, VorelDBError> register_writer_compactor(const DbBuilder& builder, const WriterEnvironment& env,
                                                            MessageHandlerExecutor& executor, std::stop_token stop,
                                                            std::shared_ptr<quarn::runtime::ThreadPool> pool,
                                                            std::stop_token table_store_stop) {
  std::optional<CompactorBuilder> compactor = writer_compactor_builder(builder, env);
  if (!compactor) return {};
  std::optional<WorkerHandlerParts> worker;
  if (compactor->options().worker) {
    worker.emplace(WorkerHandlerParts{env.manifest_store, env.compactions_store,
                                      compactor_table_store(builder, env, std::move(table_store_stop)),
                                      *compactor->options().worker,
                                      std::move(pool), compactor->rand(), compactor->compaction_stats(),
                                      compactor->compactor_metrics(), compactor->system_clock(),
                                      compactor->merge_operator(), compactor->fp_registry()});
  }
  std::unique_ptr<CompactorEventHandler> handler =
      QUARN_TRY(std::move(*compactor).build_handler(env.manifest_store, env.compactions_store, std::move(stop)));
  // Only the receiver is kept: the sender goes at once.
  quarn::runtime::Receiver<CompactorMessage> receiver = quarn::runtime::unbounded_channel<CompactorMessage>().second;
  QUARN_TRY(executor.add_handler<CompactorMessage>(std::string(kCompactorTaskName), std::move(handler),
                                                   std::move(receiver)));
  if (!worker) return {};
  BuiltWorkerHandler built = build_worker_handler(std::move(*worker));
  return executor.add_handler<WorkerMessage>(std::string(kCompactionWorkerTaskName), std::move(built.handler),
                                             std::move(built.receiver));
}

}  // namespace voreldb
