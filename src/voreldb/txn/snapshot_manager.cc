#include "voreldb/txn/snapshot_manager.h"

#include <algorithm>
#include <mutex>

#include "base/program_fault.h"

namespace voreldb {

using quarn::base::Uuid;

Uuid draw_v4_id(const DbRand& rand) {
  DbRand::Borrow rng = rand.rng();
  return Uuid::v4(*rng);
}

SnapshotManager::SnapshotManager(std::shared_ptr<const DbOracle> db_oracle, std::shared_ptr<const DbRand> db_rand)
    : db_oracle_(std::move(db_oracle)), db_rand_(std::move(db_rand)) {}

std::pair<Uuid, std::uint64_t> SnapshotManager::new_snapshot(std::optional<std::uint64_t> seq) {
  for (;;) {
    // Drawn before the lock, so the exclusive section holds only the
    // oracle read and the insertion.
    const Uuid id = draw_v4_id(*db_rand_);
    std::unique_lock lock(mutex_);
    if (snapshots_.contains(id)) continue;
    const std::uint64_t pinned = seq ? *seq : db_oracle_->last_committed_seq();
    snapshots_.emplace(id, pinned);
    return {id, pinned};
  }
}

void SnapshotManager::drop_snapshot(const Uuid& snapshot_id) {
  std::unique_lock lock(mutex_);
  if (snapshots_.erase(snapshot_id) == 0) {
    lock.unlock();
    quarn::base::program_fault("drop_snapshot called on snapshot_id that is not tracked");
  }
}

std::optional<std::uint64_t> SnapshotManager::min_active_seq() const {
  std::shared_lock lock(mutex_);
  std::optional<std::uint64_t> min;
  for (const auto& [id, seq] : snapshots_) {
    if (!min || seq < *min) min = seq;
  }
  return min;
}

std::size_t SnapshotManager::size() const {
  std::shared_lock lock(mutex_);
  return snapshots_.size();
}

}  // namespace voreldb
