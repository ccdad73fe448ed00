// Identifiers of dynamic indexes, handed out inside the caller's storage
// transaction: random operation ids checked against both of an operation's
// rows, and logical index ids and vector physical index ids from their
// watermarks. Nothing becomes durable until the caller commits; two
// transactions drawing from one watermark conflict at commit.
//
// Thread-safety: no state of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "base/try.h"
#include "base/uuid.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/work/partition.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::repository {

inline constexpr std::size_t kOperationIdAttempts = 16;

// Draws a candidate operation id; tests pass a seeded generator.
using UuidDraw = std::function<base::Uuid()>;

// A version-4 id whose scoped operation row and global pointer are both
// absent, within 16 draws; "Identifier allocation failed for index
// operation ID after 16 attempts" otherwise. Writes nothing.
std::expected<model::IndexOperationId, QuarnDbError> allocate_operation_id(const voreldb::DbTransaction& transaction,
                                                                          const encoding::v1::DataScope& scope,
                                                                          const UuidDraw& draw = {});

// The logical watermark's value, leaving the watermark one higher.
std::expected<model::IndexId, QuarnDbError> allocate_index_id(const voreldb::DbTransaction& transaction);
// What the next vector physical allocation returns; writes nothing.
std::expected<model::VectorPhysicalIndexId, QuarnDbError> peek_vector_physical_id(
    const voreldb::DbTransaction& transaction);
// The vector physical watermark's value, leaving the watermark one higher.
std::expected<model::VectorPhysicalIndexId, QuarnDbError> allocate_vector_physical_id(
    const voreldb::DbTransaction& transaction);

// The physical index of one tenant partition of a partitioned vector
// generation; nothing when the partition has none yet. `layout` is the
// generation's physical index id, present only for an unpartitioned
// generation, for which asking is catalog corruption. `view` is a
// transaction or a request read view.
template <class View>
std::expected<std::optional<model::VectorPhysicalIndexId>, QuarnDbError> load_vector_partition_mapping(
    const View& view, const encoding::v1::DataScope& scope, model::IndexId index, model::IndexGenerationId generation,
    const work::VectorTenantPartition& partition, const std::optional<model::VectorPhysicalIndexId>& layout);

// The partition's physical index, allocated from the vector physical
// watermark and recorded on first use; a later call in the same or a later
// transaction returns the recorded id.
std::expected<model::VectorPhysicalIndexId, QuarnDbError> stage_vector_partition_mapping(
    const voreldb::DbTransaction& transaction, const encoding::v1::DataScope& scope, model::IndexId index,
    model::IndexGenerationId generation, const work::VectorTenantPartition& partition,
    const std::optional<model::VectorPhysicalIndexId>& layout);

namespace detail {
base::Bytes vector_partition_mapping_key(const encoding::v1::DataScope& scope, model::IndexId index,
                                         model::IndexGenerationId generation,
                                         const work::VectorTenantPartition& partition);
// The physical index a stored mapping row names, after checking it is one
// for this index, generation and partition.
std::expected<model::VectorPhysicalIndexId, QuarnDbError> decode_vector_partition_mapping(
    base::ByteView value, model::IndexId index, model::IndexGenerationId generation,
    const work::VectorTenantPartition& partition);
}  // namespace detail

template <class View>
std::expected<std::optional<model::VectorPhysicalIndexId>, QuarnDbError> load_vector_partition_mapping(
    const View& view, const encoding::v1::DataScope& scope, model::IndexId index, model::IndexGenerationId generation,
    const work::VectorTenantPartition& partition, const std::optional<model::VectorPhysicalIndexId>& layout) {
  if (layout) {
    return std::unexpected(QuarnDbError::index_catalog_corruption(
        "vector partition mapping requested for an unpartitioned generation"));
  }
  const base::Bytes key = detail::vector_partition_mapping_key(scope, index, generation, partition);
  const auto value = QUARN_TRY(view.get(key.view()));
  if (!value) return std::nullopt;
  const auto id = QUARN_TRY(detail::decode_vector_partition_mapping(value->view(), index, generation, partition));
  return id;
}

}  // namespace quarn::db::index_v2::repository
