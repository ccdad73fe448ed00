// A read-only view of the writer's store pinned at one sequence number.
//
// A snapshot registers with the `SnapshotManager` when it is taken and
// unregisters when its last shared handle is released, so flushes keep the
// row versions it can see. Reads copy the current state view and bound it by
// the pinned sequence number, so they answer the same after flushes. After
// the database closed, reads fail with the closed error; releasing the
// snapshot still unregisters it.
//
// Thread-safety: immutable; reads through one snapshot may run concurrently.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/uuid.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/txn/pinned_reads.h"

namespace voreldb {

class DbSnapshot final : public PinnedReadOps<DbSnapshot> {
 public:
  // Registers at `seq`, or at the oracle's last committed sequence number.
  // REQUIRES: `db_inner` has a snapshot manager.
  static std::shared_ptr<const DbSnapshot> create(std::shared_ptr<DbInner> db_inner,
                                                  std::optional<std::uint64_t> seq = std::nullopt);
  DbSnapshot(const DbSnapshot&) = delete;
  DbSnapshot& operator=(const DbSnapshot&) = delete;
  ~DbSnapshot();

  const quarn::base::Uuid& id() const { return snapshot_id_; }
  std::uint64_t seq() const { return seq_; }

  std::expected<std::optional<KeyValue>, Error> get_key_value_with_options(quarn::base::ByteView key,
                                                                           const ReadOptions& options) const;
  std::expected<std::vector<std::optional<KeyValue>>, Error> multi_get_key_value_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const;
  // REQUIRES: `range` holds a key and `options` passed the scan checks.
  std::expected<DbIterator, Error> scan_inner(BytesRange range, const ScanOptions& options,
                                              std::optional<quarn::base::Bytes> prefix) const;

 private:
  DbSnapshot(std::shared_ptr<DbInner> db_inner, quarn::base::Uuid snapshot_id, std::uint64_t seq)
      : db_inner_(std::move(db_inner)), snapshot_id_(snapshot_id), seq_(seq) {}

  std::shared_ptr<DbInner> db_inner_;
  const quarn::base::Uuid snapshot_id_;
  const std::uint64_t seq_;
};

}  // namespace voreldb
