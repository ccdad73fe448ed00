// The registry behind optimistic transactions: the transactions that are
// open, and the commits recent enough that an open transaction began before
// them. It answers whether a transaction conflicts with a commit made since
// it began, and the lowest sequence number an open transaction reads at.
//
// A committed entry keeps only its write keys and sequence numbers; the
// queue of commits is emptied whenever no transaction is open, and trimmed
// below the oldest open start whenever a transaction ends.
//
// Thread-safety: safe for concurrent access. All state sits behind one
// read-write lock, held only for one short operation and never with another
// lock taken inside it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/uuid.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/bytes_range.h"
#include "voreldb/rand.h"
#include "voreldb/txn/oracle.h"

namespace voreldb {

struct TransactionState {
  std::optional<std::uint64_t> committed_seq;  // set once recorded as committed
  std::vector<BytesRange> read_ranges;
  KeySet write_keys;
  KeySet read_keys;
  std::uint64_t started_seq = 0;
};

struct UuidHash {
  std::size_t operator()(const quarn::base::Uuid& id) const noexcept;
};

class TransactionManager {
 public:
  TransactionManager(std::shared_ptr<DbOracle> db_oracle, std::shared_ptr<const DbRand> db_rand);

  // Registers a transaction that starts at the oracle's last committed
  // sequence number, read in the same exclusive section; returns that
  // number. An id that is already open is refused (none) and its entry kept:
  // replacing it would drop that transaction's conflict tracking.
  std::optional<std::uint64_t> register_transaction(const quarn::base::Uuid& txn_id);
  // Removes the transaction if it is still open and trims the committed
  // queue below the oldest open start.
  void unregister_transaction(const quarn::base::Uuid& txn_id);

  // The lowest start sequence number of the open transactions.
  std::optional<std::uint64_t> min_active_seq() const;

  // The tracking calls do nothing for a transaction that is not open.
  void track_read_keys(const quarn::base::Uuid& txn_id, KeySet keys);
  void track_read_range(const quarn::base::Uuid& txn_id, BytesRange range);
  void track_write_keys(const quarn::base::Uuid& txn_id, const KeySet& keys);

  // True when a commit made after the transaction began wrote one of its
  // write keys, one of its read keys or a key inside a range it scanned.
  // False for a transaction that is not open.
  bool check_has_conflict(const quarn::base::Uuid& txn_id) const;

  // Record a commit and raise the oracle's last committed sequence number.
  void track_recent_committed_txn(const quarn::base::Uuid& txn_id, std::uint64_t committed_seq);
  void track_recent_committed_write_batch(const KeySet& keys, std::uint64_t committed_seq);

  const std::shared_ptr<const DbRand>& db_rand() const { return db_rand_; }
  // Number of recorded commits still kept for conflict checks.
  std::size_t recent_committed_count() const;

 private:
  // REQUIRES: mutex_ held exclusively.
  void recycle_recent_committed_txns();

  std::shared_ptr<DbOracle> db_oracle_;
  std::shared_ptr<const DbRand> db_rand_;
  mutable std::shared_mutex mutex_;
  // State below is guarded by mutex_.
  std::deque<TransactionState> recent_committed_txns_;  // oldest at the front
  std::unordered_map<quarn::base::Uuid, TransactionState, UuidHash> active_txns_;
};

}  // namespace voreldb
