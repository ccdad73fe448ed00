// The vector rows one write transaction dirtied, per cache identity.
//
// Vector document upkeep asks `dirty_rows_for` for the dirty rows of each
// generation it changes and hands them to the write index it builds, which
// marks every row it writes. At commit the transaction takes `entries()`
// and turns each into a pending commit through the registry (see
// memory_registry.h).
//
// Thread-safety: safe for concurrent access; the mutex is held only for a
// lookup, an insertion or the copy of `entries()`.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "db/search/vector/memory_dirty_rows.h"
#include "db/search/vector/memory_registry.h"
#include "db/search/vector/simhash_registry.h"
#include "runtime/sharded_map.h"

namespace quarn::db::search::vector {

class VectorCacheWriteSet {
 public:
  explicit VectorCacheWriteSet(std::shared_ptr<SimHasherRegistry> simhashers) : simhashers_(std::move(simhashers)) {}
  VectorCacheWriteSet(const VectorCacheWriteSet&) = delete;
  VectorCacheWriteSet& operator=(const VectorCacheWriteSet&) = delete;

  const std::shared_ptr<SimHasherRegistry>& simhashers() const { return simhashers_; }

  // The identity's dirty rows, created empty on first use.
  std::shared_ptr<VectorMemoryDirtyRows> dirty_rows_for(const VectorCacheIdentity& identity);
  std::shared_ptr<VectorMemoryDirtyRows> dirty_rows_for(const ValidatedVectorGenerationHandle& generation);
  // Copies of every entry, sharing their dirty rows; in no set order.
  std::vector<VectorCacheWriteEntry> entries() const;

 private:
  std::shared_ptr<SimHasherRegistry> simhashers_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<VectorCacheIdentity, VectorCacheWriteEntry, runtime::RandomKeyedHasher> by_identity_;
};

}  // namespace quarn::db::search::vector
