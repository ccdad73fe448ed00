// The link between a canonical index record and the operation it retains:
// the keys of an operation's scoped record and global pointer, the check
// that record, operation and pointer agree, the read that follows a record
// to its operation, and the comparison of a requested definition with the
// recorded one.
//
// Nothing here writes; reads go through the caller's transaction, so rows it
// wrote itself are seen.
//
// Thread-safety: no state of its own.
#pragma once

#include <expected>
#include <optional>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/error.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"
#include "db/index_v2/operation/record.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::lifecycle {

using OperationPointer = encoding::v1::values::index_v2::IndexV2MetadataValue::OperationPointer;

// The scoped Operation key of `operation_id` in `scope`.
base::Bytes scoped_operation_key(const encoding::v1::DataScope& scope, const model::IndexOperationId& operation_id);
// The global OperationPointer key of `operation_id`.
base::Bytes global_operation_key(const model::IndexOperationId& operation_id);

// Nothing when the record, the operation it retains and the operation's
// pointer (or its absence) agree; otherwise catalog corruption with the
// first failing check: cursors inside the operation's own keys, identity
// and revisions, lifecycle state against the operation, then the pointer.
std::expected<void, QuarnDbError> validate_link(const encoding::v1::DataScope& scope,
                                                const model::IndexRecordV2& record,
                                                const operation::IndexOperationRecord& operation,
                                                const std::optional<OperationPointer>& pointer);

// The operation `record` retains, read with its pointer in `transaction`
// and checked with validate_link.
std::expected<operation::IndexOperationRecord, QuarnDbError> linked_operation(
    const voreldb::DbTransaction& transaction, const encoding::v1::DataScope& scope,
    const model::IndexRecordV2& record);

// Nothing when the definitions are equal; otherwise the definition conflict
// with the recorded definition, the requested one and their differences.
std::expected<void, QuarnDbError> classify_existing_definition(
    const model::IndexRecordV2& record, const model::ValidatedDynamicIndexDefinition& requested);

}  // namespace quarn::db::index_v2::lifecycle
