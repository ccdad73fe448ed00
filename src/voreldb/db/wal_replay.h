// Replay of a range of WAL tables into memtable tables.
//
// `WalReplayIterator` loads WAL tables ahead on a thread pool, at most
// `sst_batch_size` loads outstanding (started or finished, not yet
// consumed), and consumes them strictly in ascending WAL id order whatever
// order the loads finish in. Rows at or below the skip threshold (rows that
// level-0 tables already hold) are dropped. A result is cut only at a WAL
// table boundary, once the collected rows would make a compacted table of at
// least `min_memtable_bytes`.
//
// A zero-byte WAL object (a writer's fence) and a WAL table without rows
// replay as empty tables; only the end of the id range ends the replay. An
// object too short to be a table but not empty is corruption.
//
// Thread-safety: one caller at a time. Load jobs share only the table store;
// dropping the iterator abandons loads still queued or running, whose
// results are discarded.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>

#include "runtime/future.h"
#include "runtime/thread_pool.h"
#include "voreldb/error.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/memtable/memtable.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

struct WalReplayOptions {
  // Rows whose sequence number is at most this are skipped; absent: the
  // manifest's last_l0_seq.
  std::optional<std::uint64_t> replay_after_seq;
  SstIteratorOptions sst_iter_options = [] {
    SstIteratorOptions o;
    o.max_fetch_tasks = 1;
    o.blocks_to_fetch = 256;
    return o;
  }();
  // The most loads outstanding at once; at least 1.
  std::uint64_t sst_batch_size = 4;
  // Estimated encoded size from which a collected table is handed out.
  std::uint64_t min_memtable_bytes = 64ULL << 20;
};

struct ReplayedTable {
  std::shared_ptr<KVTable> table;
  // The last WAL table whose rows are all in `table`.
  std::uint64_t last_wal_id = 0;
  std::uint64_t last_seq = 0;
  std::int64_t last_tick = 0;
};

class WalReplayIterator {
 public:
  // Replays WAL ids [start, end). Starts up to `sst_batch_size` loads on
  // `pool` and does not wait for them. Fails with InvalidSSTBatchSize for a
  // batch size of 0.
  static std::expected<WalReplayIterator, VorelDBError> range(WalReplayOptions options, const ManifestCore& core,
                                                              std::shared_ptr<const TableStore> table_store,
                                                              std::shared_ptr<quarn::runtime::ThreadPool> pool,
                                                              std::uint64_t start, std::uint64_t end);

  // The next table, or nothing once the range is used up. After an error
  // the caller drops the iterator.
  std::expected<std::optional<ReplayedTable>, VorelDBError> next();

  WalReplayIterator(WalReplayIterator&&) noexcept = default;
  WalReplayIterator& operator=(WalReplayIterator&&) noexcept = default;
  ~WalReplayIterator() = default;

  struct WalIdAndIter {
    std::uint64_t wal_id = 0;
    BoxedRowEntryIterator iter;
  };
  using LoadResult = std::expected<WalIdAndIter, VorelDBError>;

  // The body of one load job: the WAL table's rows, or an empty iterator
  // for a zero-byte object or a table without rows.
  static LoadResult load_iter(const std::shared_ptr<const TableStore>& table_store, std::uint64_t wal_id,
                              const SstIteratorOptions& options);

 private:
  WalReplayIterator() = default;
  // Starts the next load when the range and the batch size allow it.
  bool maybe_load_next_iter();
  std::string task_name() const;

  WalReplayOptions options_;
  std::shared_ptr<const TableStore> table_store_;
  std::shared_ptr<quarn::runtime::ThreadPool> pool_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t next_wal_id_ = 0;
  std::deque<quarn::runtime::Future<LoadResult>> loads_;
  std::optional<WalIdAndIter> current_;
  bool exhausted_ = false;
  std::int64_t last_tick_ = 0;
  std::uint64_t last_seq_ = 0;
  std::uint64_t skip_threshold_ = 0;
};

}  // namespace voreldb
