#include "db/config/cache.h"

#include <utility>

namespace quarn::db::config {

CacheMode::Kind CacheMode::kind() const {
  if (const Kind* kind = std::get_if<Kind>(&mode_)) return *kind;
  return Kind::Hybrid;
}

const ObjectCacheConfig* CacheMode::object_cache() const {
  const Hybrid* settings = hybrid();
  return settings != nullptr ? &settings->object_cache : nullptr;
}

voreldb::ObjectStoreCacheOptions to_object_store_cache_options(const ObjectCacheConfig* object_cache) {
  voreldb::ObjectStoreCacheOptions options;
  if (object_cache == nullptr) return options;
  options.root_folder = std::filesystem::path(object_cache->root_folder);
  options.scan_interval = object_cache->scan_interval;
  options.part_size_bytes = object_cache->part_size_bytes;
  options.max_open_file_handles = object_cache->max_open_file_handles;
  options.cache_puts = object_cache->cache_puts;
  options.max_cache_size_bytes = object_cache->max_cache_size_bytes != 0
                                     ? std::optional<std::uint64_t>(object_cache->max_cache_size_bytes)
                                     : std::nullopt;
  switch (object_cache->preload) {
    case 1:
      options.preload_disk_cache_on_startup = voreldb::PreloadLevel::L0Sst;
      break;
    case 2:
      options.preload_disk_cache_on_startup = voreldb::PreloadLevel::AllSst;
      break;
    default:
      options.preload_disk_cache_on_startup = std::nullopt;
      break;
  }
  return options;
}

voreldb::Settings VorelRuntimeConfig::to_writer_settings(const ObjectCacheConfig* object_cache) const {
  voreldb::Settings writer = settings;
  writer.object_store_cache_options = to_object_store_cache_options(object_cache);
  return writer;
}

voreldb::ReaderOptions VorelRuntimeConfig::to_reader_options(const ObjectCacheConfig* object_cache) const {
  voreldb::ReaderOptions options;
  options.object_store_cache_options = to_object_store_cache_options(object_cache);
  options.manifest_poll_interval = voreldb::WideDuration::seconds(10);
  options.checkpoint_lifetime = voreldb::WideDuration::seconds(600);
  options.max_memtable_bytes = 64 * 1024 * 1024;
  return options;
}

}  // namespace quarn::db::config
