// Builders of the compactor and the garbage collector that a writer (or a
// standalone process) hands its shared services to before either starts.
//
// Each builder starts from complete defaults in `create` and takes
// replacements through `with_...` calls that consume and return it; a
// replaced shared service is released.
//
// Thread-safety: plain values, owned by one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failpoint.h"
#include "objstore/object_store.h"
#include "voreldb/clock.h"
#include "voreldb/config/settings.h"
#include "voreldb/db/builder.h"
#include "voreldb/db_status.h"
#include "voreldb/filter/filter.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/metrics.h"
#include "voreldb/rand.h"

namespace voreldb {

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
  const std::shared_ptr<const DbRand>& rand() const { return rand_; }
  const std::shared_ptr<MetricsRecorder>& metrics_recorder() const { return metrics_recorder_; }
  const std::shared_ptr<const SystemClock>& system_clock() const { return system_clock_; }
  const std::shared_ptr<ClosedResultWriter>& closed_result() const { return closed_result_; }
  const std::shared_ptr<quarn::base::FailPointRegistry>& fp_registry() const { return fp_registry_; }
  const SharedMergeOperator& merge_operator() const { return merge_operator_; }

 private:
  CompactorBuilder() = default;

  std::string path_;
  std::vector<SharedFilterPolicy> filter_policies_;
  CompactorOptions options_;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  std::shared_ptr<const DbRand> rand_;
  std::shared_ptr<MetricsRecorder> metrics_recorder_;
  std::shared_ptr<const SystemClock> system_clock_;
  std::shared_ptr<ClosedResultWriter> closed_result_;
  std::shared_ptr<quarn::base::FailPointRegistry> fp_registry_;
  SharedMergeOperator merge_operator_;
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

}  // namespace voreldb
