#include "voreldb/db_reader/db_reader_builder.h"

#include <limits>
#include <optional>
#include <utility>

#include "base/try.h"
#include "voreldb/cache/db_cache_wrapper.h"
#include "voreldb/cached_object_store/preload.h"
#include "voreldb/db/builder.h"
#include "voreldb/filter/bloom_filter.h"

namespace voreldb {

namespace {

// Loads the disk cache with the tables of the reader's current state.
void preload_cache(const DbReader& reader, CachedObjectStore& disk_cache, const quarn::objstore::Path& root,
                   const ObjectStoreCacheOptions& cache) {
  const SharedCheckpointState state = reader.inner()->current_state();
  const PathResolver resolver(root, state->manifest.external_ssts());
  preload_cache_from_manifest(state->manifest.core, disk_cache, resolver, cache.preload_disk_cache_on_startup,
                              cache.max_cache_size_bytes.value_or(std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace

DbReaderBuilder DbReaderBuilder::create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store) {
  DbReaderBuilder builder;
  builder.path_ = std::move(path);
  builder.object_store_ = std::move(object_store);
  builder.db_cache_ = default_db_cache();
  builder.filter_policies_ = default_filter_policies();
  return builder;
}

DbReaderBuilder DbReaderBuilder::with_options(ReaderOptions options) && {
  options_ = std::move(options);
  return std::move(*this);
}

DbReaderBuilder DbReaderBuilder::with_db_cache(SharedDbCache cache) && {
  db_cache_ = std::make_shared<UnownedDbCache>(std::move(cache));
  return std::move(*this);
}

DbReaderBuilder DbReaderBuilder::with_db_cache_disabled() && {
  db_cache_.reset();
  return std::move(*this);
}

std::expected<DbReader, Error> DbReaderBuilder::build() && {
  auto open = [this]() -> std::expected<DbReader, VorelDBError> {
    std::stop_source stop;
    EnvironmentRequest request;
    request.path = path_;
    request.object_store = object_store_;
    request.metric_level = options_.metric_level.value_or(MetricLevel::Info);
    request.object_store_cache_options = options_.object_store_cache_options;
    request.db_cache = db_cache_;
    request.filter_policies = filter_policies_;
    request.component = ObjectStoreComponent::Reader;
    // One look at the latest manifest: no manifest leaves the open to fail.
    auto external_roots = [](const WriterEnvironment& env)
        -> std::expected<std::unordered_map<SsTableId, quarn::objstore::Path>, VorelDBError> {
      std::optional<StoredManifest> latest = QUARN_TRY(StoredManifest::try_load(env.manifest_store, env.clock));
      if (!latest) return {};
      if (latest->manifest().core.wal_object_store_uri) {
        return std::unexpected(VorelDBError(VorelDBError::Code::WalStoreReconfigurationError));
      }
      return latest->manifest().external_ssts();
    };
    WriterEnvironment env = QUARN_TRY(make_environment(request, external_roots, stop.get_token()));
    DbReader reader = QUARN_TRY(DbReader::open_internal(options_, env.metrics, env.manifest_store, env.table_store,
                                                        env.clock, env.rand, std::move(stop)));
    if (env.disk_cache) preload_cache(reader, *env.disk_cache, env.path, options_.object_store_cache_options);
    return reader;
  };
  auto reader = open();
  if (!reader) return std::unexpected(Error(reader.error()));
  return std::move(*reader);
}

}  // namespace voreldb
