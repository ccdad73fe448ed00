// The storage engine's tunable values (`Settings`) and their nested option
// records, with the engine's defaults, their compact JSON form for the
// writer's opening log line, their text form for developers, and the parsing
// of the size-tiered compaction scheduler's options from a string map.
//
// Durations are kept as whole seconds plus nanoseconds (`WideDuration`), so
// any value a caller hands in is kept as given; they are converted, with
// saturation, to the clock's `Duration` only where a ticker or a time limit
// uses them.
//
// Thread-safety: value types; the functions are stateless.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "voreldb/cached_object_store/options.h"
#include "voreldb/clock.h"
#include "voreldb/config/wide_duration.h"
#include "voreldb/metrics.h"

namespace voreldb {

// The settings' duration text: "300s", "100ms", "005ms", "1s+500ms". Below a
// millisecond is dropped; seconds are never folded into larger units.
std::string serialize_duration(WideDuration value);

// Block compression of tables. It has no variant in this system: optional
// fields of this type are always absent.
enum class CompressionCodec : std::uint8_t {};


struct CompactionWorkerOptions {
  std::uint64_t max_concurrent_compactions = 4;
  WideDuration compactions_poll_interval = WideDuration::seconds(5);
  WideDuration heartbeat_interval = WideDuration::seconds(5);
  std::uint64_t max_sst_size = 268'435'456;
  std::uint64_t max_fetch_tasks = 4;
  std::uint64_t bytes_to_fetch = 2'097'152;
  std::uint64_t max_subcompactions = 4;
  std::uint32_t min_filter_keys = 1000;
  std::optional<CompressionCodec> compression_codec;
  std::optional<MetricLevel> metric_level;

  friend bool operator==(const CompactionWorkerOptions&, const CompactionWorkerOptions&) = default;
};

struct CompactorOptions {
  WideDuration poll_interval = WideDuration::seconds(5);
  WideDuration manifest_update_timeout = WideDuration::seconds(300);
  std::uint64_t max_concurrent_compactions = 4;
  // Options of the compaction scheduler, parsed when the scheduler is made.
  std::map<std::string, std::string> scheduler_options;
  std::optional<CompactionWorkerOptions> worker = CompactionWorkerOptions{};
  // Absent: the level of `Settings`.
  std::optional<MetricLevel> metric_level;
  WideDuration commit_compacted_interval = WideDuration::seconds(1);
  WideDuration worker_heartbeat_timeout = WideDuration::seconds(30);

  friend bool operator==(const CompactorOptions&, const CompactorOptions&) = default;
};

// Options of the size-tiered compaction scheduler, read from
// `CompactorOptions::scheduler_options`.
struct SizeTieredCompactionSchedulerOptions {
  std::uint64_t min_compaction_sources = 4;
  std::uint64_t max_compaction_sources = 8;
  float include_size_threshold = 4.0F;

  // The defaults, replaced by each well-formed known entry of `options`. A
  // bad value or an unknown key logs one warning (target voreldb::config) and
  // is ignored; never fails.
  static SizeTieredCompactionSchedulerOptions from(const std::map<std::string, std::string>& options);
};

struct GarbageCollectorDirectoryOptions {
  // Period of the directory's task; absent means 60 s.
  std::optional<WideDuration> interval = WideDuration::seconds(60);
  // Objects younger than this are kept.
  WideDuration min_age = WideDuration::seconds(300);
  // Log what would be deleted and delete nothing.
  bool dry_run = false;

  friend bool operator==(const GarbageCollectorDirectoryOptions&, const GarbageCollectorDirectoryOptions&) = default;
};

struct GarbageCollectorScheduleOptions {
  // Period of the detach task; absent means 60 s.
  std::optional<WideDuration> interval = WideDuration::seconds(60);

  friend bool operator==(const GarbageCollectorScheduleOptions&, const GarbageCollectorScheduleOptions&) = default;
};

// An absent directory option: the collector runs no task for that directory.
struct GarbageCollectorOptions {
  std::optional<GarbageCollectorDirectoryOptions> manifest_options = GarbageCollectorDirectoryOptions{};
  std::optional<GarbageCollectorDirectoryOptions> wal_options = GarbageCollectorDirectoryOptions{};
  // The one directory whose default is a dry run.
  std::optional<GarbageCollectorDirectoryOptions> wal_fence_options =
      GarbageCollectorDirectoryOptions{.dry_run = true};
  std::optional<GarbageCollectorDirectoryOptions> compacted_options = GarbageCollectorDirectoryOptions{};
  std::optional<GarbageCollectorDirectoryOptions> compactions_options = GarbageCollectorDirectoryOptions{};
  std::optional<GarbageCollectorScheduleOptions> detach_options = GarbageCollectorScheduleOptions{};
  // Absent: the level of `Settings`.
  std::optional<MetricLevel> metric_level;

  friend bool operator==(const GarbageCollectorOptions&, const GarbageCollectorOptions&) = default;
};

// The writer's settings. A default-constructed value holds the engine's
// defaults.
struct Settings {
  // Period of the WAL writer's flush; absent means no periodic flush.
  std::optional<WideDuration> flush_interval = WideDuration::millis(100);
  WideDuration manifest_poll_interval = WideDuration::seconds(1);
  // Time limit of one manifest update (and of the writer's epoch claim).
  WideDuration manifest_update_timeout = WideDuration::seconds(300);
  // Tables with fewer entries are written without filters.
  std::uint32_t min_filter_keys = 1000;
  // Memtable freeze threshold, the WAL buffer's flush threshold, and the
  // size from which the WAL replay hands out a replayed table.
  std::uint64_t l0_sst_size_bytes = 67'108'864;
  // WAL tables written since the last freeze that force a freeze.
  std::uint64_t max_wal_flushes_before_l0_flush = 4096;
  std::uint64_t l0_max_ssts = 8;
  std::uint64_t l0_max_ssts_per_key = 8;
  std::uint64_t l0_flush_parallelism = 4;
  // Writers are held back while the unflushed bytes reach this.
  std::uint64_t max_unflushed_bytes = 1'073'741'824;
  // Absent: the writer makes no compactor.
  std::optional<CompactorOptions> compactor_options = CompactorOptions{};
  std::optional<CompressionCodec> compression_codec;
  ObjectStoreCacheOptions object_store_cache_options;
  // Absent, or every schedule absent: the writer makes no collector.
  std::optional<GarbageCollectorOptions> garbage_collector_options = GarbageCollectorOptions{};
  MetricLevel metric_level = MetricLevel::Info;
  // Time to live of rows written without one (milliseconds); absent: never
  // expire.
  std::optional<std::uint64_t> default_ttl;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The compact JSON form: fields in declaration order, durations by
// `serialize_duration`, absent values as null (an absent `scan_interval` is
// left out), enumerations by variant name. Fails with "path contains invalid
// UTF-8 characters" when `root_folder` is not UTF-8.
std::expected<std::string, std::string> to_json_string(const Settings& settings);

// Text forms for developers and logs. `Settings` prints as "DbOptions".
std::string debug_string(const Settings& settings);
std::string debug_string(const CompactorOptions& options);
std::string debug_string(const CompactionWorkerOptions& options);
std::string debug_string(const ObjectStoreCacheOptions& options);
std::string debug_string(const GarbageCollectorOptions& options);
std::string debug_string(const GarbageCollectorDirectoryOptions& options);
std::string debug_string(const GarbageCollectorScheduleOptions& options);

}  // namespace voreldb
