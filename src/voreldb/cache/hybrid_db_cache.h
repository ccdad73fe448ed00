// The hybrid block cache: a memory tier (a `MemoryDbCache` in 8 shards, the
// entries weighed by `CachedEntry::size`) over a disk tier in a local
// directory (`HybridDiskTier`).
//
// Entries the memory tier evicts go to the disk tier; lookups that miss in
// memory look on disk, and a disk hit is put back into memory. Concurrent
// fetches of one key share one disk read or loader call. Close writes every
// entry still in memory to disk and waits for the writer; afterwards lookups
// miss, inserts are dropped and fetches only run their loader.
//
// Entries of WAL tables stay in memory and are never written to disk: WAL ids
// repeat in every database and cache scopes are handed out per process, so a
// stored WAL entry could later be served for another database's table.
// Compacted tables are named by ULID and are safe to keep across processes.
//
// Thread-safety: safe for concurrent access; no tier lock is held during disk
// input or output or while a loader runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>

#include "voreldb/cache/db_cache.h"
#include "voreldb/cache/hybrid_disk_tier.h"
#include "voreldb/cache/memory_db_cache.h"

namespace voreldb {

class HybridDbCache final : public DbCache {
 public:
  static constexpr std::string_view kName = "quarn-vorel-hybrid";
  static constexpr std::size_t kMemoryShards = 8;

  // Builds the cache on `directory` (created when missing) with at most
  // `disk_capacity` bytes of region files, and a memory tier of
  // `memory_capacity` bytes of weight. Failures name the device or the cache.
  static std::expected<std::shared_ptr<HybridDbCache>, HybridCacheOpenError> open(
      const std::filesystem::path& directory, std::uint64_t disk_capacity, std::uint64_t memory_capacity);

  CacheLookup get_block(const CachedKey& key) const override { return get(key); }
  CacheLookup get_index(const CachedKey& key) const override { return get(key); }
  CacheLookup get_filter(const CachedKey& key) const override { return get(key); }
  CacheLookup get_stats(const CachedKey& key) const override { return get(key); }
  void insert(CachedKey key, CachedEntry entry) const override;
  void remove(const CachedKey& key) const override;
  // Not tracked: always 0.
  std::uint64_t entry_count() const override { return 0; }
  std::expected<void, VorelDBError> close() const override;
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

  // The memory tier's total weight now.
  std::uint64_t memory_usage() const { return memory_->weighted_size(); }
  // Waits until the disk writer has written every evicted entry (for tests).
  void wait_for_disk_writes() const { disk_->wait_idle(); }

  explicit HybridDbCache(std::unique_ptr<HybridDiskTier> disk, std::uint64_t memory_capacity);

 private:
  CacheLookup get(const CachedKey& key) const;
  CacheFetch fetch(const CachedKey& key, CacheLoader loader, const std::stop_token& stop) const;
  // Hands entries the memory tier let go of to the disk tier; with `wait`
  // none is dropped for want of room in the writer's queue.
  void spill(MemoryDbCache::Evicted evicted, bool wait) const;

  // Declared before the memory tier, whose eviction listener uses it.
  const std::unique_ptr<HybridDiskTier> disk_;
  const std::shared_ptr<MemoryDbCache> memory_;
  mutable std::atomic<bool> closed_{false};
  mutable std::mutex close_mutex_;  // one close at a time
};

}  // namespace voreldb
