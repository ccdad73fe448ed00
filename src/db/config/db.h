// DbConfig: the one configuration value of a handle. It holds the storage
// engine's settings, the cache configuration and the handle's runtime values
// for the index subsystems; `DbConfig::create()` (as a default-constructed
// value) holds every default. There is no configuration file.
//
// Also here: the hybrid block cache that a handle builds for itself in the
// hybrid cache mode.
//
// Thread-safety: value types; build_vorel_db_cache is safe to call from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "db/config/cache.h"
#include "db/error.h"
#include "voreldb/cache/db_cache.h"

namespace quarn::db::config {

// The handle's values for the index subsystems, in their fixed order. The
// values without a named consumer are kept at their position and default
// for the modules that will read them.
struct RuntimeValues {
  // 1 to 4: the step settings the index worker hands to the secondary index
  // driver.
  std::array<std::uint64_t, 4> secondary_step_values{128, 8 * 1024 * 1024, 4096, 8 * 1024 * 1024};
  // 5 to 8.
  std::array<std::uint64_t, 4> values_5_to_8{1024, 1024 * 1024, 10, 1000};
  // 9: the index worker claims no secondary index operation while set.
  bool withhold_secondary_operations = false;
  // 10.
  std::uint64_t value_10 = 64;
  // 11: ids a node or edge id allocator claims per persisted watermark.
  std::uint64_t id_lease_size = 1000;
  // 12 to 16: the step settings the index worker hands to the vector index
  // driver.
  std::array<std::uint64_t, 5> vector_step_values{512, 8 * 1024 * 1024, 4096, 8 * 1024 * 1024, 8 * 1024 * 1024};
  // 17 to 19.
  std::array<std::uint64_t, 3> values_17_to_19{1, 512, 4 * 1024 * 1024};
  // 20 to 24: the text index driver's limits of hidden build compaction
  // (fan-in in splits, input, temporary and output bytes) and the byte bound
  // of one manifest page.
  std::uint64_t text_build_compaction_fan_in = 32;
  std::uint64_t text_build_compaction_input_bytes = 64 * 1024 * 1024;
  std::uint64_t text_build_compaction_temporary_bytes = 128 * 1024 * 1024;
  std::uint64_t text_build_compaction_output_bytes = 64 * 1024 * 1024;
  std::uint64_t text_manifest_page_bytes = 4 * 1024 * 1024;
  // 25.
  std::uint64_t value_25 = 1000;
  // 26 to 28.
  std::array<bool, 3> flags_26_to_28{false, true, false};

  friend bool operator==(const RuntimeValues&, const RuntimeValues&) = default;
};

struct DbConfig {
  VorelRuntimeConfig vorel;
  CacheConfig cache;
  RuntimeValues runtime;

  // Every default: the engine's default settings, the default block cache.
  static DbConfig create() { return {}; }

  friend bool operator==(const DbConfig&, const DbConfig&) = default;
};

// The block cache a handle builds itself: none unless the mode is Hybrid;
// then a hybrid cache named "quarn-vorel-hybrid" over `disk_cache_dir`, with
// `disk_cache_bytes` on disk in 64 KiB blocks and `memory_cache_bytes` of
// entry weight in memory. Fails with Configuration "failed to build Vorel
// hybrid cache device: {}" when the directory device cannot be made, or
// "failed to build Vorel hybrid cache: {}" when the cache cannot start;
// nothing is left running then.
std::expected<std::optional<voreldb::SharedDbCache>, QuarnDbError> build_vorel_db_cache(const DbConfig& config);

}  // namespace quarn::db::config
