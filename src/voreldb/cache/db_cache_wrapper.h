// The statistics wrapper every engine instance reaches its block cache
// through. It gives the instance its own key scope (so instances can share one
// cache), counts hits and misses per entry kind and cache errors, and logs
// cache errors at most once a second at error level (the rest at debug).
// It never changes a result.
//
// Thread-safety: safe for concurrent access; successful paths take no lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "voreldb/cache/db_cache.h"
#include "voreldb/clock.h"
#include "voreldb/metrics.h"

namespace voreldb {

struct DbCacheStats {
  explicit DbCacheStats(const MetricsRecorderHelper& recorder);

  std::shared_ptr<CounterFn> filter_hit, filter_miss, index_hit, index_miss, data_block_hit, data_block_miss,
      stats_hit, stats_miss, error_count;
};

class DbCacheWrapper final : public DbCache {
 public:
  DbCacheWrapper(SharedDbCache cache, const MetricsRecorderHelper& recorder, std::shared_ptr<const SystemClock> clock);

  std::uint64_t scope_id() const { return scope_id_; }

  CacheLookup get_block(const CachedKey& key) const override;
  CacheLookup get_index(const CachedKey& key) const override;
  CacheLookup get_filter(const CachedKey& key) const override;
  CacheLookup get_stats(const CachedKey& key) const override;
  void insert(CachedKey key, CachedEntry entry) const override;
  void remove(const CachedKey& key) const override;
  std::uint64_t entry_count() const override { return cache_->entry_count(); }
  std::expected<void, VorelDBError> close() const override { return cache_->close(); }
  CacheFetch fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const override;
  CacheFetch fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const override;
  CacheFetch fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const override;
  CacheFetch fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const override;

 private:
  struct KindCounters {
    const char* text;
    CounterFn* hit;
    CounterFn* miss;
  };
  CachedKey scoped(const CachedKey& key) const;
  CacheLookup record_lookup(const KindCounters& kind, CacheLookup result) const;
  CacheFetch instrumented_fetch(const KindCounters& kind, CachedKey key, CacheLoader loader, std::stop_token stop,
                                CacheFetch (DbCache::*op)(CachedKey, CacheLoader, std::stop_token) const) const;
  void record_get_err(const char* kind, const Error& error) const;

  DbCacheStats stats_;
  std::shared_ptr<const SystemClock> clock_;
  SharedDbCache cache_;
  std::uint64_t scope_id_;
  mutable std::mutex err_log_mutex_;
  mutable std::optional<quarn::base::SystemTime> last_err_log_time_;  // guarded by err_log_mutex_
};

// Keeps data blocks in one cache and indexes, filters and statistics in
// another; either may be absent. Inserts are copied into exactly sized
// memory first.
class SplitCache final : public DbCache {
 public:
  SplitCache(SharedDbCache block_cache, SharedDbCache meta_cache)
      : block_cache_(std::move(block_cache)), meta_cache_(std::move(meta_cache)) {}

  CacheLookup get_block(const CachedKey& key) const override;
  CacheLookup get_index(const CachedKey& key) const override;
  CacheLookup get_filter(const CachedKey& key) const override;
  CacheLookup get_stats(const CachedKey& key) const override;
  void insert(CachedKey key, CachedEntry entry) const override;
  void remove(const CachedKey& key) const override;
  std::uint64_t entry_count() const override;
  std::expected<void, VorelDBError> close() const override;
  CacheFetch fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const override;
  CacheFetch fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const override;
  CacheFetch fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const override;
  CacheFetch fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const override;

 private:
  SharedDbCache block_cache_;
  SharedDbCache meta_cache_;
};

// A cache the host owns: everything is forwarded except close, which leaves
// the cache open.
class UnownedDbCache final : public DbCache {
 public:
  explicit UnownedDbCache(SharedDbCache cache) : cache_(std::move(cache)) {}

  CacheLookup get_block(const CachedKey& key) const override { return cache_->get_block(key); }
  CacheLookup get_index(const CachedKey& key) const override { return cache_->get_index(key); }
  CacheLookup get_filter(const CachedKey& key) const override { return cache_->get_filter(key); }
  CacheLookup get_stats(const CachedKey& key) const override { return cache_->get_stats(key); }
  void insert(CachedKey key, CachedEntry entry) const override { cache_->insert(std::move(key), std::move(entry)); }
  void remove(const CachedKey& key) const override { cache_->remove(key); }
  std::uint64_t entry_count() const override { return cache_->entry_count(); }
  std::expected<void, VorelDBError> close() const override { return {}; }
  CacheFetch fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return cache_->fetch_block(std::move(key), std::move(loader), std::move(stop));
  }
  CacheFetch fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return cache_->fetch_index(std::move(key), std::move(loader), std::move(stop));
  }
  CacheFetch fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return cache_->fetch_filter(std::move(key), std::move(loader), std::move(stop));
  }
  CacheFetch fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const override {
    return cache_->fetch_stats(std::move(key), std::move(loader), std::move(stop));
  }

 private:
  SharedDbCache cache_;
};

// The builders' default: 512 MiB for data blocks, 128 MiB for the rest.
SharedDbCache default_db_cache();

}  // namespace voreldb
