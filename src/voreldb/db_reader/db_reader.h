// The read-only reader: follows a database that a writer maintains without
// writing any data of its own.
//
// At open the reader pins the latest manifest version with a checkpoint of
// its own, replays the WAL tables written after that version into immutable
// memtables and publishes the result as one immutable `CheckpointState`.
// Its "manifest_poller" task (manifest_poller.h) then moves the checkpoint
// as the manifest changes, replays new WAL tables and keeps the checkpoint
// alive; closing deletes the checkpoint. The only objects a reader writes
// are manifest versions that create, refresh, replace or delete its own
// checkpoint.
//
// A read checks the closed-result cell, pins the current state by copying
// one shared pointer under a briefly held read lock and reads through the
// reader's `Reader` with the oracle's `last_seq` as its bound. A state is
// never changed once published; the poller swaps in a new one whole.
//
// Thread-safety: `DbReader` and `DbReaderInner` are safe for concurrent
// access. Replays, rebuilds and checkpoint updates run on one task at a time
// (the opener, then the poller).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "base/uuid.h"
#include "runtime/thread_pool.h"
#include "voreldb/bytes_range.h"
#include "voreldb/clock.h"
#include "voreldb/db_reader/reader_options.h"
#include "voreldb/db_stats.h"
#include "voreldb/executor.h"
#include "voreldb/manifest/db_status_manager.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics.h"
#include "voreldb/public_error.h"
#include "voreldb/rand.h"
#include "voreldb/reader/db_state_reader.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/reader/reader.h"
#include "voreldb/tablestore/table_store.h"
#include "voreldb/txn/oracle.h"
#include "voreldb/txn/pinned_reads.h"

namespace voreldb {

inline constexpr std::string_view kManifestPollerTaskName = "manifest_poller";

// What a reader reads from: the manifest version its checkpoint pins and
// the rows of the WAL tables replayed after it. Immutable once published.
struct CheckpointState final : DbStateReader {
  Manifest manifest;
  // Newest first; never holds an empty table.
  ImmutableMemtableQueue imm_memtables;
  Checkpoint checkpoint;
  // The last WAL table replayed (the manifest's replay_after_wal_id when none).
  std::uint64_t last_wal_id = 0;
  // The newest sequence number replayed (the manifest's last_l0_seq when none).
  std::uint64_t last_seq = 0;

  // One process-wide empty table: a reader has no mutable memtable.
  std::shared_ptr<KVTable> memtable() const override;
  const ImmutableMemtableQueue& imm_memtable() const override { return imm_memtables; }
  const ManifestCore& core() const override { return manifest.core; }

  // The state's manifest, versioned by the checkpoint's manifest id.
  VersionedManifest versioned_manifest() const { return VersionedManifest{checkpoint.manifest_id, manifest}; }
};

using SharedCheckpointState = std::shared_ptr<const CheckpointState>;

// The reader's sequence bound: both oracle bounds are `last_seq`, which
// only ever rises.
class DbReaderOracle final : public Oracle {
 public:
  DbReaderOracle(std::uint64_t last_seq, std::shared_ptr<const DbStatusManager> status_manager)
      : status_manager_(std::move(status_manager)), last_seq_(last_seq) {}

  std::uint64_t last_committed_seq() const override { return last_seq_.load(); }
  std::uint64_t last_remote_persisted_seq() const override { return last_seq_.load(); }
  std::uint64_t last_seq() const { return last_seq_.load(); }

  // Raises `last_seq` to `seq` (a compare-and-swap maximum).
  void raise_last_seq(std::uint64_t seq);
  const std::shared_ptr<const DbStatusManager>& status_manager() const { return status_manager_; }

 private:
  std::shared_ptr<const DbStatusManager> status_manager_;
  std::atomic<std::uint64_t> last_seq_;
};

// Where a replay ended: every WAL table up to `last_wal_id` and every row up
// to `last_seq` is accounted for.
struct ReplayOutcome {
  std::uint64_t last_wal_id = 0;
  std::uint64_t last_seq = 0;
};

class DbReaderInner {
 public:
  std::shared_ptr<ManifestStore> manifest_store;
  std::shared_ptr<const TableStore> table_store;
  ReaderOptions options;
  // The current state; the pointer is copied under the read lock and
  // swapped under the write lock.
  struct GuardedState {
    mutable std::shared_mutex mutex;
    SharedCheckpointState state;  // guarded by mutex
  };
  std::shared_ptr<GuardedState> state;
  std::shared_ptr<const SystemClock> system_clock;
  std::shared_ptr<DbReaderOracle> oracle;
  std::shared_ptr<const Reader> reader;
  std::shared_ptr<DbStatusManager> status_manager;
  std::shared_ptr<const DbRand> rand;
  MetricsRecorderHelper metrics = MetricsRecorderHelper::noop();
  // Runs the replay's WAL loads and the reads' block fetches.
  std::shared_ptr<quarn::runtime::ThreadPool> pool;

  // The checkpoint the reader wrote last: the current state's, or a newer
  // one whose state was never published because its rebuild failed. The
  // poller's clean-up deletes it either way.
  quarn::base::Uuid owned_checkpoint() const;
  void set_owned_checkpoint(const quarn::base::Uuid& id);

  // The current state (a shared handle, taken under the read lock).
  SharedCheckpointState current_state() const;

  // Unset cell: success. Success recorded: Closed. An error recorded: it.
  std::expected<void, VorelDBError> check_closed() const;

