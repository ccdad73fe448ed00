// The open-time check of the blob-collection rows of the text indexes: every
// run root, reachability mark and candidate member must be well formed, and
// every mark and member must still have the root of its run. A writer runs
// it before it loads its catalog and starts its index worker. Reads only;
// the first failure ends it.
//
// Lanes are the global rows of one kind, read in pages of at most 64 rows,
// each page a fresh prefix scan strictly after the previous page's last key.
//
// Thread-safety: no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/work/values.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db::index_v2::reconciliation {

inline constexpr std::size_t kLanePageRows = 64;

struct LanePage {
  // Whole storage keys and their values, in key order.
  std::vector<std::pair<base::Bytes, base::Bytes>> rows;
  // The last row's key without its 18-byte typed prefix; absent without rows.
  std::optional<base::Bytes> cursor;
  // Fewer than 64 rows came back.
  bool exhausted = true;
};

// One page of the global lane of `kind`, starting strictly after `cursor`.
std::expected<LanePage, QuarnDbError> next_lane_page(const voreldb::Db& db, std::uint8_t kind,
                                                     const std::optional<base::Bytes>& cursor);
// The run root a run-root row holds.
std::expected<work::BlobGcRunRootValue, QuarnDbError> decode_root(base::ByteView value);
// The root row of `run` exists and names that run.
std::expected<void, QuarnDbError> require_root(const voreldb::Db& db, const model::BlobGcRunId& run);
// Checks the run-root, reachability-mark and candidate-member lanes, in
// that order.
std::expected<void, QuarnDbError> reconcile_blob_gc(const voreldb::Db& db);

}  // namespace quarn::db::index_v2::reconciliation
