#include "db/index_v2/catalog/scope_catalog.h"

#include <string>

namespace quarn::db::index_v2::catalog {

std::expected<void, QuarnDbError> LoadedV2ScopeCatalog::insert_active(const model::IndexRecordV2& record) {
  auto handle = ActiveIndexHandle::try_from_record(scope_, record);
  if (!handle) return {};
  // The duplicate check comes first, so a refused record registers nothing.
  if (handles_.contains(record.identity())) {
    return std::unexpected(QuarnDbError::index_catalog_corruption("duplicate canonical V2 index identity in one scope"));
  }
  auto registered = runtime_catalog_.try_insert_dynamic_index(record.definition());
  if (!registered) {
    return std::unexpected(QuarnDbError::index_catalog_corruption(
        "stored index definition fails runtime validation: " + registered.error()));
  }
  handles_.emplace(record.identity(), std::move(*handle));
  return {};
}

}  // namespace quarn::db::index_v2::catalog
