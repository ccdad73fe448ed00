// The handle's runtime state: one index catalog per loaded data scope, behind
// one read-write lock, and the refresh that reloads a scope's catalog from
// the index records in storage and installs it whole.
//
// A scope enters the state when it is first loaded and is never removed; a
// later load replaces its catalog. Its configured catalog is carried from
// load to load; the runtime catalog and the active handles are rebuilt from
// storage every time, so an index created, activated or dropped elsewhere
// shows at the next refresh.
//
// Thread-safety: `QuarnRuntimeState` is thread-compatible; `SharedRuntimeState`
// is safe for concurrent access. Its lock is held only for in-memory work,
// never across storage reads or while taking a scope's refresh gate.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <map>
#include <variant>
#include <vector>

#include "base/failpoint.h"
#include "db/config/runtime_index_catalog.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/catalog/scope_catalog.h"
#include "db/index_v2/worker/scope_gates.h"
#include "planner/catalog/catalog.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db_reader/db_reader.h"

namespace quarn::db {

using encoding::v1::DataScope;
using index_v2::catalog::ActiveIndexHandle;
using index_v2::catalog::LoadedV2ScopeCatalog;

// Evaluated by a load between its scan and the second reading of a reader's
// status; tests pause there to move the reader.
inline constexpr std::string_view kRefreshAfterLoadFailPoint = "runtime_catalog_refresh_after_load";

// The storage engine instance of a handle: the writer's `Db` or a read-only
// `DbReader`. Copies share the instance.
class QuarnStorage {
 public:
  static QuarnStorage writer(voreldb::Db db, std::shared_ptr<base::FailPointRegistry> failpoints = nullptr) {
    return QuarnStorage(std::move(db), std::move(failpoints));
  }
  // REQUIRES: `reader` is set.
  static QuarnStorage reader(std::shared_ptr<voreldb::DbReader> reader,
                             std::shared_ptr<base::FailPointRegistry> failpoints = nullptr);

  // Null on a reader, respectively a writer.
  const voreldb::Db* writer_db() const { return std::get_if<voreldb::Db>(&instance_); }
  const std::shared_ptr<voreldb::DbReader>* reader_db() const {
    return std::get_if<std::shared_ptr<voreldb::DbReader>>(&instance_);
  }
  // The registry of the handle's test failpoints; may be null.
  const std::shared_ptr<base::FailPointRegistry>& failpoints() const { return failpoints_; }

 private:
  using Instance = std::variant<voreldb::Db, std::shared_ptr<voreldb::DbReader>>;
  QuarnStorage(Instance instance, std::shared_ptr<base::FailPointRegistry> failpoints)
      : instance_(std::move(instance)), failpoints_(std::move(failpoints)) {}

  Instance instance_;
  std::shared_ptr<base::FailPointRegistry> failpoints_;
};

// Orders scopes: the unscoped space first, then tenants by ascending id as
// an unsigned 128-bit number.
bool scope_less(const DataScope& a, const DataScope& b);

class QuarnRuntimeState {
 public:
  // REQUIRES (every operation): the owner's lock held, in read mode for the
  // const operations and in write mode for `replace_catalog`.

  // Every loaded scope, in scope order.
  std::vector<DataScope> loaded_scopes() const;
  // The planner snapshot of the scope's runtime catalog. Stops the process
  // when the scope is not loaded.
  planner::catalog::IndexCatalogSnapshot planner_snapshot(const DataScope& scope) const;
  // A copy of the scope's configured catalog; empty when it is not loaded.
  config::RuntimeIndexCatalog configured_catalog_for_load(const DataScope& scope) const;
  // Installs `loaded` under `scope`, dropping any earlier catalog. Stops the
  // process when the catalog was loaded for another scope.
  void replace_catalog(const DataScope& scope, LoadedV2ScopeCatalog loaded);

  // The scope's catalog, or null when it is not loaded.
  const LoadedV2ScopeCatalog* find(const DataScope& scope) const;

 private:
  struct ScopeLess {
    bool operator()(const DataScope& a, const DataScope& b) const { return scope_less(a, b); }
  };
  // Ordered, so tenant ids chosen from outside cannot crowd a hash bucket.
  std::map<DataScope, std::unique_ptr<const LoadedV2ScopeCatalog>, ScopeLess> scopes_;
};

// The runtime state behind the handle's lock.
class SharedRuntimeState {
 public:
  SharedRuntimeState() = default;
  explicit SharedRuntimeState(QuarnRuntimeState state) : state_(std::move(state)) {}
  SharedRuntimeState(const SharedRuntimeState&) = delete;
  SharedRuntimeState& operator=(const SharedRuntimeState&) = delete;

  // Runs `work` on the state with the lock held in read mode.
  template <class Work>
  auto read(Work&& work) const {
    const std::shared_lock lock(lock_);
    return std::invoke(std::forward<Work>(work), state_);
  }
  // Runs `work` on the state with the lock held in write mode.
  template <class Work>
  auto write(Work&& work) {
    const std::unique_lock lock(lock_);
    return std::invoke(std::forward<Work>(work), state_);
  }

 private:
  mutable std::shared_mutex lock_;
  QuarnRuntimeState state_;
};

// Copies of the scope's active handles, in no particular order; empty when
// the scope is not loaded (nothing is loaded then).
std::vector<ActiveIndexHandle> active_index_handles_loaded(const SharedRuntimeState& state, const DataScope& scope);
// A copy of the scope's runtime catalog. Stops the process when the scope is
// not loaded.
config::RuntimeIndexCatalog runtime_config_snapshot_loaded(const SharedRuntimeState& state, const DataScope& scope);
// A copy of the scope's configured catalog. Stops the process when the scope
// is not loaded.
config::RuntimeIndexCatalog configured_index_catalog_loaded(const SharedRuntimeState& state,
                                                            const DataScope& scope);

// Loads the scope's catalog from `storage`, starting from `configured`. On
// the writer from a snapshot of an open store; on a reader between two
// readings of its status, failing with RequestReadViewChanged when they
// differ.
std::expected<LoadedV2ScopeCatalog, QuarnDbError> load_runtime_catalog(const QuarnStorage& storage,
                                                                       const DataScope& scope,
                                                                       config::RuntimeIndexCatalog configured);

// Reloads the scope's catalog from storage and installs it whole, holding
// the scope's catalog-refresh gate throughout: refreshes of one scope run one
// after the other, of different scopes side by side. The configured catalog
// is carried over from the installed one (empty for a scope never loaded).
// A failure installs nothing, so readers keep the previous catalog.
std::expected<void, QuarnDbError> refresh_runtime_catalog(const QuarnStorage& storage,
                                                          index_v2::worker::IndexScopeGates& gates,
                                                          SharedRuntimeState& state, const DataScope& scope);

}  // namespace quarn::db
