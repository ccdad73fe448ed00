#include "voreldb/db/batch_write.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/waker.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/debug_format.h"
#include "voreldb/iter/merge_operator.h"

namespace voreldb {

namespace {

bool starts_with(const quarn::base::Bytes& value, const quarn::base::Bytes& prefix) {
  return value.size() >= prefix.size() &&
         std::equal(prefix.view().begin(), prefix.view().end(), value.view().begin());
}

// The rows of a batch, through the merge operator when it holds operands.
std::expected<BoxedRowEntryIterator, VorelDBError> batch_rows(const DbInner& inner, const WriteBatch& batch,
                                                              std::uint64_t seq, std::int64_t now) {
  auto rows = std::make_unique<WriteBatchIterator>(batch, BytesRange::unbounded(), IterationOrder::Ascending, seq,
                                                   now, inner.settings.default_ttl);
  if (!batch.has_merge()) return rows;
  if (!inner.merge_operator) return std::unexpected(VorelDBError(VorelDBError::Code::MergeOperatorMissing));
  return std::make_unique<MergeOperatorIterator>(inner.merge_operator, std::move(rows), false);
}

}  // namespace

std::expected<void, VorelDBError> check_batch_antichain(const SegmentSet& segments) {
  const quarn::base::Bytes* previous = nullptr;
  for (const auto& segment : segments) {
    if (previous != nullptr && starts_with(segment, *previous)) {
      return std::unexpected(VorelDBError(error_data::InvalidSegmentPrefix{segment, *previous}));
    }
    previous = &segment;
  }
  return {};
}

std::expected<void, VorelDBError> check_segment_prefix_antichain(SegmentSet& segments, const KVTable& table) {
  std::vector<quarn::base::Bytes> known;
  for (const auto& prefix : segments) {
    const bool recorded = QUARN_TRY(table.ensure_valid_segment(prefix));
    if (recorded) known.push_back(prefix);
  }
  for (const auto& prefix : known) segments.erase(prefix);
  return {};
}

WriteReply DbInner::write_batch(const WriteBatch& batch, const WriteOptions& options,
                                const std::optional<CommittingTxn>& txn) {
  const std::int64_t now = QUARN_TRY(mono_clock->now());

  std::uint64_t seq = 0;
  if (options.seq == 0) {
    seq = oracle->next_seq();
  } else {
    const std::uint64_t current = oracle->last_seq();
    if (options.seq <= current) {
      return std::unexpected(VorelDBError(error_data::InvalidSequenceNumber{options.seq, current}));
    }
    oracle->raise_last_seq(options.seq);
    seq = options.seq;
  }

  if (txn && txn_manager->check_has_conflict(txn->id)) {
    return std::unexpected(VorelDBError(VorelDBError::Code::TransactionConflict));
  }

  BoxedRowEntryIterator iterator = QUARN_TRY(batch_rows(*this, batch, seq, now));
  QUARN_TRY(iterator->init());
  std::vector<RowEntry> rows;
  SegmentSet segments;
  std::uint64_t bytes = 0;
  for (;;) {
    std::optional<RowEntry> row = QUARN_TRY(iterator->next());
    if (!row) break;
    if (!rows.empty() && rows.back().key == row->key) {
      if (rows.back().expire_ts == row->expire_ts) {
        quarn::base::program_fault("iterator emitted duplicate keys [key=" + debug_form::byte_string(row->key.view()) +
                                   "]");
      }
      return std::unexpected(
          VorelDBError(error_data::IncompatibleMergeTtls{row->key, rows.back().expire_ts, row->expire_ts}));
    }
    if (prefix_extractor) {
      quarn::base::Bytes segment = QUARN_TRY(extract_segment_prefix(*prefix_extractor, row->key));
      segments.insert(std::move(segment));
    }
    bytes += row->key.size() + row->value.len();
    rows.push_back(std::move(*row));
  }

  QUARN_TRY(validate_segment_antichain(segments));

  std::optional<DurableWatcher> watcher;
  if (wal_enabled) {
    watcher.emplace(wal_buffer->append(rows));
    QUARN_TRY(wal_buffer->maybe_trigger_flush());
    (void)write_entries_to_memtable(rows, segments);
  } else {
    watcher.emplace(write_entries_to_memtable(rows, segments));
  }
  stats->memtable_write_bytes->increment(bytes);
  if (wal_buffer) wal_buffer->track_last_applied_seq(seq);

  if (txn) {
    txn_manager->track_recent_committed_txn(txn->id, seq);
  } else {
    txn_manager->track_recent_committed_write_batch(batch.keys(), seq);
  }
  record_memtable_sequence(seq);

  auto frozen = maybe_freeze_current_memtable();
  if (!frozen) {
    // The rows are committed and visible already: a write reported failed
    // while readers see it must not go on silently, so the database closes
    // with the error.
    status_manager->write_result(std::unexpected(frozen.error()));
    return std::unexpected(std::move(frozen).error());
  }
  return std::pair{WriteHandle{seq, now}, std::move(*watcher)};
}

void DbInner::record_memtable_sequence(std::uint64_t seq) {
  const quarn::base::SystemTime time = system_clock->now();
  std::shared_lock lock(state->mutex);
  state->state.memtable().table()->record_sequence(seq, time);
}

DurableWatcher DbInner::write_entries_to_memtable(std::span<const RowEntry> rows, const SegmentSet& segments) {
  std::shared_lock lock(state->mutex);
  const std::shared_ptr<KVTable>& table = state->state.memtable().table();
  if (!segments.empty()) {
    status_manager->add_memtable_segments(segments);
    table->record_touched_segments(segments);
  }
  for (const RowEntry& row : rows) table->put(row);
  return table->durable().reader();
}

std::expected<void, VorelDBError> DbInner::validate_segment_antichain(const SegmentSet& segments) {
  if (segments.empty()) return {};
  QUARN_TRY(check_batch_antichain(segments));
  SegmentSet remaining = segments;
  std::shared_lock lock(state->mutex);
  QUARN_TRY(check_segment_prefix_antichain(remaining, *state->state.memtable().table()));
  const COWDbState& snapshot = *state->state.state();
  for (const auto& frozen : snapshot.imm_memtable) {
    if (remaining.empty()) break;
    QUARN_TRY(check_segment_prefix_antichain(remaining, *frozen->table()));
  }
  for (const auto& prefix : remaining) {
    QUARN_TRY(snapshot.manifest.value.core.check_segment_prefix_antichain(prefix.view()));
  }
  return {};
}

std::expected<void, VorelDBError> DbInner::maybe_freeze_current_memtable() {
  const std::uint64_t flushed_wal_id = recent_flushed_wal_id_for_freeze();
  std::unique_lock lock(state->mutex);
  const KVTableMetadata meta = state->state.memtable().metadata();
  const COWDbState& snapshot = *state->state.state();
  const std::uint64_t last_frozen_wal_id = snapshot.imm_memtable.empty()
                                               ? snapshot.manifest.value.core.replay_after_wal_id
                                               : snapshot.imm_memtable.front()->recent_flushed_wal_id();
  const std::uint64_t estimate = table_store->estimate_encoded_size_compacted(meta.entry_num, meta.entries_size_in_bytes);
  if (flushed_wal_id < last_frozen_wal_id) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
  const bool enough_wal_tables = flushed_wal_id - last_frozen_wal_id >= settings.max_wal_flushes_before_l0_flush;
  if ((enough_wal_tables || estimate >= settings.l0_sst_size_bytes) && !state->state.memtable().is_empty()) {
    freeze_and_notify(flushed_wal_id);
  }
  return {};
}

FlushReply DbInner::flush_batch_writer(bool flush_memtable) {
  std::optional<quarn::runtime::OneshotReceiver<DurableResult>> flushed;
  if (wal_enabled) {
    auto receiver = QUARN_TRY(wal_buffer->flush());
    flushed.emplace(std::move(receiver));
  } else {
    auto [tx, rx] = quarn::runtime::oneshot<DurableResult>();
    (void)std::move(tx).send(DurableResult{});
    flushed.emplace(std::move(rx));
  }
  if (flush_memtable) {
    const std::uint64_t flushed_wal_id = recent_flushed_wal_id_for_freeze();
    std::unique_lock lock(state->mutex);
    if (!state->state.memtable().is_empty()) freeze_and_notify(flushed_wal_id);
  }
  return std::move(*flushed);
}

// ---- The task ----------------------------------------------------------------

WriteBatchEventHandler::~WriteBatchEventHandler() = default;

std::expected<void, VorelDBError> WriteBatchEventHandler::handle(BatchWriterMessage message) {
  if (auto* flush = std::get_if<BatchWriterMessage::Flush>(&message.message)) {
    (void)std::move(flush->reply).send(inner_->flush_batch_writer(flush->flush_memtable));
    return {};
  }
  auto& write = std::get<BatchWriterMessage::Write>(message.message);
  WriteReply reply = inner_->write_batch(write.batch, write.options, write.txn);
  if (is_first_write_ && !inner_->wal_enabled && reply && write.options.await_durable) {
    first_write_monitor_ = std::jthread(
        [watcher = reply->second, clock = inner_->system_clock](std::stop_token stop) {
          monitor_first_write(watcher, clock, std::move(stop));
        });
  }
  is_first_write_ = false;
  (void)std::move(write.done).send(std::move(reply));
  return {};
}

std::expected<void, VorelDBError> WriteBatchEventHandler::cleanup(MessageStream<BatchWriterMessage>& messages,
                                                                  const ClosedResult& result) {
  const VorelDBError error = result ? VorelDBError(VorelDBError::Code::Closed) : result.error();
  while (auto message = messages.next()) {
    std::visit([&](auto& m) {
      if constexpr (std::is_same_v<std::decay_t<decltype(m)>, BatchWriterMessage::Write>) {
        (void)std::move(m.done).send(std::unexpected(error));
      } else {
        (void)std::move(m.reply).send(std::unexpected(error));
      }
    }, message->message);
  }
  return {};
}

void monitor_first_write(DurableWatcher watcher, std::shared_ptr<const SystemClock> clock, std::stop_token stop) {
  const auto waker = quarn::base::Waker::create();
  const quarn::runtime::Subscription on_value = watcher.subscribe(waker);
  const std::stop_callback on_stop(stop, [&waker] { waker->wake(); });
  const Instant deadline = clock->monotonic_now() + std::chrono::seconds(5);
  for (;;) {
    if (watcher.read() || stop.stop_requested()) return;
    if (clock->monotonic_now() >= deadline) break;
    clock->park_until(waker, deadline);
  }
  quarn::base::logger(kBatchWriteLogTarget)
      .warn(
          "First write not durable after 5 seconds and WAL is disabled. VorelDB does not automatically flush "
          "memtables until `l0_sst_size_bytes` is reached. If writer is single threaded or has low throughput, the "
          "applications must call `flush` to ensure durability in a timely manner.");
}

}  // namespace voreldb
