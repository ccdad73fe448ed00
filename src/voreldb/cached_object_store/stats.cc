#include "voreldb/cached_object_store/stats.h"

namespace voreldb {

CachedObjectStoreStats::CachedObjectStoreStats(const MetricsRecorderHelper& recorder)
    : object_store_cache_part_hits(recorder.counter(kPartHitCountMetric).register_metric()),
      object_store_cache_part_access(recorder.counter(kPartAccessCountMetric).register_metric()),
      object_store_cache_keys(recorder.gauge(kCacheKeysMetric).register_metric()),
      object_store_cache_bytes(recorder.gauge(kCacheBytesMetric).register_metric()),
      object_store_cache_evicted_keys(recorder.counter(kEvictedKeysMetric).register_metric()),
      object_store_cache_evicted_bytes(recorder.counter(kEvictedBytesMetric).register_metric()) {}

std::string CachedObjectStoreStats::debug_string() const {
  return "CachedObjectStoreStats { object_store_cache_part_hits: \"<counter>\", "
         "object_store_cache_part_access: \"<counter>\", object_store_cache_keys: \"<gauge>\", "
         "object_store_cache_bytes: \"<gauge>\", object_store_cache_evicted_keys: \"<counter>\", "
         "object_store_cache_evicted_bytes: \"<counter>\" }";
}

}  // namespace voreldb
