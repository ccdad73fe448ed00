// Checks that keep every cursor and artifact key of an operation's progress
// inside the operation's data scope. The answers are only valid or invalid:
// a key that does not parse is invalid, never an error or a fault.
//
// Pure functions; safe to call from any thread.
#pragma once

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/index_v2/operation/progress.h"

namespace quarn::db::index_v2::operation {

// A key longer than 16 bytes whose first 17 bytes are 0xFE must parse as a
// global index key; any other key must carry `scope`'s tenant prefix (none
// for the unscoped space) followed by a data key.
bool complete_cursor_is_valid(const encoding::v1::DataScope& scope, base::ByteView key);

// `progress.cursors_are_valid` with complete_cursor_is_valid as the check.
bool operation_cursors_are_valid(const encoding::v1::DataScope& scope,
                                 const IndexOperationProgress& progress);

// Whether the cursor of a manifest-validation Pages lane that holds a
// partition is the key of that partition's last validated page: a manifest
// page key of `scope` with the partition's fingerprint and a page p below
// 4,294,967,295 with p + 1 equal to the next page. A lane without a cursor
// or without a partition fails.
bool pages_lane_cursor_fits_partition(const encoding::v1::DataScope& scope,
                                      const TextManifestPageValidationProgress::Pages& lane);

}  // namespace quarn::db::index_v2::operation
