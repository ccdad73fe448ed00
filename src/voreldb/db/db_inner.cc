#include "voreldb/db/db_inner.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/waker.h"
#include "voreldb/txn/snapshot_manager.h"
#include "voreldb/utils.h"

namespace voreldb {

namespace {

VorelDBError read_channel_error(quarn::runtime::RecvError error) {
  return VorelDBError(
      error_data::ReadChannelError{make_message_error("RecvError", std::string(quarn::runtime::to_string(error)))});
}

}  // namespace

std::expected<void, VorelDBError> DbInner::check_closed() const {
  const std::optional<ClosedResult> closed = status_manager->result_reader().read();
  if (!closed) return {};
  if (*closed) return std::unexpected(VorelDBError(VorelDBError::Code::Closed));
  return std::unexpected(closed->error());
}

std::optional<std::uint64_t> DbInner::min_active_seq() const {
  std::optional<std::uint64_t> result = snapshot_manager ? snapshot_manager->min_active_seq() : std::nullopt;
  if (const std::optional<std::uint64_t> txn = txn_manager ? txn_manager->min_active_seq() : std::nullopt) {
    result = result ? std::min(*result, *txn) : *txn;
  }
  return result;
}

std::expected<WriteHandle, VorelDBError> DbInner::write_with_options(WriteBatch batch, const WriteOptions& options,
                                                                     std::optional<CommittingTxn> txn) {
  stats->write_batch_count->increment(1);
  stats->write_ops->increment(batch.op_count());
  QUARN_TRY(check_closed());
  if (batch.is_empty()) return std::unexpected(VorelDBError(VorelDBError::Code::EmptyBatch));

  auto [done, done_rx] = quarn::runtime::oneshot<WriteReply>();
  BatchWriterMessage message{BatchWriterMessage::Write{std::move(batch), options, std::move(txn), std::move(done)}};
  QUARN_TRY(maybe_apply_backpressure());
  QUARN_TRY(write_tx->send(std::move(message)));

  auto reply = done_rx.recv();
  if (!reply) return std::unexpected(read_channel_error(reply.error()));
  if (!*reply) return std::unexpected(std::move(*reply).error());
  auto [handle, watcher] = std::move(**reply);
  if (!options.await_durable) return handle;
  // The close ends the wait too: rows appended while the flush task was
  // already cleaning up would otherwise leave a cell nobody writes.
  const WatchableOnceCellReader<ClosedResult> closed = status_manager->result_reader();
  const auto waker = quarn::base::Waker::create();
  const quarn::runtime::Subscription on_durable = watcher.subscribe(waker);
  const quarn::runtime::Subscription on_closed = closed.subscribe(waker);
  for (;;) {
    if (std::optional<DurableResult> durable = watcher.read()) {
      if (!*durable) return std::unexpected(durable->error());
      return handle;
    }
    QUARN_TRY(check_closed());
    waker->park();
  }
}

std::pair<std::uint64_t, std::shared_ptr<ImmutableMemtable>> DbInner::immutable_memtable_bytes() const {
  std::shared_ptr<const COWDbState> snapshot;
  {
    std::shared_lock lock(state->mutex);
    snapshot = state->state.state();
  }
  std::uint64_t total = 0;
  for (const auto& frozen : snapshot->imm_memtable) {
    const KVTableMetadata meta = frozen->table()->metadata();
    total += table_store->estimate_encoded_size_compacted(meta.entry_num, meta.entries_size_in_bytes);
  }
  std::shared_ptr<ImmutableMemtable> oldest =
      snapshot->imm_memtable.empty() ? nullptr : snapshot->imm_memtable.back();
  return {total, std::move(oldest)};
}

std::expected<void, VorelDBError> DbInner::maybe_apply_backpressure() const {
  auto& log = quarn::base::logger(kDbLogTarget);
  const auto unflushed_bytes = [this] {
    return (wal_buffer ? wal_buffer->estimated_bytes() : 0) + immutable_memtable_bytes().first;
  };
  for (;;) {
    QUARN_TRY(check_closed());
    const std::uint64_t wal = wal_buffer ? wal_buffer->estimated_bytes() : 0;
    auto [imm, oldest] = immutable_memtable_bytes();
    const std::uint64_t total = wal + imm;
    stats->total_mem_size_bytes->set(static_cast<std::int64_t>(total));
    if (log.should_log(spdlog::level::trace)) {
      log.trace(
          "checking backpressure [total_mem_size_bytes={}, wal_size_bytes={}, imm_memtable_size_bytes={}, "
          "max_unflushed_bytes={}]",
          format_bytes_si(total), format_bytes_si(wal), format_bytes_si(imm),
          format_bytes_si(settings.max_unflushed_bytes));
    }
    if (total < settings.max_unflushed_bytes) return {};

    stats->backpressure_count->increment(1);
    log.warn(
        "unflushed memtable size exceeds max_unflushed_bytes. applying backpressure. [total_mem_size_bytes={}, "
        "wal_size_bytes={}, imm_memtable_size_bytes={}, max_unflushed_bytes={}]",
        format_bytes_si(total), format_bytes_si(wal), format_bytes_si(imm),
        format_bytes_si(settings.max_unflushed_bytes));

    std::optional<DurableWatcher> memtable_flushed;
    if (oldest) memtable_flushed.emplace(oldest->flushed().reader());
    std::optional<DurableWatcher> wal_durable = wal_buffer ? wal_buffer->watcher_for_oldest_unflushed_wal() : std::nullopt;
    const WatchableOnceCellReader<ClosedResult> closed = status_manager->result_reader();

    const auto waker = quarn::base::Waker::create();
    std::vector<quarn::runtime::Subscription> subscriptions;
    subscriptions.push_back(closed.subscribe(waker));
    if (memtable_flushed) subscriptions.push_back(memtable_flushed->subscribe(waker));
    if (wal_durable) subscriptions.push_back(wal_durable->subscribe(waker));
    // With nothing to wait on, the next status change (a durable sequence
    // number, a manifest, a close) is the earliest sign of progress; polling
    // instead would spin.
    std::optional<quarn::runtime::WatchReceiver<DbStatus>> status_changes;
    if (!memtable_flushed && !wal_durable) {
      status_changes.emplace(status_manager->subscribe());
      subscriptions.push_back(status_changes->subscribe(waker));
    }

    // The estimate and the watchers come from separate reads: a WAL released
    // in between leaves nothing to watch although the limit is no longer
    // reached, so look again now that every watcher is in place.
    if (unflushed_bytes() < settings.max_unflushed_bytes) return {};

    const Instant deadline = system_clock->monotonic_now() + kBackpressureWarnInterval;
    for (bool next_pass = false; !next_pass;) {
      for (const DurableWatcher* cell : {memtable_flushed ? &*memtable_flushed : nullptr,
                                         wal_durable ? &*wal_durable : nullptr}) {
        if (cell == nullptr) continue;
        if (auto value = cell->read()) {
          if (!*value) return std::unexpected(value->error());
          next_pass = true;
        }
      }
      if (next_pass) break;
      QUARN_TRY(check_closed());
      if (status_changes && status_changes->has_changed()) break;
      if (system_clock->monotonic_now() >= deadline) {
        log.warn("backpressure timeout: waited 30s, no memtable/WAL flushed yet");
        break;
      }
      system_clock->park_until(waker, deadline);
    }
  }
}

std::expected<void, VorelDBError> DbInner::request_batch_writer_flush(bool flush_memtable) {
  auto [reply, reply_rx] = quarn::runtime::oneshot<FlushReply>();
  auto result = [&]() -> std::expected<void, VorelDBError> {
    QUARN_TRY(write_tx->send(BatchWriterMessage{BatchWriterMessage::Flush{flush_memtable, std::move(reply)}}));
    auto answer = reply_rx.recv();
    if (!answer) return std::unexpected(read_channel_error(answer.error()));
    if (!*answer) return std::unexpected(std::move(*answer).error());
    auto flushed = (*answer)->recv();
    if (!flushed) return std::unexpected(read_channel_error(flushed.error()));
    return *flushed;
  }();
  if (!result) {
    quarn::base::logger(kDbLogTarget).debug("request_batch_writer_flush failed [error={}]", result.error().to_string());
  }
  return result;
}

std::uint64_t DbInner::recent_flushed_wal_id_for_freeze() const {
  if (wal_buffer) return wal_buffer->recent_flushed_wal_id();
  std::shared_lock lock(state->mutex);
  const auto& snapshot = *state->state.state();
  if (!snapshot.imm_memtable.empty()) return snapshot.imm_memtable.front()->recent_flushed_wal_id();
  return snapshot.manifest.value.core.replay_after_wal_id;
}

void DbInner::freeze_and_notify(std::uint64_t recent_flushed_wal_id) {
  state->state.freeze_memtable(recent_flushed_wal_id);
  // Without a running tracker the message waits in its channel; a closed
  // channel means the database is closing, which reports itself.
  if (tracker_tx) (void)tracker_tx->send(TrackerMessage{TrackerMessage::MemtableFrozen{}});
}

std::expected<void, VorelDBError> DbInner::replay_memtable(ReplayedMemtable replayed) {
  const std::uint64_t recent_flushed = recent_flushed_wal_id_for_freeze();
  std::unique_lock lock(state->mutex);
  if (!state->state.memtable().is_empty()) freeze_and_notify(recent_flushed);
  state->state.modify([&](StateModifier& modifier) {
    modifier.state.manifest.value.core.next_wal_sst_id = replayed.last_wal_id + 1;
  });
  if (oracle->last_seq() > replayed.last_seq || oracle->last_committed_seq() > replayed.last_seq) {
    quarn::base::program_fault("replayed memtable is behind the sequence oracle");
  }
  oracle->raise_last_seq(replayed.last_seq);
  oracle->raise_last_committed_seq(replayed.last_seq);
  const std::int64_t previous_tick = mono_clock->last_tick();
  mono_clock->set_last_tick(replayed.last_tick);
  if (previous_tick > replayed.last_tick) {
    lock.unlock();
    return std::unexpected(VorelDBError(error_data::InvalidClockTick{previous_tick, replayed.last_tick}));
  }
  state->state.replace_memtable(std::move(replayed.table));
  if (wal_buffer) wal_buffer->raise_recent_flushed_wal_id(replayed.last_wal_id);
  const DirtyObject<Manifest> manifest = state->state.state()->manifest;
  lock.unlock();
  status_manager->report_manifest(VersionedManifest{manifest.id.id, manifest.value});
  return {};
}

std::expected<WriteHandle, Error> Db::write_with_options(WriteBatch batch, const WriteOptions& options) {
  auto written = inner_->write_with_options(std::move(batch), options);
  if (!written) return std::unexpected(Error(written.error()));
  return *written;
}

std::expected<void, Error> Db::check_closed() const {
  auto open = inner_->check_closed();
  if (!open) return std::unexpected(Error(open.error()));
  return {};
}

}  // namespace voreldb
