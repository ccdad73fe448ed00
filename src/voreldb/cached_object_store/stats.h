// The metrics of the local object cache.
//
// The caching layer counts part accesses and hits; the file storage and its
// evictor keep the key and byte gauges and the eviction counters.
//
// Thread-safety: the handles accept updates from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "voreldb/metrics.h"

namespace voreldb {

inline constexpr std::string_view kPartHitCountMetric = "voreldb.object_store_cache.part_hit_count";
inline constexpr std::string_view kPartAccessCountMetric = "voreldb.object_store_cache.part_access_count";
inline constexpr std::string_view kCacheKeysMetric = "voreldb.object_store_cache.cache_keys";
inline constexpr std::string_view kCacheBytesMetric = "voreldb.object_store_cache.cache_bytes";
inline constexpr std::string_view kEvictedKeysMetric = "voreldb.object_store_cache.evicted_keys";
inline constexpr std::string_view kEvictedBytesMetric = "voreldb.object_store_cache.evicted_bytes";

struct CachedObjectStoreStats {
  // Registers the six metrics in field order, without descriptions or labels.
  explicit CachedObjectStoreStats(const MetricsRecorderHelper& recorder);

  std::shared_ptr<CounterFn> object_store_cache_part_hits;
  std::shared_ptr<CounterFn> object_store_cache_part_access;
  std::shared_ptr<GaugeFn> object_store_cache_keys;
  std::shared_ptr<GaugeFn> object_store_cache_bytes;
  std::shared_ptr<CounterFn> object_store_cache_evicted_keys;
  std::shared_ptr<CounterFn> object_store_cache_evicted_bytes;

  // The handles are shown by kind only: CachedObjectStoreStats {
  // object_store_cache_part_hits: "<counter>", ... }.
  std::string debug_string() const;
};

}  // namespace voreldb
