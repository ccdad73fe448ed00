// The in-memory block cache: entries weighed by `CachedEntry::size` against
// one cache-wide budget of `max_capacity` bytes, split into independently
// locked shards by key hash.
//
// Each shard keeps its own least-recently-used list; when the total weight
// passes the budget, the entry least recently used across all shards leaves
// first (each entry carries the cache-wide tick of its last insert or hit).
// Any entry up to the whole budget is admitted; a heavier one is not kept.
// An optional eviction listener receives every entry the cache lets go of to
// stay within its budget, and every entry too heavy to keep, after all shard
// locks are released (the hybrid cache's disk tier takes them).
// Concurrent fetches of one missing key share one loader call; the others
// wait for its result, or until their own stop token is requested.
//
// Thread-safety: safe for concurrent access. No lock is held while a loader
// runs, and no two shard locks are ever held at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <stop_token>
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
  using Evicted = std::vector<std::pair<CachedKey, CachedEntry>>;
  // Called on the thread whose insert or fetch made room; never under a lock
  // of this cache.
  using EvictionListener = std::function<void(Evicted)>;

  static std::shared_ptr<MemoryDbCache> new_with_opts(const MemoryDbCacheOptions& options);
  explicit MemoryDbCache(const MemoryDbCacheOptions& options, EvictionListener on_evict = nullptr);
  ~MemoryDbCache() override;

  CacheLookup get_block(const CachedKey& key) const override { return get(key); }
  CacheLookup get_index(const CachedKey& key) const override { return get(key); }
  CacheLookup get_filter(const CachedKey& key) const override { return get(key); }
  CacheLookup get_stats(const CachedKey& key) const override { return get(key); }
  void insert(CachedKey key, CachedEntry entry) const override;
  void remove(const CachedKey& key) const override;
  // Not tracked: always 0.
  std::uint64_t entry_count() const override { return 0; }
  CacheFetch fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return fetch(key, std::move(loader), stop);
  }
  CacheFetch fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return fetch(key, std::move(loader), stop);
  }
  CacheFetch fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return fetch(key, std::move(loader), stop);
  }
  CacheFetch fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return fetch(key, std::move(loader), stop);
  }

  // Total weight held now, for tests and metrics.
  std::uint64_t weighted_size() const { return weight_.load(std::memory_order_relaxed); }
  // Removes every entry and answers them, shard by shard; the eviction
  // listener is not called.
  Evicted drain() const;

 private:
  struct Shard;
  Shard& shard_of(const CachedKey& key) const;
  CacheLookup get(const CachedKey& key) const;
  CacheFetch fetch(const CachedKey& key, CacheLoader loader, const std::stop_token& stop) const;
  // Stores the entry in its shard; false when it is heavier than the whole
  // budget and was not kept. REQUIRES: the shard's mutex held.
  bool put_locked(Shard& shard, const CachedKey& key, const CachedEntry& entry) const;
  // Evicts least recently used entries until the total weight fits the
  // budget, then hands them and `rejected` (an entry not kept) to the
  // listener. REQUIRES: no shard mutex held.
  void evict_to_budget(Evicted rejected = {}) const;

  std::vector<std::unique_ptr<Shard>> shards_;
  const std::uint64_t capacity_;
  const EvictionListener on_evict_;
  // Sum of the weights of all shards; changed only under a shard's mutex.
  // Kept off the line of `shards_`, which every lookup reads.
  alignas(64) mutable std::atomic<std::uint64_t> weight_{0};
  // Cache-wide recency clock: advanced by each insert, read by each hit.
  mutable std::atomic<std::uint64_t> tick_{0};
};

}  // namespace voreldb
