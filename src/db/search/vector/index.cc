#include "db/search/vector/index.h"

#include <fmt/format.h>

#include "db/search/vector/metadata.h"

namespace quarn::db::search::vector::detail {

QuarnDbError dimension_changed(const VectorRowKeyspace& keyspace, std::uint64_t remembered, std::uint64_t given) {
  return QuarnDbError::storage_invariant_violated(fmt::format(
      "vector index '{}' dimension changed within one handle: {} -> {}", keyspace.index_name(), remembered, given));
}

QuarnDbError simhash_dimension_disagrees(std::uint64_t identity, std::uint64_t given) {
  return QuarnDbError::storage_invariant_violated(
      fmt::format("descriptor SimHash dimension {} disagrees with metadata dimension {}", identity, given));
}

QuarnDbError zero_dimension() { return VectorConfigError(VectorDimensionError::zero()).to_db_error(); }

}  // namespace quarn::db::search::vector::detail
