// The storage side of a handle's configuration: the storage engine's
// settings (`VorelRuntimeConfig`), the cache configuration (vector memory
// values and the block cache mode) and the local object cache of the hybrid
// mode, with their conversion into the engine's writer settings and reader
// options.
//
// Thread-safety: value types; the functions are stateless.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "voreldb/config/settings.h"
#include "voreldb/config/wide_duration.h"
#include "voreldb/db_reader/reader_options.h"

namespace quarn::db::config {

// The engine's local disk cache of object parts, carried by the hybrid mode.
struct ObjectCacheConfig {
  std::string root_folder;
  voreldb::WideDuration scan_interval = voreldb::WideDuration::seconds(3600);
  std::uint64_t part_size_bytes = 4 * 1024 * 1024;
  std::uint64_t max_open_file_handles = 1000;
  // 0: no limit.
  std::uint64_t max_cache_size_bytes = 0;
  bool cache_puts = false;
  // 0: no preload, 1: level-0 tables only, 2: all tables (any other value
  // counts as no preload).
  std::uint8_t preload = 0;

  friend bool operator==(const ObjectCacheConfig&, const ObjectCacheConfig&) = default;
};

// The block cache of the storage engine.
class CacheMode {
 public:
  enum class Kind : std::uint8_t { Disabled, Default, Hybrid };

  // A memory tier over a disk tier in `disk_cache_dir`, built by the handle.
  struct Hybrid {
    std::string disk_cache_dir;
    std::uint64_t disk_cache_bytes = 0;
    std::uint64_t memory_cache_bytes = 0;
    ObjectCacheConfig object_cache;

    friend bool operator==(const Hybrid&, const Hybrid&) = default;
  };

  // No block cache: every block is read from the object store.
  static CacheMode disabled() { return CacheMode(Kind::Disabled); }
  // The engine's own default block cache.
  static CacheMode engine_default() { return CacheMode(Kind::Default); }
  static CacheMode hybrid(Hybrid hybrid) { return CacheMode(std::move(hybrid)); }

  Kind kind() const;
  // The hybrid settings; null for the other modes.
  const Hybrid* hybrid() const { return std::get_if<Hybrid>(&mode_); }
  // The hybrid mode's object cache, which the engine's settings take; null
  // for the other modes.
  const ObjectCacheConfig* object_cache() const;

  friend bool operator==(const CacheMode&, const CacheMode&) = default;

 private:
  explicit CacheMode(Kind kind) : mode_(kind) {}
  explicit CacheMode(Hybrid hybrid) : mode_(std::move(hybrid)) {}

  // A Kind for Disabled and Default.
  std::variant<Kind, Hybrid> mode_;
};

struct CacheConfig {
  // Hydrate the vector memory cache during open.
  bool warm_vector_memory = false;
  // Period of the vector memory refresh, in seconds.
  std::uint64_t vector_memory_refresh_secs = 5;
  // Memory and entry limits of the handle's SimHash registry.
  std::uint64_t simhash_registry_bytes = 32 * 1024 * 1024;
  std::uint64_t simhash_registry_entries = 64;
  // Byte budget of one vector memory hydration pass; 0: no limit.
  std::uint64_t vector_memory_budget_bytes = 256 * 1024 * 1024;
  CacheMode mode = CacheMode::engine_default();

  friend bool operator==(const CacheConfig&, const CacheConfig&) = default;
};

// The engine's local object cache options for `object_cache`, or the
// engine's defaults (no local cache) when it is null.
voreldb::ObjectStoreCacheOptions to_object_store_cache_options(const ObjectCacheConfig* object_cache);

struct VorelRuntimeConfig {
  voreldb::Settings settings;

  // A copy of `settings` whose object-store cache options come from
  // `object_cache` (may be null, see to_object_store_cache_options).
  voreldb::Settings to_writer_settings(const ObjectCacheConfig* object_cache) const;
  // The reader options: the object-store cache options as for the writer, a
  // 10 s manifest poll interval, a 600 s checkpoint lifetime and a 64 MiB
  // memtable limit; the rest at the engine's defaults. `settings` is not read.
  voreldb::ReaderOptions to_reader_options(const ObjectCacheConfig* object_cache) const;

  friend bool operator==(const VorelRuntimeConfig&, const VorelRuntimeConfig&) = default;
};

}  // namespace quarn::db::config
