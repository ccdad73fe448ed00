// Opening a writer or a reader handle.

#include <utility>

#include "base/try.h"
#include "db/handle/quarn_db.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/reader_lease/registration.h"
#include "db/index_v2/reconciliation/blob_gc.h"
#include "db/index_v2/repository/bootstrap.h"
#include "voreldb/db/builder.h"
#include "voreldb/db_reader/db_reader_builder.h"

namespace quarn::db {

namespace {

constexpr std::string_view kHybridWithoutCache = "hybrid cache mode must build a VorelDB cache";

// Sets the block cache of an engine builder by the cache mode.
template <class Builder>
std::expected<Builder, QuarnDbError> with_block_cache(Builder builder, const config::CacheMode& mode,
                                                      const std::optional<voreldb::SharedDbCache>& cache) {
  switch (mode.kind()) {
    case config::CacheMode::Kind::Hybrid:
      if (!cache || !*cache) return std::unexpected(QuarnDbError::configuration(std::string(kHybridWithoutCache)));
      return std::move(builder).with_db_cache(*cache);
    case config::CacheMode::Kind::Disabled:
      return std::move(builder).with_db_cache_disabled();
    case config::CacheMode::Kind::Default:
      break;
  }
  return builder;
}

// The open's last step: a failed warm-up stops what the assembly started,
// and the handle is released with it.
std::expected<QuarnDB, QuarnDbError> warm_or_abandon(QuarnDB handle) {
  if (auto warmed = handle.run_configured_vector_memory_warm(); !warmed) {
    handle.abandon();
    return std::unexpected(std::move(warmed).error());
  }
  return handle;
}

voreldb::SharedDbCache cache_or_null(const std::optional<voreldb::SharedDbCache>& cache) {
  return cache ? *cache : nullptr;
}

// The opens' common tail: the unscoped catalog and its registrations, the
// writer's id allocators, assembly and warm-up.
std::expected<QuarnDB, QuarnDbError> load_and_assemble(QuarnStorage storage, config::DbConfig config,
                                                       std::shared_ptr<objstore::ObjectStore> object_store,
                                                       std::string database, voreldb::SharedDbCache block_cache,
                                                       QuarnRuntimeDependencies dependencies,
                                                       HandleEnvironment environment) {
  LoadedV2ScopeCatalog catalog =
      QUARN_TRY(load_runtime_catalog(storage, DataScope::legacy_unscoped(), config::RuntimeIndexCatalog()));
  QUARN_TRY(index_v2::reader_lease::register_loaded_index_generations(dependencies.index_leases.coordinator(), catalog));
  std::shared_ptr<QuarnWriter> writer;
  if (const voreldb::Db* db = storage.writer_db()) {
    writer = std::make_shared<QuarnWriter>(*db, config.runtime.id_lease_size, environment.failpoints);
  }
  QuarnStorageParts parts{std::move(storage), std::move(writer), std::move(database), std::move(object_store)};
  QuarnDB handle = QUARN_TRY(QuarnDB::from_storage(std::move(parts), std::move(config), std::move(catalog),
                                                   std::move(block_cache), std::move(dependencies),
                                                   std::move(environment)));
  return warm_or_abandon(std::move(handle));
}

// An inner open: the writer's or the reader's.
using InnerOpen = std::expected<QuarnDB, QuarnDbError> (*)(config::DbConfig, std::shared_ptr<objstore::ObjectStore>,
                                                           std::string, QuarnRuntimeDependencies, HandleEnvironment);

// Opens `source` with the dependencies it brings.
std::expected<QuarnDB, QuarnDbError> open_source(InnerOpen inner, QuarnDbSource source, config::DbConfig config) {
  QuarnSourceParts parts = QUARN_TRY(std::move(source).into_parts());
  return inner(std::move(config), std::move(parts.object_store), std::move(parts.database),
               std::move(parts.runtime_dependencies), HandleEnvironment::standard());
}

// Opens `source` with given dependencies, which only a persistent source
// takes; an in-memory one is refused with `process_local_refusal`. The
// parts' own dependencies stay alive until the inner open is over.
std::expected<QuarnDB, QuarnDbError> open_source_with_dependencies(InnerOpen inner,
                                                                   std::string_view process_local_refusal,
                                                                   QuarnDbSource source, config::DbConfig config,
                                                                   QuarnRuntimeDependencies dependencies) {
  const QuarnSourceParts parts = QUARN_TRY(std::move(source).into_parts());
  if (parts.runtime_dependencies.topology == SourceTopology::ProcessLocal) {
    return std::unexpected(QuarnDbError::configuration(std::string(process_local_refusal)));
  }
  QUARN_TRY(dependencies.validate_for_topology(SourceTopology::Persistent));
  return inner(std::move(config), parts.object_store, parts.database, std::move(dependencies),
               HandleEnvironment::standard());
}

}  // namespace

// ---- Writer ----

std::expected<QuarnDB, QuarnDbError> open_writer_inner(config::DbConfig config,
                                                       std::shared_ptr<objstore::ObjectStore> object_store,
                                                       std::string database, QuarnRuntimeDependencies dependencies,
                                                       HandleEnvironment environment) {
  QUARN_TRY(dependencies.validate_for_topology(dependencies.topology));
  if (config.runtime.id_lease_size == 0) {
    return std::unexpected(QuarnDbError::configuration("id lease size must be at least 1"));
  }
  const std::optional<voreldb::SharedDbCache> block_cache = QUARN_TRY(config::build_vorel_db_cache(config));
  const config::CacheMode& mode = config.cache.mode;
  auto builder = voreldb::DbBuilder::create(database, object_store)
                     .with_settings(config.vorel.to_writer_settings(mode.object_cache()));
  if (environment.failpoints) builder = std::move(builder).with_failpoint_registry(environment.failpoints);
  builder = QUARN_TRY(with_block_cache(std::move(builder), mode, block_cache));
  auto db = builder.build();
  if (!db) return std::unexpected(QuarnDbError(std::move(db).error()));

  QUARN_TRY(index_v2::repository::bootstrap_writer(*db));
  QUARN_TRY(environment.factory->reconcile_operation_queue(*db));
  QUARN_TRY(index_v2::reconciliation::reconcile_blob_gc(*db));
  QuarnStorage storage = QuarnStorage::writer(*db, environment.failpoints);
  return load_and_assemble(std::move(storage), std::move(config), std::move(object_store), std::move(database),
                           cache_or_null(block_cache), std::move(dependencies), std::move(environment));
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::open(QuarnDbSource source) {
  return open_with_config(std::move(source), config::DbConfig::create());
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::open_with_config(QuarnDbSource source, config::DbConfig config) {
  return open_source(open_writer_inner, std::move(source), std::move(config));
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::open_with_runtime_dependencies(QuarnDbSource source,
                                                                             config::DbConfig config,
                                                                             QuarnRuntimeDependencies dependencies) {
  return open_source_with_dependencies(open_writer_inner,
                                       "process-local sources must use the coordinators owned by their token",
                                       std::move(source), std::move(config), std::move(dependencies));
}

// ---- Reader ----

std::expected<QuarnDB, QuarnDbError> open_reader_inner(config::DbConfig config,
                                                       std::shared_ptr<objstore::ObjectStore> object_store,
                                                       std::string database, QuarnRuntimeDependencies dependencies,
                                                       HandleEnvironment environment) {
  QUARN_TRY(dependencies.validate_for_topology(dependencies.topology));
  const std::optional<voreldb::SharedDbCache> block_cache = QUARN_TRY(config::build_vorel_db_cache(config));
  const config::CacheMode& mode = config.cache.mode;
  auto builder = voreldb::DbReaderBuilder::create(database, object_store)
                     .with_options(config.vorel.to_reader_options(mode.object_cache()));
  builder = QUARN_TRY(with_block_cache(std::move(builder), mode, block_cache));
  auto built = std::move(builder).build();
  if (!built) return std::unexpected(QuarnDbError(std::move(built).error()));
  auto reader = std::make_shared<voreldb::DbReader>(std::move(*built));

  QUARN_TRY(index_v2::repository::require_reader_bootstrap(*reader));
  QuarnStorage storage = QuarnStorage::reader(reader, environment.failpoints);
  return load_and_assemble(std::move(storage), std::move(config), std::move(object_store), std::move(database),
                           cache_or_null(block_cache), std::move(dependencies), std::move(environment));
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::open_reader(QuarnDbSource source) {
  return open_reader_with_config(std::move(source), config::DbConfig::create());
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::open_reader_with_config(QuarnDbSource source, config::DbConfig config) {
  return open_source(open_reader_inner, std::move(source), std::move(config));
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::open_reader_with_runtime_dependencies(
    QuarnDbSource source, config::DbConfig config, QuarnRuntimeDependencies dependencies) {
  return open_source_with_dependencies(open_reader_inner,
                                       "process-local readers must use the coordinators owned by their token",
                                       std::move(source), std::move(config), std::move(dependencies));
}

}  // namespace quarn::db
