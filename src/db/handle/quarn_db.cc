#include "db/handle/quarn_db.h"

#include <algorithm>
#include <utility>

#include "base/program_fault.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/handle/vector_memory_refresh.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/reconciliation/blob_gc.h"
#include "db/search/vector/hydration.h"

namespace quarn::db {

using index_v2::worker::IndexFamilyCapabilities;
using index_v2::worker::IndexFamilyCapability;
using index_v2::worker::TextIndexCapability;

// ---- QuarnWriter ----

QuarnWriter::QuarnWriter(voreldb::Db db, std::uint64_t lease_size, std::shared_ptr<base::FailPointRegistry> failpoints)
    : db_(db),
      node_ids_(std::make_shared<NodeIdAllocator>(db, lease_size, failpoints)),
      edge_ids_(std::make_shared<EdgeIdAllocator>(db, lease_size, failpoints)) {}

// ---- The default index lifecycle ----

IndexDrivers IndexLifecycleFactory::make_drivers(const IndexDriverContext&) const { return {}; }

std::shared_ptr<index_v2::worker::IndexWorkerCycle> IndexLifecycleFactory::make_worker_cycle() const {
  return std::make_shared<index_v2::worker::IdleWorkerCycle>();
}

std::expected<void, QuarnDbError> IndexLifecycleFactory::reconcile_operation_queue(const voreldb::Db& db) const {
  using Kind = encoding::v1::GlobalIndexV2Key::Kind;
  const auto page = QUARN_TRY(index_v2::reconciliation::next_lane_page(
      db, static_cast<std::uint8_t>(Kind::OperationPointer), std::nullopt));
  if (page.rows.empty()) return {};
  return std::unexpected(QuarnDbError::index_lifecycle_unavailable(
      IndexFamily::Dynamic, IndexLifecycleUnavailableReason::CanonicalStateNotInstalled));
}

std::expected<void, QuarnDbError> IndexLifecycleFactory::hydrate_active_generations(
    std::span<const ActiveIndexHandle> handles, VectorCacheRegistry&, SimHasherRegistry&,
    std::optional<std::uint64_t>, std::stop_token) const {
  const bool any_vector = std::ranges::any_of(handles, [](const ActiveIndexHandle& handle) {
    return std::holds_alternative<ActiveIndexHandle::Vector>(handle.variant());
  });
  if (!any_vector) return {};
  return std::unexpected(QuarnDbError::index_lifecycle_unavailable(
      IndexFamily::Vector, IndexLifecycleUnavailableReason::CanonicalStateNotInstalled));
}

HandleEnvironment HandleEnvironment::standard() {
  return HandleEnvironment{std::make_shared<base::SystemClock>(), std::make_shared<IndexLifecycleFactory>(), nullptr};
}

// ---- Assembly ----

QuarnDBInner::~QuarnDBInner() = default;

std::vector<std::optional<std::uint64_t>> split_vector_memory_budget(std::uint64_t budget, std::size_t scope_count) {
  std::vector<std::optional<std::uint64_t>> shares;
  shares.reserve(scope_count);
  for (std::uint64_t i = 0; i < scope_count; ++i) {
    shares.push_back(search::vector::vector_memory_scope_budget(budget, scope_count, i));
  }
  return shares;
}

std::expected<QuarnDB, QuarnDbError> QuarnDB::from_storage(QuarnStorageParts parts, config::DbConfig config,
                                                           LoadedV2ScopeCatalog catalog,
                                                           voreldb::SharedDbCache block_cache,
                                                           QuarnRuntimeDependencies dependencies,
                                                           HandleEnvironment environment) {
  auto hashers =
      SimHasherRegistry::try_new(config.cache.simhash_registry_entries, config.cache.simhash_registry_bytes);
  if (!hashers) return std::unexpected(QuarnDbError::invalid_vector_configuration(hashers.error().to_string()));
  auto inner = std::make_shared<QuarnDBInner>(std::move(parts), std::move(config), std::move(environment));
  const QuarnStorageParts& storage = inner->storage;
  const HandleEnvironment& env = inner->environment;
  inner->caches.block_cache = std::move(block_cache);
  inner->caches.vector_memory.vectors = std::make_shared<VectorCacheRegistry>();
  inner->caches.vector_memory.hashers = std::move(*hashers);
  inner->scope_gates = std::make_shared<index_v2::worker::IndexScopeGates>(env.clock);
  inner->index_leases = dependencies.index_leases.coordinator();
  inner->blob_publication = dependencies.blob_publication.coordinator();
  inner->blob_gc_gate = std::make_shared<index_v2::worker::BlobGcGate>();

  const IndexDrivers drivers = env.factory->make_drivers(IndexDriverContext{
      storage.database, storage.object_store, inner->scope_gates, inner->caches.vector_memory.vectors,
      inner->caches.vector_memory.hashers, inner->index_leases, inner->blob_publication, inner->blob_gc_gate, inner->config});
  const bool leases = inner->index_leases != nullptr;
  const auto& runtime = inner->config.runtime;
  const std::vector<std::uint64_t> secondary_values(runtime.secondary_step_values.begin(),
                                                    runtime.secondary_step_values.end());
  const std::vector<std::uint64_t> background_values(runtime.vector_step_values.begin(),
                                                     runtime.vector_step_values.end());
  IndexFamilyCapabilities capabilities{
      IndexFamilyCapability{leases, runtime.withhold_secondary_operations, drivers.secondary, secondary_values},
      IndexFamilyCapability{leases, false, drivers.vector, background_values},
      TextIndexCapability{},
  };
  if (inner->blob_publication) {
    capabilities.text = TextIndexCapability{
        leases ? TextIndexCapability::Form::WithReaderLeases : TextIndexCapability::Form::WithoutReaderLeases,
        false, drivers.text, drivers.text_upload, drivers.text_blob_gc, background_values};
  }
  inner->capabilities = capabilities;
  inner->text_mutations = std::make_shared<index_v2::worker::ActiveTextMutationRegistry>();

  if (storage.writer) {
    auto supervisor = index_v2::worker::IndexWorkerSupervisor::start(
        storage.writer->db(), std::move(capabilities), inner->text_mutations, env.factory->make_worker_cycle(),
        env.clock);
    if (!supervisor) {
      return std::unexpected(QuarnDbError(voreldb::Error(supervisor.error().message, voreldb::ErrorKind::unavailable())));
    }
    inner->supervisor = std::move(*supervisor);
  }
  inner->uuid = index_v2::model::detail::random_v4_uuid();
  if (!(catalog.scope() == DataScope::legacy_unscoped())) base::program_fault("loaded catalog scope must match its map key");
  QuarnRuntimeState state;
  state.replace_catalog(DataScope::legacy_unscoped(), std::move(catalog));
  inner->runtime_state = std::make_shared<SharedRuntimeState>(std::move(state));
  return QuarnDB(std::move(inner));
}

bool QuarnDB::has_worker() const {
  const std::lock_guard lock(inner_->supervisor_mutex);
  return inner_->supervisor != nullptr;
}

bool QuarnDB::has_refresh_task() const {
  const std::lock_guard lock(inner_->caches.vector_memory.refresh_mutex);
  return inner_->caches.vector_memory.refresh_task != nullptr;
}

}  // namespace quarn::db
