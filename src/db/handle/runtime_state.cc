#include "db/handle/runtime_state.h"

#include <optional>
#include <utility>

#include "base/program_fault.h"
#include "base/try.h"
#include "db/execution/read_view.h"
#include "db/index_v2/repository/record_reads.h"

namespace quarn::db {

namespace {

const LoadedV2ScopeCatalog& loaded_or_stop(const QuarnRuntimeState& state, const DataScope& scope,
                                           std::string_view message) {
  const LoadedV2ScopeCatalog* loaded = state.find(scope);
  if (loaded == nullptr) base::program_fault(message);
  return *loaded;
}

constexpr std::string_view kNotLoadedForRuntime = "scoped catalog must be loaded before runtime access";
constexpr std::string_view kNotLoadedForMaintenance = "scoped catalog must be loaded before configured maintenance";

}  // namespace

QuarnStorage QuarnStorage::reader(std::shared_ptr<voreldb::DbReader> reader,
                                  std::shared_ptr<base::FailPointRegistry> failpoints) {
  if (!reader) base::program_fault("storage needs a reader");
  return QuarnStorage(std::move(reader), std::move(failpoints));
}

bool scope_less(const DataScope& a, const DataScope& b) {
  // An absent tenant id (the unscoped space) orders first.
  return a.tenant_id() < b.tenant_id();
}

std::vector<DataScope> QuarnRuntimeState::loaded_scopes() const {
  std::vector<DataScope> scopes;
  scopes.reserve(scopes_.size());
  for (const auto& [scope, loaded] : scopes_) scopes.push_back(scope);
  return scopes;  // the map keeps scope order
}

planner::catalog::IndexCatalogSnapshot QuarnRuntimeState::planner_snapshot(const DataScope& scope) const {
  return loaded_or_stop(*this, scope, kNotLoadedForRuntime).runtime_catalog().planner_snapshot();
}

config::RuntimeIndexCatalog QuarnRuntimeState::configured_catalog_for_load(const DataScope& scope) const {
  const LoadedV2ScopeCatalog* loaded = find(scope);
  return loaded == nullptr ? config::RuntimeIndexCatalog() : loaded->configured_catalog();
}

void QuarnRuntimeState::replace_catalog(const DataScope& scope, LoadedV2ScopeCatalog loaded) {
  if (!(loaded.scope() == scope)) base::program_fault("loaded catalog scope must match its map key");
  scopes_.insert_or_assign(scope, std::make_unique<const LoadedV2ScopeCatalog>(std::move(loaded)));
}

const LoadedV2ScopeCatalog* QuarnRuntimeState::find(const DataScope& scope) const {
  const auto found = scopes_.find(scope);
  return found == scopes_.end() ? nullptr : found->second.get();
}

std::vector<ActiveIndexHandle> active_index_handles_loaded(const SharedRuntimeState& state, const DataScope& scope) {
  return state.read([&](const QuarnRuntimeState& s) {
    std::vector<ActiveIndexHandle> handles;
    if (const LoadedV2ScopeCatalog* loaded = s.find(scope)) {
      handles.reserve(loaded->handle_count());
      for (const ActiveIndexHandle& handle : loaded->active_handles()) handles.push_back(handle);
    }
    return handles;
  });
}

config::RuntimeIndexCatalog runtime_config_snapshot_loaded(const SharedRuntimeState& state, const DataScope& scope) {
  return state.read([&](const QuarnRuntimeState& s) {
    return loaded_or_stop(s, scope, kNotLoadedForRuntime).runtime_catalog();
  });
}

config::RuntimeIndexCatalog configured_index_catalog_loaded(const SharedRuntimeState& state,
                                                            const DataScope& scope) {
  return state.read([&](const QuarnRuntimeState& s) {
    return loaded_or_stop(s, scope, kNotLoadedForMaintenance).configured_catalog();
  });
}

std::expected<LoadedV2ScopeCatalog, QuarnDbError> load_runtime_catalog(const QuarnStorage& storage,
                                                                       const DataScope& scope,
                                                                       config::RuntimeIndexCatalog configured) {
  // The writer reads a snapshot of an open store; a reader reads its current
  // state with its status pinned, and the status must not move meanwhile.
  std::optional<execution::StableRequestReadView> view;
  if (const voreldb::Db* db = storage.writer_db()) {
    view = QUARN_TRY(execution::StableRequestReadView::acquire_on_writer(*db));
  } else {
    view = execution::StableRequestReadView::acquire_on_reader(*storage.reader_db());
  }
  auto loaded = QUARN_TRY(index_v2::repository::load_scope_catalog(*view, scope, std::move(configured)));
  if (storage.failpoints()) {
    if (auto point = storage.failpoints()->eval(kRefreshAfterLoadFailPoint); !point) {
      return std::unexpected(QuarnDbError::storage_invariant_violated(std::move(point.error().message)));
    }
  }
  QUARN_TRY(view->validate());
  return loaded;
}

std::expected<void, QuarnDbError> refresh_runtime_catalog(const QuarnStorage& storage,
                                                          index_v2::worker::IndexScopeGates& gates,
                                                          SharedRuntimeState& state, const DataScope& scope) {
  // Released on every way out with the permit.
  auto permit = gates.catalog_refresh_permit(scope);
  if (!permit) base::program_fault("a catalog refresh wait without a stop token ended unserved");
  config::RuntimeIndexCatalog configured =
      state.read([&](const QuarnRuntimeState& s) { return s.configured_catalog_for_load(scope); });
  auto loaded = QUARN_TRY(load_runtime_catalog(storage, scope, std::move(configured)));
  state.write([&](QuarnRuntimeState& s) { s.replace_catalog(scope, std::move(loaded)); });
  return {};
}

}  // namespace quarn::db
