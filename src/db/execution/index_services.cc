#include "db/execution/index_services.h"

#include <utility>

#include "base/try.h"
#include "db/execution/execution_host.h"
#include "db/execution/mutation_catalogs.h"
#include "db/index_v2/repository/record_reads.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;

// Whether any index record lies under the scope's prefix.
template <class View>
std::expected<bool, QuarnDbError> has_index_record(const View& view, const DataScope& scope) {
  const base::Bytes prefix = index_v2::repository::index_record_prefix(scope);
  auto rows = view.scan_prefix(prefix.view());
  if (!rows) return std::unexpected(QuarnDbError(std::move(rows).error()));
  auto first = rows->next();
  if (!first) return std::unexpected(QuarnDbError(std::move(first).error()));
  return first->has_value();
}

}  // namespace

QuarnDbError dynamic_index_state_not_installed() {
  return QuarnDbError::index_lifecycle_unavailable(IndexFamily::Dynamic,
                                                   IndexLifecycleUnavailableReason::CanonicalStateNotInstalled);
}

void VectorCacheWriteSet::mark_dirty(const std::string& identity, const VectorCacheDirtyRows& rows) {
  std::lock_guard lock(mutex_);
  VectorCacheDirtyRows& dirty = dirty_[identity];
  dirty.nodes.insert(rows.nodes.begin(), rows.nodes.end());
  dirty.upper_layer_neighbours.insert(rows.upper_layer_neighbours.begin(), rows.upper_layer_neighbours.end());
}

std::vector<VectorCacheWriteSet::Entry> VectorCacheWriteSet::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  out.reserve(dirty_.size());
  for (const auto& [identity, rows] : dirty_) out.push_back(Entry{identity, rows});
  return out;
}

// ---- Default services ----

std::expected<void, QuarnDbError> DefaultIndexServices::refresh_runtime_catalog(const ExecutionHost& host,
                                                                                const DataScope& scope) {
  auto permit = host.index_scope_gates().catalog_refresh_permit(scope);
  if (!permit) return std::unexpected(QuarnDbError::storage_invariant_violated("catalog refresh was stopped"));
  bool found = false;
  if (auto db = host.writer_db()) {
    auto snapshot = (*db)->snapshot();
    if (!snapshot) return std::unexpected(QuarnDbError(std::move(snapshot).error()));
    found = QUARN_TRY(has_index_record(**snapshot, scope));
  } else {
    found = QUARN_TRY(has_index_record(*host.reader_db(), scope));
  }
  // Writing without the upkeep of an index nobody can see would corrupt it.
  if (found) return std::unexpected(dynamic_index_state_not_installed());
  return {};
}

std::vector<index_v2::catalog::ActiveIndexHandle> DefaultIndexServices::active_index_handles_loaded(
    const DataScope&) {
  return {};
}

config::RuntimeIndexCatalog DefaultIndexServices::configured_index_catalog_loaded(const DataScope&) { return {}; }

std::expected<void, QuarnDbError> DefaultIndexServices::revalidate_active_handle(
    const voreldb::DbTransaction& view, const index_v2::catalog::ActiveIndexHandle& handle) {
  return index_v2::repository::revalidate_active_handle(view, handle);
}

std::expected<void, QuarnDbError> DefaultIndexServices::revalidate_active_handle_in_view(
    const StableRequestReadView& view, const index_v2::catalog::ActiveIndexHandle& handle) {
  return index_v2::repository::revalidate_active_handle(view, handle);
}

std::expected<void, QuarnDbError> DefaultIndexServices::revalidate_active_handle_row(
    const voreldb::Db& store, const index_v2::catalog::ActiveIndexHandle& handle) {
  return index_v2::repository::revalidate_active_handle(store, handle);
}

std::expected<VectorMutationSet, QuarnDbError> DefaultIndexServices::load_vector_mutation_set(
    const voreldb::DbTransaction& tx, const DataScope& scope) {
  return execution::load_vector_mutation_set(tx, scope);
}

std::expected<SecondaryMutationSet, QuarnDbError> DefaultIndexServices::load_secondary_mutation_set(
    const voreldb::DbTransaction& tx, const DataScope& scope) {
  return execution::load_secondary_mutation_set(tx, scope);
}

std::expected<TextMutationSet, QuarnDbError> DefaultIndexServices::load_text_mutation_set(
    const voreldb::DbTransaction& tx, const DataScope& scope) {
  return execution::load_text_mutation_set(tx, scope);
}

std::optional<ActiveTextMutationRuntime> DefaultIndexServices::active_text_mutation_runtime() { return std::nullopt; }

std::shared_ptr<const void> DefaultIndexServices::simhash_registry() { return nullptr; }

std::unique_ptr<VectorCachePendingCommit> DefaultIndexServices::prepare_vector_cache_commit(
    const VectorCacheWriteSet::Entry&) {
  return nullptr;
}

std::expected<ActiveTextResolution, QuarnDbError> DefaultIndexServices::resolve_active_text_transaction_outbox(
    const voreldb::Db&, ActiveTextTransactionOutbox, const std::expected<void, QuarnDbError>&) {
  return std::unexpected(dynamic_index_state_not_installed());
}

std::expected<std::optional<TextIndexManifest>, QuarnDbError> DefaultIndexServices::load_manifest_scoped(
    const voreldb::Db&, const DataScope&, const std::string&) {
  return std::nullopt;
}

std::expected<void, QuarnDbError> DefaultIndexServices::compact_manifest_merge_only_scoped(
    const voreldb::Db&, const DataScope&, const std::string&, const TextIndexManifest&) {
  return std::unexpected(dynamic_index_state_not_installed());
}

std::shared_ptr<index_v2::worker::IndexLeaseCoordinator> DefaultIndexServices::lease_coordinator() {
  return nullptr;
}

std::array<std::uint8_t, 16> DefaultIndexServices::lease_credentials() { return {}; }

std::expected<ExecutionValue, QuarnDbError> DefaultIndexServices::execute_index_ddl(ExecutionContext&,
                                                                                   const planner::IndexDdlPlan&,
                                                                                   ExecutionValue) {
  return std::unexpected(dynamic_index_state_not_installed());
}

}  // namespace quarn::db::execution
