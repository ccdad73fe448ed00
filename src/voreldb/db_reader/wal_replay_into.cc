// The reader's WAL replay into immutable memtables, the rebuild of its
// state on a new checkpoint and the publication of a finished state.
#include <utility>

#include "base/logging.h"
#include "base/try.h"
#include "voreldb/db/db_state.h"
#include "voreldb/db/wal_replay.h"
#include "voreldb/db_reader/db_reader.h"

namespace voreldb {

namespace {

// The replay's checks hold for every WAL the writer wrote; a failure means
// stored WAL contents that no writer could have produced: a data error,
// never a crash.
VorelDBError broken_replay(std::string_view condition) {
  quarn::base::logger(kDbReaderLogTarget).error("WAL replay found inconsistent tables [condition={}]", condition);
  return VorelDBError(VorelDBError::Code::InvalidDBState);
}

}  // namespace

std::expected<ReplayOutcome, VorelDBError> DbReaderInner::replay_wal_into(const ManifestCore& core,
                                                                          ImmutableMemtableQueue& imm_memtables,
                                                                          bool replay_new_wals) const {
  ReplayOutcome cursor{core.replay_after_wal_id, core.last_l0_seq};
  if (!imm_memtables.empty()) {
    const ImmutableMemtable& front = *imm_memtables.front();
    cursor.last_wal_id = front.recent_flushed_wal_id();
    cursor.last_seq = front.table()->last_seq().value_or(cursor.last_seq);
  }
  std::uint64_t end = core.next_wal_sst_id;
  if (replay_new_wals) {
    const std::uint64_t newest = QUARN_TRY(table_store->last_seen_wal_id(cursor.last_wal_id));
    end = newest + 1;
  }
  if (end <= cursor.last_wal_id + 1) return cursor;

  WalReplayOptions replay_options;
  replay_options.replay_after_seq = cursor.last_seq;
  replay_options.sst_batch_size = 4;
  replay_options.min_memtable_bytes = options.max_memtable_bytes;
  WalReplayIterator replay =
      QUARN_TRY(WalReplayIterator::range(replay_options, core, table_store, pool, cursor.last_wal_id + 1, end));
  for (;;) {
    auto next = replay.next();
    if (!next) {
      // A WAL table removed while the replay ran ends the log.
      if (has_not_found_object_store_error(next.error())) return cursor;
      return std::unexpected(std::move(next).error());
    }
    if (!*next) return cursor;
    ReplayedTable& replayed = **next;
    if (replayed.last_wal_id <= cursor.last_wal_id) {
      return std::unexpected(broken_replay("assertion failed: replayed_table.last_wal_id > replay_after_wal_id"));
    }
    cursor.last_wal_id = replayed.last_wal_id;
    if (replayed.table->is_empty() || replayed.last_seq <= cursor.last_seq) continue;
    const std::optional<std::uint64_t> first_seq = replayed.table->first_seq();
    if (!first_seq) return std::unexpected(broken_replay("expected first_seq on non-empty table"));
    if (*first_seq <= cursor.last_seq) {
      return std::unexpected(broken_replay("assertion failed: first_seq > last_committed_seq"));
    }
    cursor.last_seq = replayed.last_seq;
    imm_memtables.push_front(std::make_shared<ImmutableMemtable>(std::move(replayed.table), replayed.last_wal_id));
  }
}

std::expected<CheckpointState, VorelDBError> DbReaderInner::rebuild_checkpoint_state(
    Manifest manifest, Checkpoint checkpoint, const CheckpointState& current) const {
  // Rows at or below the cutoff are in the new version's tables already.
  const std::uint64_t cutoff = manifest.core.last_l0_seq;
  ImmutableMemtableQueue kept;
  for (const auto& memtable : current.imm_memtables) {
    const KVTable& table = *memtable->table();
    const std::optional<std::uint64_t> last = table.last_seq();
    const std::optional<std::uint64_t> first = table.first_seq();
    if (table.is_empty() || !last || !first || *last <= cutoff) continue;
    if (*first > cutoff) {
      kept.push_back(memtable);
    } else {
      auto cut = QUARN_TRY(memtable->filter_after_seq(cutoff, nullptr));
      kept.push_back(std::move(cut));
    }
  }
  const ReplayOutcome outcome = QUARN_TRY(replay_wal_into(manifest.core, kept, !options.skip_new_wal_replay));
  CheckpointState next;
  next.manifest = std::move(manifest);
  next.imm_memtables = std::move(kept);
  next.checkpoint = std::move(checkpoint);
  next.last_wal_id = outcome.last_wal_id;
  next.last_seq = outcome.last_seq;
  return next;
}

std::expected<void, VorelDBError> DbReaderInner::maybe_replay_new_wals() {
  if (options.skip_new_wal_replay) return {};
  const SharedCheckpointState current = current_state();
  const std::uint64_t newest = QUARN_TRY(table_store->last_seen_wal_id(current->last_wal_id));
  if (newest <= current->last_wal_id) return {};
  ImmutableMemtableQueue memtables = current->imm_memtables;
  const ReplayOutcome outcome = QUARN_TRY(replay_wal_into(current->manifest.core, memtables, true));
  CheckpointState next;
  next.manifest = current->manifest;
  next.imm_memtables = std::move(memtables);
  next.checkpoint = current->checkpoint;
  next.last_wal_id = outcome.last_wal_id;
  next.last_seq = outcome.last_seq;
  publish(std::move(next), false);
  return {};
}

void DbReaderInner::publish(CheckpointState next, bool with_manifest) {
  // The oracle rises before the swap: a read that pairs the old state with
  // the new bound sees what it saw before, as the old state holds no row
  // above its own last_seq.
  oracle->raise_last_seq(next.last_seq);
  status_manager->report_durable_seq(next.last_seq);
  auto published = std::make_shared<const CheckpointState>(std::move(next));
  {
    std::unique_lock lock(state->mutex);
    state->state = published;
  }
  SegmentSet segments = collect_touched_segments(*published);
  if (with_manifest) {
    status_manager->report_manifest_and_memtable_segments(published->versioned_manifest(), std::move(segments));
  } else {
    status_manager->report_memtable_segments(std::move(segments));
  }
}

}  // namespace voreldb
