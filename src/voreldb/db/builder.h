// The writer's builder and the fixed environment its open assembles around
// the object store before it touches data: random source, clock, metrics,
// object-store layers, table format, the local disk cache, the manifest and
// compactions stores, path resolver, block cache wrapper and table store.
//
// Thread-safety: the builder is a plain value; the environment's parts are
// shared and safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/failpoint.h"
#include "objstore/object_store.h"
#include "voreldb/cache/db_cache.h"
#include "voreldb/cache/db_cache_wrapper.h"
#include "voreldb/cached_object_store/object_store.h"
#include "voreldb/clock.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/config/settings.h"
#include "voreldb/filter/bloom_filter.h"
#include "voreldb/filter/filter.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics.h"
#include "voreldb/objstore/call_tag.h"
#include "voreldb/rand.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

class Db;

inline constexpr std::string_view kBuilderLogTarget = "voreldb::db::builder";


// `store` behind an instrumented layer (labels `component` and store type)
// and, outermost, a retrying layer, so every attempt is counted.
std::shared_ptr<quarn::objstore::ObjectStore> instrumented_retrying_object_store(
    std::shared_ptr<quarn::objstore::ObjectStore> store, const MetricsRecorderHelper& metrics,
    ObjectStoreComponent component, bool is_wal, std::shared_ptr<const DbRand> rand,
    std::shared_ptr<const SystemClock> clock, std::stop_token stop);

class DbBuilder {
 public:
  // Settings' defaults, the default block cache and filter policies.
  static DbBuilder create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store);

  // Replaces the settings whole; nothing is validated here.
  DbBuilder with_settings(Settings settings) &&;
  // The caller stays the cache's owner: the engine never closes it.
  DbBuilder with_db_cache(SharedDbCache cache) &&;
  DbBuilder with_db_cache_disabled() &&;
  // Failpoints of the writer's table store (a fresh registry by default).
  DbBuilder with_failpoint_registry(std::shared_ptr<quarn::base::FailPointRegistry> registry) &&;

  // Opens the writer (open.cc): checks two settings before any I/O, loads
  // or creates the manifest, fences every older writer, starts the tasks,
  // replays the WAL tables no level-0 table holds yet and preloads the disk
  // cache when asked to. A failure after the tasks started stops them
  // before the error is returned.
  std::expected<Db, Error> build() const;

  const std::string& path() const { return path_; }
  const std::shared_ptr<quarn::objstore::ObjectStore>& object_store() const { return object_store_; }
  const Settings& settings() const { return settings_; }
  const SharedDbCache& db_cache() const { return db_cache_; }
  const std::vector<SharedFilterPolicy>& filter_policies() const { return filter_policies_; }
  const std::shared_ptr<quarn::base::FailPointRegistry>& failpoint_registry() const { return failpoints_; }

 private:
  DbBuilder() = default;

  std::string path_;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  Settings settings_;
  SharedDbCache db_cache_;
  std::vector<SharedFilterPolicy> filter_policies_;
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints_;
};

// What the writer's open shares between everything it creates.
struct WriterEnvironment {
  quarn::objstore::Path path;
  std::shared_ptr<DbRand> rand;
  std::shared_ptr<const SystemClock> clock;
  MetricsRecorderHelper metrics = MetricsRecorderHelper::noop();
  // Retrying, then instrumented ("db", "main"), then the given store.
  std::shared_ptr<quarn::objstore::ObjectStore> main_store;
  SsTableFormat format;
  // Present only with a root folder.
  std::shared_ptr<CachedObjectStore> disk_cache;
  // The disk cache when there is one, else the main store layers.
  std::shared_ptr<quarn::objstore::ObjectStore> data_store;
  std::shared_ptr<ManifestStore> manifest_store;
  std::shared_ptr<CompactionsStore> compactions_store;
  PathResolver path_resolver{quarn::objstore::Path()};
  SharedDbCache block_cache;
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints;
  std::shared_ptr<TableStore> table_store;
};

// Reads the roots of the external tables the manifest names (empty for a new
// database); called between the manifest store and the path resolver.
using ExternalRootsLoader = std::function<
    std::expected<std::unordered_map<SsTableId, quarn::objstore::Path>, VorelDBError>(const WriterEnvironment&)>;

// What an environment is assembled from: the writer's builder gives its
// settings, the read-only reader's builder its options.
struct EnvironmentRequest {
  std::string path;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store;
  MetricLevel metric_level = MetricLevel::Info;
  std::uint32_t min_filter_keys = 1000;
  ObjectStoreCacheOptions object_store_cache_options;
  // Wrapped to count hits and misses; none without a block cache.
  SharedDbCache db_cache;
  std::vector<SharedFilterPolicy> filter_policies;
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints;
  // The label of the store layers and of the table store's calls.
  ObjectStoreComponent component = ObjectStoreComponent::Db;
};

// Assembles an environment in order; see `make_writer_environment`.
std::expected<WriterEnvironment, VorelDBError> make_environment(const EnvironmentRequest& request,
                                                                const ExternalRootsLoader& external_roots,
                                                                std::stop_token stop);

// Assembles the writer's environment in order. Only the local disk cache can
// fail (a part size that is 0 or not a multiple of 1024, or its folder).
std::expected<WriterEnvironment, VorelDBError> make_writer_environment(const DbBuilder& builder,
                                                                       const ExternalRootsLoader& external_roots,
                                                                       std::stop_token stop);

}  // namespace voreldb
