#include "voreldb/db/builder.h"

#include <utility>

#include "voreldb/cache/db_cache_wrapper.h"
#include "voreldb/filter/bloom_filter.h"
#include "voreldb/objstore/instrumented.h"
#include "voreldb/objstore/retrying.h"

namespace voreldb {
namespace {

constexpr std::size_t kWriterBlockSize = 4096;

}  // namespace

std::shared_ptr<quarn::objstore::ObjectStore> instrumented_retrying_object_store(
    std::shared_ptr<quarn::objstore::ObjectStore> store, const MetricsRecorderHelper& metrics,
    ObjectStoreComponent component, bool is_wal, std::shared_ptr<const DbRand> rand,
    std::shared_ptr<const SystemClock> clock, std::stop_token stop) {
  auto instrumented = std::make_shared<InstrumentedObjectStore>(std::move(store), metrics, component, is_wal);
  return RetryingObjectStore::create(std::move(instrumented), std::move(rand), std::move(clock), std::move(stop));
}

DbBuilder DbBuilder::create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store) {
  DbBuilder builder;
  builder.path_ = std::move(path);
  builder.object_store_ = std::move(object_store);
  builder.db_cache_ = default_db_cache();
  builder.filter_policies_ = default_filter_policies();
  builder.failpoints_ = std::make_shared<quarn::base::FailPointRegistry>();
  return builder;
}

DbBuilder DbBuilder::with_settings(Settings settings) && {
  settings_ = std::move(settings);
  return std::move(*this);
}

DbBuilder DbBuilder::with_db_cache(SharedDbCache cache) && {
  db_cache_ = std::make_shared<UnownedDbCache>(std::move(cache));
  return std::move(*this);
}

DbBuilder DbBuilder::with_db_cache_disabled() && {
  db_cache_.reset();
  return std::move(*this);
}

DbBuilder DbBuilder::with_failpoint_registry(std::shared_ptr<quarn::base::FailPointRegistry> registry) && {
  failpoints_ = std::move(registry);
  return std::move(*this);
}

std::expected<WriterEnvironment, VorelDBError> make_writer_environment(const DbBuilder& builder,
                                                                       const ExternalRootsLoader& external_roots,
                                                                       std::stop_token stop) {
  EnvironmentRequest request;
  request.path = builder.path();
  request.object_store = builder.object_store();
  request.metric_level = builder.settings().metric_level;
  request.min_filter_keys = builder.settings().min_filter_keys;
  request.object_store_cache_options = builder.settings().object_store_cache_options;
  request.db_cache = builder.db_cache();
  request.filter_policies = builder.filter_policies();
  request.failpoints = builder.failpoint_registry();
  request.component = ObjectStoreComponent::Db;
  return make_environment(request, external_roots, std::move(stop));
}

std::expected<WriterEnvironment, VorelDBError> make_environment(const EnvironmentRequest& request,
                                                                const ExternalRootsLoader& external_roots,
                                                                std::stop_token stop) {
  WriterEnvironment env;
  auto path = quarn::objstore::Path::parse(request.path);
  if (!path) return std::unexpected(error_data::InvalidObjectStorePath{request.path});
  env.path = std::move(*path);
  env.rand = std::make_shared<DbRand>();
  env.clock = std::make_shared<DefaultSystemClock>();
  env.metrics = MetricsRecorderHelper(std::make_shared<NoopMetricsRecorder>(), request.metric_level);
  env.main_store = instrumented_retrying_object_store(request.object_store, env.metrics, request.component, false,
                                                      env.rand, env.clock, stop);

  QUARN_TRY(env.format.set_block_size(kWriterBlockSize));
  env.format.filter_policies = request.filter_policies;
  env.format.min_filter_keys = request.min_filter_keys;

  env.disk_cache = QUARN_TRY(CachedObjectStore::from_config(env.main_store, env.clock,
                                                             request.object_store_cache_options, env.metrics,
                                                             env.rand));
  env.data_store = env.disk_cache ? std::shared_ptr<quarn::objstore::ObjectStore>(env.disk_cache) : env.main_store;

  // The manifest and compactions files always bypass the disk cache.
  env.manifest_store = ManifestStore::create(env.path, env.main_store, RetryPolicy(stop, env.clock));
  env.compactions_store = CompactionsStore::create(env.path, env.main_store, RetryPolicy(stop, env.clock));

  auto roots = QUARN_TRY(external_roots(env));
  env.path_resolver = PathResolver(env.path, std::move(roots));
  if (request.db_cache) env.block_cache = std::make_shared<DbCacheWrapper>(request.db_cache, env.metrics, env.clock);
  env.failpoints = request.failpoints ? request.failpoints : std::make_shared<quarn::base::FailPointRegistry>();

  TableStore::Options options;
  options.format = env.format;
  options.path_resolver = env.path_resolver;
  options.main_store = env.data_store;
  options.block_cache = env.block_cache;
  options.component = request.component;
  options.stop = stop;
  options.failpoints = env.failpoints;
  env.table_store = TableStore::create(std::move(options));
  return env;
}

}  // namespace voreldb
