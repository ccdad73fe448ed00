// The settings of the local object cache (part of the engine's `Settings`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "voreldb/clock.h"
#include "voreldb/config/wide_duration.h"

namespace voreldb {

// Which tables of the manifest are loaded into the local cache after open.
enum class PreloadLevel : std::uint8_t { L0Sst = 0, AllSst = 1 };
std::string_view debug_name(PreloadLevel level);

struct ObjectStoreCacheOptions {
  // No folder, no cache layer.
  std::optional<std::filesystem::path> root_folder;
  // Also the byte budget of the preload after open (unlimited when absent).
  std::optional<std::uint64_t> max_cache_size_bytes = std::uint64_t{16} * 1024 * 1024 * 1024;
  // A positive multiple of 1024.
  std::uint64_t part_size_bytes = 4 * 1024 * 1024;
  bool cache_puts = false;
  std::optional<PreloadLevel> preload_disk_cache_on_startup;
  std::optional<WideDuration> scan_interval = WideDuration::seconds(3600);
  std::uint64_t max_open_file_handles = 1000;

  friend bool operator==(const ObjectStoreCacheOptions&, const ObjectStoreCacheOptions&) = default;
};

}  // namespace voreldb
