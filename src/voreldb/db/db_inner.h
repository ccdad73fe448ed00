// The writer's shared engine state and the `Db` handle's writes.
//
// `DbInner` is shared by the `Db` handle and every task of the writer. A
// write counts its batch, checks that the database is open, waits while the
// unflushed bytes reach `max_unflushed_bytes` (back-pressure), and hands the
// batch to the "writer" task; with `await_durable` it then waits until the
// rows are durable.
//
// Lock order: the database state's lock, then the WAL buffer manager's lock.
// No lock is held while waiting.
//
// Thread-safety: safe for concurrent access; the members are set at
// construction and not changed after. The write-path operations of the
// batch writer (`write_batch`, `maybe_freeze_current_memtable`,
// `flush_batch_writer`) run only on the "writer" task; `replay_memtable`
// runs on the opening thread before writes are accepted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voreldb/batch/write_batch.h"
#include "voreldb/clock.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/db_state.h"
#include "voreldb/db/flush_messages.h"
#include "voreldb/config/settings.h"
#include "voreldb/db/wal_buffer.h"
#include "voreldb/db_stats.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/manifest/db_status_manager.h"
#include "voreldb/prefix_extractor.h"
#include "voreldb/public_error.h"
#include "voreldb/rand.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/reader/reader.h"
#include "voreldb/tablestore/table_store.h"
#include "voreldb/txn/oracle.h"
#include "voreldb/txn/transaction_manager.h"

namespace voreldb {

inline constexpr std::string_view kDbLogTarget = "voreldb::db";

class DbSnapshot;
class DbTransaction;
class Reader;
class SnapshotManager;
enum class IsolationMode : std::uint8_t;

// A memtable rebuilt from WAL tables at open.
struct ReplayedMemtable {
  std::shared_ptr<KVTable> table;
  std::int64_t last_tick = 0;
  std::uint64_t last_seq = 0;
  std::uint64_t last_wal_id = 0;
};

// How long back-pressure waits before it warns and checks again.
inline constexpr Duration kBackpressureWarnInterval = std::chrono::seconds(30);

class DbInner {
 public:
  Settings settings;
  bool wal_enabled = true;
  SharedMergeOperator merge_operator;                        // optional
  std::shared_ptr<const PrefixExtractor> prefix_extractor;   // optional
  std::shared_ptr<const SystemClock> system_clock;
  std::shared_ptr<MonotonicClock> mono_clock;
  std::shared_ptr<const DbRand> rand;
  std::shared_ptr<DbOracle> oracle;
  std::shared_ptr<TransactionManager> txn_manager;
  std::shared_ptr<const DbStats> stats;
  // The read engine of the writer's, transactions' and snapshots' reads.
  std::shared_ptr<const Reader> reader;
  std::shared_ptr<GuardedDbState> state;
  std::shared_ptr<WalBufferManager> wal_buffer;  // null without a WAL
  std::optional<SafeSender<TrackerMessage>> tracker_tx;
  std::shared_ptr<DbStatusManager> status_manager;
  std::shared_ptr<const TableStore> table_store;
  std::optional<SafeSender<BatchWriterMessage>> write_tx;
  std::shared_ptr<SnapshotManager> snapshot_manager;  // optional

  // The smallest sequence number an open snapshot or transaction still reads.
  std::optional<std::uint64_t> min_active_seq() const;

  // ---- Writes (any thread) ----
  std::expected<WriteHandle, VorelDBError> write_with_options(WriteBatch batch, const WriteOptions& options,
                                                              std::optional<CommittingTxn> txn = std::nullopt);
  std::expected<void, VorelDBError> check_closed() const;
  std::expected<void, VorelDBError> maybe_apply_backpressure() const;
  // Flushes the WAL through the writer task (and freezes the memtable when
  // asked); the WAL flush's result.
  std::expected<void, VorelDBError> request_batch_writer_flush(bool flush_memtable);

  // ---- The writer task's operations ----
  WriteReply write_batch(const WriteBatch& batch, const WriteOptions& options, const std::optional<CommittingTxn>& txn);
  void record_memtable_sequence(std::uint64_t seq);
  DurableWatcher write_entries_to_memtable(std::span<const RowEntry> rows, const SegmentSet& segments);
  std::expected<void, VorelDBError> validate_segment_antichain(const SegmentSet& segments);
  std::expected<void, VorelDBError> maybe_freeze_current_memtable();
  FlushReply flush_batch_writer(bool flush_memtable);

  // ---- Open ----
  std::expected<void, VorelDBError> replay_memtable(ReplayedMemtable replayed);

 private:
  // The recent flushed WAL id a freeze records; without a WAL, the one the
  // newest frozen memtable (or the manifest) already holds, so it never moves.
  std::uint64_t recent_flushed_wal_id_for_freeze() const;
  // REQUIRES: the state's write lock held.
  void freeze_and_notify(std::uint64_t recent_flushed_wal_id);
  // The sum of the level-0 estimates of the frozen memtables, and the oldest.
  std::pair<std::uint64_t, std::shared_ptr<ImmutableMemtable>> immutable_memtable_bytes() const;
};

// The background tasks of an opened writer (writer_tasks.h).
class WriterTasks;

// The writer's handle. Copies share one writer; the tasks stop at `close`,
// or, without one, when the last copy goes (unflushed rows are then lost,
// as in a crash, but nothing acknowledged as durable). Reads see every
// committed write (by default) over a view of the writer's state taken at
// their start; `DbReadOps` adds the short forms with default options.
class Db : public DbReadOps<Db> {
 public:
  explicit Db(std::shared_ptr<DbInner> inner, std::shared_ptr<WriterTasks> tasks = nullptr)
      : inner_(std::move(inner)), tasks_(std::move(tasks)) {}

  std::expected<WriteHandle, Error> write_with_options(WriteBatch batch, const WriteOptions& options);

  // ---- Reads (any thread) ----
  // The value of the newest visible row of `key`; none when the key has no
  // visible value.
  std::expected<std::optional<quarn::base::Bytes>, Error> get_with_options(quarn::base::ByteView key,
                                                                           const ReadOptions& options) const;
  std::expected<DbIterator, Error> scan_with_options(const BytesRange& range, const ScanOptions& options) const;
  // The keys that start with `prefix` and lie in the sub-range given
  // relative to it.
  std::expected<DbIterator, Error> scan_prefix_with_options(quarn::base::ByteView prefix, const Bound& start,
                                                            const Bound& end, const ScanOptions& options) const;
  // One answer per key, in request order, all under one sequence bound.
  std::expected<std::vector<std::optional<quarn::base::Bytes>>, Error> multi_get_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const;

  std::expected<void, Error> check_closed() const;
  // A transaction reading at the last committed sequence number.
  std::expected<std::unique_ptr<DbTransaction>, Error> begin(IsolationMode isolation) const;
  // A read view pinned at the last committed sequence number.
  std::expected<std::shared_ptr<const DbSnapshot>, Error> snapshot() const;
  DbStatus status() const { return inner_->status_manager->status(); }
  const std::shared_ptr<DbInner>& inner() const { return inner_; }
  // The background tasks the open started, by name; none after the close.
  std::vector<std::string> task_names() const;

  // Flushes the WAL and every memtable into level-0 tables recorded in the
  // manifest, then stops the tasks; later writes fail with "db is closed".
  // Returns the first failure of the flush, or the error that had already
  // closed the database. A second call only returns that result again.
  std::expected<void, Error> close();

 private:
  std::shared_ptr<DbInner> inner_;
  std::shared_ptr<WriterTasks> tasks_;
};

}  // namespace voreldb
