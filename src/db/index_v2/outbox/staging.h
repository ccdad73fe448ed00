// The write side of the outbox: staging a new operation together with the
// canonical record that retains it and its pointer, and blocking a text
// build whose uploaded blob did not match.
//
// Both stage into a transaction the caller owns and commits. They check
// everything they can before the first write; on an error the caller drops
// its transaction, so nothing partial is ever committed.
//
// Thread-safety: no state of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"
#include "db/index_v2/operation/record.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::outbox {

// Stages `index` (building or dropping, retaining `operation`), the fresh
// `operation` and its pointer at revision 1. `expected_revision` is the
// revision of the stored canonical record the statement replaces, absent for
// a new index; the replaced record's terminal operation is deleted.
std::expected<void, QuarnDbError> stage_operation(const encoding::v1::DataScope& scope,
                                                  const voreldb::DbTransaction& transaction,
                                                  const model::IndexRecordV2& index,
                                                  const operation::IndexOperationRecord& operation,
                                                  std::optional<std::uint64_t> expected_revision);

// Stages the next revision of the text build `operation`, blocked for the
// blob mismatch of `upload_intent_id`, and deletes its pointer. Returns the
// blocked record.
std::expected<operation::IndexOperationRecord, QuarnDbError> stage_blob_mismatch_block(
    const voreldb::DbTransaction& transaction, const encoding::v1::DataScope& scope,
    const model::IndexRecordV2& index, const operation::IndexOperationRecord& operation,
    const model::TextUploadIntentId& upload_intent_id);

}  // namespace quarn::db::index_v2::outbox
