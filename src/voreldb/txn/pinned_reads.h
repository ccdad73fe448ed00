// Pieces shared by the reads of transactions and snapshots, which read the
// writer's state up to a pinned sequence number.
#pragma once

#include <expected>
#include <optional>

#include "base/bytes.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db/db_state.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"

namespace voreldb {

// The closed check, then a view of the current state copied under its read
// lock.
std::expected<DbStateView, Error> open_state_view(const DbInner& inner);

// The checked range of a scan; none when it holds no key, which scans
// answer with an empty iterator.
std::expected<std::optional<BytesRange>, Error> checked_scan_range(const BytesRange& range,
                                                                   const ScanOptions& options);
std::expected<std::optional<BytesRange>, Error> checked_prefix_range(quarn::base::ByteView prefix,
                                                                     const BytesRange::Bound& start,
                                                                     const BytesRange::Bound& end,
                                                                     const ScanOptions& options);

// An iterator that yields nothing.
std::expected<DbIterator, Error> empty_scan(const ScanOptions& options);

// Only the values of a batched read's answers.
std::vector<std::optional<quarn::base::Bytes>> values_of(std::vector<std::optional<KeyValue>> answers);

}  // namespace voreldb
