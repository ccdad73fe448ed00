// The options of a read-only reader and the checks its open applies first.
//
// Thread-safety: value types; `validate_options` is stateless.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "voreldb/cached_object_store/options.h"
#include "voreldb/config/wide_duration.h"
#include "voreldb/error.h"
#include "voreldb/metrics.h"

namespace voreldb {

inline constexpr std::string_view kDbReaderLogTarget = "voreldb::db_reader";

struct ReaderOptions {
  // Period of the "manifest_poller" task.
  WideDuration manifest_poll_interval = WideDuration::seconds(10);
  // Lifetime of the reader's checkpoint; refreshed once half of it passed.
  WideDuration checkpoint_lifetime = WideDuration::seconds(600);
  // Size from which the WAL replay closes one immutable memtable.
  std::uint64_t max_memtable_bytes = 64ULL << 20;
  // Replay only the WAL tables the pinned manifest version names.
  bool skip_new_wal_replay = false;
  // Absent counts as Info.
  std::optional<MetricLevel> metric_level;
  // The local disk cache of object parts (none without a root folder).
  ObjectStoreCacheOptions object_store_cache_options;
};

// The first broken rule, in this order: a lifetime below one second
// (InvalidCheckpointLifetime); a poll interval whose double does not fit a
// duration (InvalidManifestPollInterval); a lifetime below twice the poll
// interval (CheckpointLifetimeTooShort, carrying the doubled interval).
std::expected<void, VorelDBError> validate_options(const ReaderOptions& options);

}  // namespace voreldb
