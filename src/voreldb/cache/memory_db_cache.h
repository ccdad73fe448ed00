// The in-memory block cache: least recently used eviction, entries weighed by
// `CachedEntry::size`, split into independently locked shards by key hash.
//
// Each shard holds at most capacity / shards bytes (rounded up); an entry
// heavier than that is not kept. Concurrent fetches of one missing key share
// one loader call; the others wait for its result.
//
// Thread-safety: safe for concurrent access. No lock is held while a loader
// runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "voreldb/cache/db_cache.h"

namespace voreldb {

struct MemoryDbCacheOptions {
  std::uint64_t max_capacity = 67'108'864;
  std::size_t shards = default_shards();

  // The number of logical CPUs, at least 1.
  static std::size_t default_shards();
};

class MemoryDbCache final : public DbCache {
 public:
  static std::shared_ptr<MemoryDbCache> new_with_opts(const MemoryDbCacheOptions& options);
  explicit MemoryDbCache(const MemoryDbCacheOptions& options);
  ~MemoryDbCache() override;

  CacheLookup get_block(const CachedKey& key) const override { return get(key); }
  CacheLookup get_index(const CachedKey& key) const override { return get(key); }
  CacheLookup get_filter(const CachedKey& key) const override { return get(key); }
  CacheLookup get_stats(const CachedKey& key) const override { return get(key); }
  void insert(CachedKey key, CachedEntry entry) const override;
  void remove(const CachedKey& key) const override;
  // Not tracked: always 0.
  std::uint64_t entry_count() const override { return 0; }
  CacheFetch fetch_block(CachedKey key, CacheLoader loader) const override { return fetch(key, std::move(loader)); }
  CacheFetch fetch_index(CachedKey key, CacheLoader loader) const override { return fetch(key, std::move(loader)); }
  CacheFetch fetch_filter(CachedKey key, CacheLoader loader) const override { return fetch(key, std::move(loader)); }
  CacheFetch fetch_stats(CachedKey key, CacheLoader loader) const override { return fetch(key, std::move(loader)); }

  // Total weight held now, for tests and metrics.
  std::uint64_t weighted_size() const;

 private:
  struct Shard;
  Shard& shard_of(const CachedKey& key) const;
  CacheLookup get(const CachedKey& key) const;
  CacheFetch fetch(const CachedKey& key, CacheLoader loader) const;

  std::vector<std::unique_ptr<Shard>> shards_;
  std::uint64_t shard_capacity_;
};

}  // namespace voreldb
