// Follows the global pointer of a pending text upload to the scoped intent
// it names, inside the caller's transaction, and checks that the two rows
// agree. Reads only.
//
// Thread-safety: no state of its own.
#pragma once

#include <expected>
#include <optional>

#include "db/error.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/work/upload_intent.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::repository {

// The intent the upload pointer of `intent_id` names; nothing when there is
// no pointer row.
std::expected<std::optional<work::TextUploadIntentValue>, QuarnDbError> load_upload_from_pointer(
    const voreldb::DbTransaction& transaction, const model::TextUploadIntentId& intent_id);

}  // namespace quarn::db::index_v2::repository