  // ---- Reads ----
  std::expected<std::optional<quarn::base::Bytes>, VorelDBError> get_with_options(quarn::base::ByteView key,
                                                                                  const ReadOptions& options) const;
  std::expected<std::optional<KeyValue>, VorelDBError> get_key_value_with_options(quarn::base::ByteView key,
                                                                                  const ReadOptions& options) const;
  std::expected<std::vector<std::optional<quarn::base::Bytes>>, VorelDBError> multi_get_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const;
  std::expected<std::vector<std::optional<KeyValue>>, VorelDBError> multi_get_key_value_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const;
  std::expected<DbIterator, VorelDBError> scan_with_options(BytesRange range, const ScanOptions& options,
                                                            std::optional<quarn::base::Bytes> prefix) const;

  // ---- Replay (wal_replay_into.cc) ----
  // Replays WAL tables after the queue's front memtable (or after the
  // core's replay_after_wal_id and last_l0_seq for an empty queue) into new
  // memtables pushed at the front. Ends at the newest WAL table in the store
  // with `replay_new_wals`, else before the core's next_wal_sst_id. A WAL
  // table that vanished ends the replay quietly.
  std::expected<ReplayOutcome, VorelDBError> replay_wal_into(const ManifestCore& core,
                                                             ImmutableMemtableQueue& imm_memtables,
                                                             bool replay_new_wals) const;
  // The state for `checkpoint` on `manifest`: the current memtables above
  // the new manifest's last_l0_seq kept (cut when the cutoff falls inside
  // one), then the WAL tables after them replayed.
  std::expected<CheckpointState, VorelDBError> rebuild_checkpoint_state(Manifest manifest, Checkpoint checkpoint,
                                                                         const CheckpointState& current) const;
  // Replays WAL tables written since the current state was built and
  // publishes the result; one WAL id lookup when nothing is new.
  std::expected<void, VorelDBError> maybe_replay_new_wals();
  // Raises the oracle, reports the durable sequence number, swaps the
  // state in and reports the segments (with the manifest after a rebuild).
  void publish(CheckpointState next, bool with_manifest);

  // ---- Checkpoint (manifest_poller.cc) ----
  CheckpointOptions checkpoint_options() const;
  quarn::base::Uuid new_checkpoint_id() const;
  // Moves the reader's checkpoint to the newest manifest version in one
  // update of `stored`; the new checkpoint.
  std::expected<Checkpoint, VorelDBError> replace_checkpoint(StoredManifest& stored);
  // Rebuilds the state on the version `checkpoint` pins and publishes it.
  std::expected<void, VorelDBError> reestablish_checkpoint(const Checkpoint& checkpoint);
  // Extends the checkpoint once now is past its expiry minus half the
  // lifetime; re-establishes a checkpoint that vanished.
  std::expected<void, VorelDBError> maybe_refresh_checkpoint(StoredManifest& stored);

 private:
  mutable std::mutex checkpoint_mutex_;
  quarn::base::Uuid owned_checkpoint_;  // guarded by checkpoint_mutex_
};

// When a checkpoint that expires at `expire_time` is due for a refresh:
// its expiry minus half of `lifetime`, saturating at the earliest time.
quarn::base::SystemTime refresh_time(quarn::base::SystemTime expire_time, WideDuration lifetime);

// True when the error or any error in its chain of sources is an
// object-store "not found".
bool has_not_found_object_store_error(const VorelDBError& error);

// The reader's handle. Copies share one reader.
class DbReader : public PinnedReadOps<DbReader> {
 public:
  // Opens a reader on the latest manifest of `manifest_store`: the options
  // are checked, a checkpoint of the reader's own is written, the WAL tail
  // is replayed and the "manifest_poller" task is started. `stop` ends the
  // retry waits of the store layers beneath the two stores; close requests
  // it.
  static std::expected<DbReader, VorelDBError> open_internal(ReaderOptions options, MetricsRecorderHelper metrics,
                                                             std::shared_ptr<ManifestStore> manifest_store,
                                                             std::shared_ptr<const TableStore> table_store,
                                                             std::shared_ptr<const SystemClock> system_clock,
                                                             std::shared_ptr<const DbRand> rand,
                                                             std::stop_source stop = std::stop_source());

  // What `PinnedReadOps` builds the four read operations on. A scan range
  // without keys yields an iterator without rows.
  std::expected<std::optional<KeyValue>, Error> get_key_value_with_options(quarn::base::ByteView key,
                                                                          const ReadOptions& options) const;
  std::expected<std::vector<std::optional<KeyValue>>, Error> multi_get_key_value_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const;
  std::expected<DbIterator, Error> scan_inner(BytesRange range, const ScanOptions& options,
                                              std::optional<quarn::base::Bytes> prefix) const;

  DbStatus status() const { return inner_->status_manager->status(); }

  // Records a clean close (later reads fail with "db is closed"), stops the
  // poller, whose clean-up deletes the checkpoint, and closes the block
  // cache, also after a failed poller. The poller's failure, if it had
  // failed, is returned. A second call returns success at once.
  std::expected<void, Error> close();

  const std::shared_ptr<DbReaderInner>& inner() const { return inner_; }

  // Owns the task executor; stops the poller when the last handle goes.
  struct Tasks {
    ~Tasks();
    std::stop_source stop;
    std::unique_ptr<MessageHandlerExecutor> executor;
    std::mutex mutex;
    bool closed = false;  // guarded by mutex
  };

  DbReader(std::shared_ptr<DbReaderInner> inner, std::shared_ptr<Tasks> tasks)
      : inner_(std::move(inner)), tasks_(std::move(tasks)) {}

 private:
  std::shared_ptr<DbReaderInner> inner_;
  std::shared_ptr<Tasks> tasks_;
};

}  // namespace voreldb
