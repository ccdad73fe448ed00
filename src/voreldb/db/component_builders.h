// Builders of the compactor and the garbage collector that a writer (or a
// standalone process) hands its shared services to before either starts,
// and the writer's registration of its "compactor" task.
//
// Each builder starts from complete defaults in `create` and takes
// replacements through `with_...` calls that consume and return it; a
// replaced shared service is released.
//
// Thread-safety: plain values, owned by one caller.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/failpoint.h"
#include "objstore/object_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/clock.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/compactor/compaction_scheduler.h"
#include "voreldb/compactor/compactor.h"
#include "voreldb/config/settings.h"
#include "voreldb/db/builder.h"
#include "voreldb/db_status.h"
#include "voreldb/executor.h"
#include "voreldb/filter/filter.h"
#include "voreldb/garbage_collector/garbage_collector.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics.h"
#include "voreldb/rand.h"

namespace voreldb {

inline constexpr std::string_view kCompactorTaskName = "compactor";

class CompactorBuilder {
 public:
  static CompactorBuilder create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store);

  CompactorBuilder with_seed(std::uint64_t seed) &&;
  CompactorBuilder with_system_clock(std::shared_ptr<const SystemClock> clock) &&;
  CompactorBuilder with_merge_operator(SharedMergeOperator merge_operator) &&;
  CompactorBuilder with_metrics_recorder(std::shared_ptr<MetricsRecorder> recorder) &&;
  CompactorBuilder with_fp_registry(std::shared_ptr<quarn::base::FailPointRegistry> registry) &&;
  // The writer's open replaces the options whole.
  CompactorBuilder with_options(CompactorOptions options) &&;

  const std::string& path() const { return path_; }
  const std::shared_ptr<quarn::objstore::ObjectStore>& object_store() const { return object_store_; }
  const std::vector<SharedFilterPolicy>& filter_policies() const { return filter_policies_; }
  const CompactorOptions& options() const { return options_; }
  const std::shared_ptr<DbRand>& rand() const { return rand_; }
  const std::shared_ptr<MetricsRecorder>& metrics_recorder() const { return metrics_recorder_; }
  const std::shared_ptr<const SystemClock>& system_clock() const { return system_clock_; }
  const std::shared_ptr<ClosedResultWriter>& closed_result() const { return closed_result_; }
  const std::shared_ptr<quarn::base::FailPointRegistry>& fp_registry() const { return fp_registry_; }
  const SharedMergeOperator& merge_operator() const { return merge_operator_; }
  // Makes the compaction scheduler from the options: the size-tiered one.
  const std::shared_ptr<const CompactionSchedulerSupplier>& scheduler_supplier() const { return scheduler_supplier_; }

  // The compactor's metrics: the builder's recorder at the options' level,
  // Info when they name none.
  MetricsRecorderHelper compactor_metrics() const;

  // The "compactor" task's handler, consuming the builder: the options
  // shared, the scheduler made by the supplier from them, the compaction
  // statistics registered with the compactor's metrics. The handler's
  // start-up reads the newest manifest, claims the next compactor epoch and
  // loads or creates the compactions file; its error is returned. `stop`
  // ends the handler's write loops.
  std::expected<std::unique_ptr<CompactorEventHandler>, VorelDBError> build_handler(
      std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
      std::stop_token stop) &&;
  // The compaction statistics the handler will use, made on first call, so
  // that a worker beside the compactor shares them.
  std::shared_ptr<const CompactionStats> compaction_stats();

 private:
  CompactorBuilder() = default;

  std::string path_;
  std::vector<SharedFilterPolicy> filter_policies_;
  CompactorOptions options_;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  std::shared_ptr<DbRand> rand_;
  std::shared_ptr<MetricsRecorder> metrics_recorder_;
  std::shared_ptr<const SystemClock> system_clock_;
  std::shared_ptr<ClosedResultWriter> closed_result_;
  std::shared_ptr<quarn::base::FailPointRegistry> fp_registry_;
  SharedMergeOperator merge_operator_;
  std::shared_ptr<const CompactionSchedulerSupplier> scheduler_supplier_;
  std::shared_ptr<const CompactionStats> stats_;
};

