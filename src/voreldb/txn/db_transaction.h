// A read-your-writes transaction with optimistic conflict detection.
//
// A transaction reads the store as of its `started_seq`, the last committed
// sequence number when it began, and sees its own buffered puts and deletes
// first: they enter its reads as rows at sequence number 2^64 - 1 with no
// times. Commit hands the buffered batch to the batch writer, which refuses
// it with "transaction conflict" when a commit made after `started_seq`
// wrote a key it writes or, under `Serializable`, a key it read or a key
// inside a range it scanned.
//
// Ownership: the code that began a transaction owns it; `commit` and
// `rollback` consume it. A committing transaction travels inside the write
// request and the batch writer destroys it after its reply. Every end of a
// transaction unregisters it from the `TransactionManager`.
//
// Lock order: the range trackers' mutex may be held while the manager's
// lock is taken, never the reverse; the write batch's lock is never held
// while the manager's lock is taken; no lock is held while the read engine
// or the write path is awaited.
//
// Thread-safety: every operation but `commit` and `rollback` is const and
// safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/uuid.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/txn/pinned_reads.h"
#include "voreldb/txn/transaction_manager.h"

namespace voreldb {

enum class IsolationMode : std::uint8_t {
  // Reads are not recorded; commit detects write-write conflicts only.
  Snapshot = 0,
  // Point reads and multi-gets record their keys, scans their ranges, and
  // commit detects read-write conflicts as well.
  Serializable = 1,
};

// The sequence number of a transaction's own rows: above every stored row.
inline constexpr std::uint64_t kOwnWriteSeq = UINT64_MAX;

class DbTransaction final : public PinnedReadOps<DbTransaction> {
 public:
  using CommitResult = std::expected<std::optional<WriteHandle>, Error>;

  // Registers a new transaction at the oracle's last committed sequence
  // number under a fresh random id.
  static std::unique_ptr<DbTransaction> create(std::shared_ptr<DbInner> db_inner,
                                               std::shared_ptr<TransactionManager> txn_manager,
                                               IsolationMode isolation);
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;
  // Unregisters the transaction (if the batch writer has not already moved
  // it to the committed queue) and trims the committed queue.
  ~DbTransaction();

  const quarn::base::Uuid& id() const { return txn_id_; }
  std::uint64_t started_seq() const { return started_seq_; }
  IsolationMode isolation() const { return isolation_; }

  // ---- Buffered writes: each replaces what the key held in the batch ----
  // Refused (kind Invalid) for an empty key, a key above 65535 bytes or a
  // value of 2^32 bytes or more.
  std::expected<void, Error> put(quarn::base::ByteView key, quarn::base::ByteView value) const;
  std::expected<void, Error> put_with_options(quarn::base::ByteView key, quarn::base::ByteView value,
                                              const PutOptions& options) const;
  // Keeps the caller's byte strings without copying.
  std::expected<void, Error> put_bytes(quarn::base::Bytes key, quarn::base::Bytes value) const;
  std::expected<void, Error> put_bytes_with_options(quarn::base::Bytes key, quarn::base::Bytes value,
                                                    const PutOptions& options) const;
  std::expected<void, Error> del(quarn::base::ByteView key) const;

  // ---- End ----
  // Writes the batch durably; no handle when there was nothing to write.
  static CommitResult commit(std::unique_ptr<DbTransaction> txn);
  static CommitResult commit_with_options(std::unique_ptr<DbTransaction> txn, const WriteOptions& options);
  // Ends the transaction without writing.
  static void rollback(std::unique_ptr<DbTransaction> txn);

  // ---- Reads ----
  std::expected<std::optional<KeyValue>, Error> get_key_value_with_options(quarn::base::ByteView key,
                                                                           const ReadOptions& options) const;
  std::expected<std::vector<std::optional<KeyValue>>, Error> multi_get_key_value_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const;
  // REQUIRES: `range` holds a key and `options` passed the scan checks.
  std::expected<DbIterator, Error> scan_inner(BytesRange range, const ScanOptions& options,
                                              std::optional<quarn::base::Bytes> prefix) const;

  // The ranges the transaction's scans recorded, in call order.
  std::vector<BytesRange> recorded_ranges() const;

 private:
  DbTransaction(std::shared_ptr<DbInner> db_inner, std::shared_ptr<TransactionManager> txn_manager,
                quarn::base::Uuid txn_id, std::uint64_t started_seq, IsolationMode isolation);

  std::expected<void, Error> buffer(WriteBatchResult result) const;
  bool serializable() const { return isolation_ == IsolationMode::Serializable; }

  std::shared_ptr<TransactionManager> txn_manager_;
  std::shared_ptr<DbInner> db_inner_;
  const quarn::base::Uuid txn_id_;
  const std::uint64_t started_seq_;
  mutable std::shared_mutex write_batch_mutex_;
  mutable WriteBatch write_batch_;  // guarded by write_batch_mutex_
  mutable std::mutex range_trackers_mutex_;
  mutable std::vector<DbIteratorRangeTracker> range_trackers_;  // guarded by range_trackers_mutex_
  const IsolationMode isolation_;
};

}  // namespace voreldb
