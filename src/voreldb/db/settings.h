// The writer settings the write path reads, with the engine's defaults.
//
// Thread-safety: a value type.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "voreldb/clock.h"

namespace voreldb {

struct Settings {
  // Writers are held back while the unflushed bytes reach this.
  std::uint64_t max_unflushed_bytes = 1'073'741'824;
  // Time to live of rows written without one (milliseconds).
  std::optional<std::uint64_t> default_ttl;
  // Memtable freeze threshold and the WAL buffer's flush threshold.
  std::uint64_t l0_sst_size_bytes = 67'108'864;
  // WAL tables written since the last freeze that force a freeze.
  std::uint64_t max_wal_flushes_before_l0_flush = 4096;
  // Period of the WAL flush ticker; none means no ticker.
  std::optional<Duration> flush_interval = std::chrono::milliseconds(100);
  // Period at which the level-0 manifest writer re-reads the manifest; also
  // the wait between two attempts of a level-0 table write.
  Duration manifest_poll_interval = std::chrono::seconds(1);
  // Level-0 limits: tables per tree, and tables covering one key.
  std::uint64_t l0_max_ssts = 8;
  std::uint64_t l0_max_ssts_per_key = 8;
  // Level-0 uploads that may run at once.
  std::uint64_t l0_flush_parallelism = 4;
  // Time limit of the writer's epoch claim.
  Duration manifest_update_timeout = std::chrono::seconds(300);
};

}  // namespace voreldb
