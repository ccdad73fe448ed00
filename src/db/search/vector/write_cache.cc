#include "db/search/vector/write_cache.h"

#include "db/search/vector/generation_handle.h"

namespace quarn::db::search::vector {

std::shared_ptr<VectorMemoryDirtyRows> VectorCacheWriteSet::dirty_rows_for(const VectorCacheIdentity& identity) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = by_identity_.try_emplace(identity);
  if (inserted) it->second = VectorCacheWriteEntry{identity, std::make_shared<VectorMemoryDirtyRows>()};
  return it->second.dirty;
}

std::vector<VectorCacheWriteEntry> VectorCacheWriteSet::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<VectorCacheWriteEntry> copies;
  copies.reserve(by_identity_.size());
  for (const auto& [identity, entry] : by_identity_) copies.push_back(entry);
  return copies;
}

std::shared_ptr<VectorMemoryDirtyRows> VectorCacheWriteSet::dirty_rows_for(
    const ValidatedVectorGenerationHandle& generation) {
  return dirty_rows_for(generation.cache_identity());
}

}  // namespace quarn::db::search::vector
