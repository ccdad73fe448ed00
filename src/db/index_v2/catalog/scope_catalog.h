// The active dynamic indexes of one data scope, collected from its index
// records, with their definitions registered in the scope's runtime catalog.
//
// A scope catalog is built in one pass (the constructor, then
// `insert_active` for every record of the scope) and only read afterwards;
// a reload builds a whole new one. A failed insert leaves both catalogs and
// the handles as they were, and the caller discards the catalog.
//
// Thread-safety: thread-compatible; built by one thread and then only read.
#pragma once

#include <expected>
#include <ranges>
#include <unordered_map>

#include "db/config/runtime_index_catalog.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/record.h"

namespace quarn::db::index_v2::catalog {

class LoadedV2ScopeCatalog {
 public:
  // A catalog without handles: `configured` is kept as the configured
  // catalog and is where the runtime catalog starts.
  LoadedV2ScopeCatalog(encoding::v1::DataScope scope, config::RuntimeIndexCatalog configured)
      : scope_(scope), configured_catalog_(configured), runtime_catalog_(std::move(configured)) {}

  // Adds the handle of an active record and registers its definition; a
  // record in any other state changes nothing. Fails with catalog corruption
  // on a second active record of one identity, and on a stored definition
  // that the runtime rules refuse (only a damaged row holds one); either way
  // nothing changes.
  std::expected<void, QuarnDbError> insert_active(const model::IndexRecordV2& record);

  // Every handle once, in no particular order.
  auto active_handles() const { return handles_ | std::views::values; }
  std::size_t handle_count() const { return handles_.size(); }

  const encoding::v1::DataScope& scope() const { return scope_; }
  // The catalog given at construction; never changed.
  const config::RuntimeIndexCatalog& configured_catalog() const { return configured_catalog_; }
  // The configured catalog plus the definition of every active handle.
  const config::RuntimeIndexCatalog& runtime_catalog() const { return runtime_catalog_; }

 private:
  encoding::v1::DataScope scope_;
  config::RuntimeIndexCatalog configured_catalog_;
  config::RuntimeIndexCatalog runtime_catalog_;
  std::unordered_map<model::IndexIdentity, ActiveIndexHandle> handles_;
};

}  // namespace quarn::db::index_v2::catalog
