// The read view of one read request: the one state of the store that every
// read of the request sees, from its first step to its last.
//
// On the writer the view is a storage snapshot, which hides every later
// commit. On a read-only handle it reads through the reader's current state
// and pins the reader's status when taken; `validate` at the end of the
// request fails when the status moved (a newer manifest, durable sequence
// number, memtable segments or close reason), so the caller retries. It implements the storage engine's read contract, so readers
// written over `DbReadOps` run unchanged over this view or over the open
// write transaction. Options pass through unchanged; keys and ranges arrive
// fully encoded (tenant prefix included) and results come back in the
// engine's key order.
//
// Copies share the underlying snapshot or reader; the snapshot is released
// with the last copy.
//
// Thread-safety: immutable; reads through one view may run concurrently.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "voreldb/bytes_range.h"
#include "voreldb/db_reader/db_reader.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::execution {

class StableRequestReadView final : public voreldb::DbReadOps<StableRequestReadView> {
 public:
  using Bound = voreldb::BytesRange::Bound;

  // The form taken on the writer handle.
  struct Snapshot {
    std::shared_ptr<const voreldb::DbSnapshot> snapshot;
  };

  // The form taken on a read-only handle.
  struct PinnedReader {
    std::shared_ptr<const voreldb::DbReader> reader;
    // The reader's status when the view was taken; never consulted by reads.
    voreldb::DbStatus pinned_status;
  };

  // REQUIRES: `snapshot` is set.
  static StableRequestReadView snapshot(std::shared_ptr<const voreldb::DbSnapshot> snapshot);
  // Pins the reader's current status. REQUIRES: `reader` is set.
  static StableRequestReadView acquire_on_reader(std::shared_ptr<const voreldb::DbReader> reader);

  // Checks that the writer's store is open ("Storage error: {}" otherwise)
  // and pins a snapshot at its last committed write.
  static std::expected<StableRequestReadView, QuarnDbError> acquire_on_writer(const voreldb::Db& db);

  std::expected<std::optional<base::Bytes>, voreldb::Error> get_with_options(
      base::ByteView key, const voreldb::ReadOptions& options) const;
  // start included, end excluded.
  std::expected<voreldb::DbIterator, voreldb::Error> scan_with_options(const voreldb::BytesRange& range,
                                                                       const voreldb::ScanOptions& options) const;
  std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error> multi_get_with_options(
      std::span<const base::Bytes> keys, const voreldb::ReadOptions& options) const;
  std::expected<voreldb::DbIterator, voreldb::Error> scan_prefix_with_options(
      base::ByteView prefix, const Bound& start, const Bound& end, const voreldb::ScanOptions& options) const;

  // Success when the state the view reads is still the state it pinned; a
  // snapshot never moves. Otherwise "Request read view changed during
  // execution; retry the request".
  std::expected<void, QuarnDbError> validate() const;

 private:
  explicit StableRequestReadView(std::variant<Snapshot, PinnedReader> form) : form_(std::move(form)) {}

  std::variant<Snapshot, PinnedReader> form_;
};

}  // namespace quarn::db::execution
