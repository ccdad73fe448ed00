// The registry of open snapshots: each one's id and the sequence number it
// reads at, so that flushes keep the row versions an open snapshot can see.
//
// Thread-safety: safe for concurrent access. The map sits behind one
// read-write lock held only for the map operation (and, when a snapshot is
// taken, the read of the oracle); no other lock is taken inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "base/uuid.h"
#include "voreldb/rand.h"
#include "voreldb/txn/oracle.h"
#include "voreldb/txn/transaction_manager.h"

namespace voreldb {

// A random version-4 id from two draws of the calling thread's generator.
quarn::base::Uuid draw_v4_id(const DbRand& rand);

class SnapshotManager {
 public:
  SnapshotManager(std::shared_ptr<const DbOracle> db_oracle, std::shared_ptr<const DbRand> db_rand);

  // Registers a snapshot at `seq`, or at the oracle's last committed
  // sequence number read under the exclusive lock; returns its id and
  // sequence. An id that is already registered is drawn again.
  std::pair<quarn::base::Uuid, std::uint64_t> new_snapshot(std::optional<std::uint64_t> seq);
  // Unregisters a snapshot; an id that is not registered is a program fault.
  void drop_snapshot(const quarn::base::Uuid& snapshot_id);
  // The lowest sequence number an open snapshot holds.
  std::optional<std::uint64_t> min_active_seq() const;
  std::size_t size() const;

 private:
  std::shared_ptr<const DbOracle> db_oracle_;
  std::shared_ptr<const DbRand> db_rand_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<quarn::base::Uuid, std::uint64_t, UuidHash> snapshots_;  // guarded by mutex_
};

}  // namespace voreldb
