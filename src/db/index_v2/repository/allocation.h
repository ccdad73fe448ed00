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

#include "base/uuid.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/model/ids.h"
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

}  // namespace quarn::db::index_v2::repository