class GarbageCollectorBuilder {
 public:
  static GarbageCollectorBuilder create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store);

  GarbageCollectorBuilder with_seed(std::uint64_t seed) &&;
  GarbageCollectorBuilder with_system_clock(std::shared_ptr<const SystemClock> clock) &&;
  GarbageCollectorBuilder with_metrics_recorder(std::shared_ptr<MetricsRecorder> recorder) &&;
  // The writer's open replaces the options whole.
  GarbageCollectorBuilder with_options(GarbageCollectorOptions options) &&;

  const std::string& path() const { return path_; }
  const std::shared_ptr<quarn::objstore::ObjectStore>& object_store() const { return object_store_; }
  const GarbageCollectorOptions& options() const { return options_; }
  const std::shared_ptr<const DbRand>& rand() const { return rand_; }
  const std::shared_ptr<MetricsRecorder>& metrics_recorder() const { return metrics_recorder_; }
  const std::shared_ptr<const SystemClock>& system_clock() const { return system_clock_; }

  // The collector's metrics: the builder's recorder at the options' level,
  // Info when they name none.
  MetricsRecorderHelper collector_metrics() const;

  // The collector over the given stores, consuming the builder: a copy of
  // the options, the collector's metrics and the builder's clock. Its
  // deletions run on `pool` (its own pool when null).
  std::unique_ptr<GarbageCollector> build_collector(std::shared_ptr<TableStore> table_store,
                                                   std::shared_ptr<ManifestStore> manifest_store,
                                                   std::shared_ptr<CompactionsStore> compactions_store,
                                                   std::shared_ptr<quarn::objstore::ObjectStore> object_store,
                                                   std::shared_ptr<quarn::runtime::ThreadPool> pool = nullptr) &&;

 private:
  GarbageCollectorBuilder() = default;

  std::string path_;
  GarbageCollectorOptions options_;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  std::shared_ptr<MetricsRecorder> metrics_recorder_;
  std::shared_ptr<const SystemClock> system_clock_;
  std::shared_ptr<const DbRand> rand_;
};

// A writer makes a compactor exactly when its settings hold compactor
// options, and a collector when its collector options hold at least one
// schedule. Each builder gets a copy of those options (an absent metric
// level filled from the settings), the writer's clock and metrics recorder,
// a seed that is the next value of the writer's random source and, for the
// compactor, the writer's failpoint registry.
std::optional<CompactorBuilder> writer_compactor_builder(const DbBuilder& builder, const WriterEnvironment& env);
std::optional<GarbageCollectorBuilder> writer_collector_builder(const DbBuilder& builder,
                                                                const WriterEnvironment& env);

// The compactor's table store: its own instrumented ("compactor", "main")
// and retrying layers over the builder's store, the writer's table format
// and path resolver, and no block cache.
std::shared_ptr<TableStore> compactor_table_store(const DbBuilder& builder, const WriterEnvironment& env,
                                                  std::stop_token stop);

// Registers the writer's "compactor" task on `executor` when its settings
// make a compactor, and nothing otherwise; then, when the compactor options
// hold worker options, the "compaction_worker" task, which runs its jobs on
// `pool` and reads and writes tables through the compactor's table store.
// Both share the compactor's statistics, clock, random source and failpoints.
// The compactor is built over the writer's manifest and compactions stores; a
// failure of its start-up is returned and ends the open. The compactor's
// channel has no sender: it acts on its tickers only. `stop` ends the
// handler's write loops; `table_store_stop` ends the retries of the worker's
// table store, so that the close can end a job stuck on the store before it
// waits for the worker.
std::expected<void, VorelDBError> register_writer_compactor(const DbBuilder& builder, const WriterEnvironment& env,
                                                            MessageHandlerExecutor& executor, std::stop_token stop,
                                                            std::shared_ptr<quarn::runtime::ThreadPool> pool,
                                                            std::stop_token table_store_stop);

// The collector's table store: the writer's store layers (through its local
// disk cache when there is one, so deleted tables leave the cache too), its
// table format and path resolver, component Gc and no block cache.
std::shared_ptr<TableStore> collector_table_store(const WriterEnvironment& env);

// Registers the writer's "garbage_collector" task when its settings make a
// collector, and nothing otherwise. Its channel has no sender: it acts on its
// tickers only. Deletions run on `pool`.
std::expected<void, VorelDBError> register_writer_collector(const DbBuilder& builder, const WriterEnvironment& env,
                                                             MessageHandlerExecutor& executor,
                                                             std::shared_ptr<quarn::runtime::ThreadPool> pool);

}  // namespace voreldb
