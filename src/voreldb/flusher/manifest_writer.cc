#include "voreldb/flusher/manifest_writer.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/logging.h"
#include "base/overloaded.h"
#include "base/program_fault.h"

namespace voreldb {

namespace {

constexpr std::string_view kLogTarget = "voreldb::memtable_flusher::manifest_writer";

// Wakes the writer whenever the database status changes (a durable sequence
// number among others), so staged uploads waiting on the WAL are recorded.
class DurableSeqNotifier final : public Notifier<ManifestWriterCommand> {
 public:
  explicit DurableSeqNotifier(quarn::runtime::WatchReceiver<DbStatus> status) : status_(std::move(status)) {}

  quarn::runtime::Subscription subscribe(std::shared_ptr<quarn::base::Waker> waker) override {
    return status_.subscribe(std::move(waker));
  }
  std::optional<ManifestWriterCommand> try_notify() override {
    if (!status_.has_changed()) return std::nullopt;
    (void)status_.get_and_mark_seen();
    return ManifestWriterCommand{ManifestWriterCommand::DurableSeqAdvanced{}};
  }

 private:
  quarn::runtime::WatchReceiver<DbStatus> status_;
};

std::uint64_t first_seq_of(const ImmutableMemtable& memtable) {
  const std::optional<std::uint64_t> first = memtable.table()->first_seq();
  if (!first) quarn::base::program_fault("immutable memtable has no entries");
  return *first;
}

}  // namespace

std::expected<void, VorelDBError> ManifestWriter::send_flush(std::optional<std::uint64_t> bound,
                                                             FlushReplyTx reply) const {
  auto sent = tx_.send_or_return(ManifestWriterCommand{ManifestWriterCommand::Flush{bound, std::move(reply)}});
  if (sent) return {};
  auto& flush = std::get<ManifestWriterCommand::Flush>(sent.error().message.command);
  (void)std::move(flush.reply).send(std::unexpected(sent.error().error));
  return std::unexpected(std::move(sent.error().error));
}

ManifestWriterHandler::ManifestWriterHandler(FenceableManifest manifest, std::shared_ptr<DbInner> inner,
                                             SafeSender<TrackerMessage> tracker_tx)
    : fenced_manifest_(std::move(manifest)),
      inner_(std::move(inner)),
      tracker_tx_(std::move(tracker_tx)),
      through_seq_(inner_->oracle->last_remote_persisted_seq()) {}

std::vector<MessageTickerDef<ManifestWriterCommand>> ManifestWriterHandler::tickers() {
  std::vector<MessageTickerDef<ManifestWriterCommand>> tickers;
  tickers.push_back(MessageTickerDef<ManifestWriterCommand>{
      inner_->settings.manifest_poll_interval.to_clock(),
      [] { return ManifestWriterCommand{ManifestWriterCommand::RefreshManifest{}}; }, std::nullopt});
  return tickers;
}

std::vector<std::unique_ptr<Notifier<ManifestWriterCommand>>> ManifestWriterHandler::notifiers() {
  std::vector<std::unique_ptr<Notifier<ManifestWriterCommand>>> notifiers;
  notifiers.push_back(std::make_unique<DurableSeqNotifier>(inner_->status_manager->subscribe()));
  return notifiers;
}

std::expected<void, VorelDBError> ManifestWriterHandler::handle(ManifestWriterCommand command) {
  QUARN_TRY(handle_one(std::move(command)));
  return apply_ready_batch();
}

std::expected<void, VorelDBError> ManifestWriterHandler::handle_one(ManifestWriterCommand command) {
  return std::visit(
      quarn::base::Overloaded{
          [&](ManifestWriterCommand::Uploaded& uploaded) -> std::expected<void, VorelDBError> {
            const std::uint64_t first = uploaded.upload.first_seq;
            if (!staged_uploads_.emplace(first, std::move(uploaded.upload)).second) {
              return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
            }
            return {};
          },
          [&](ManifestWriterCommand::Flush& flush) -> std::expected<void, VorelDBError> {
            if (!flush.bound || *flush.bound <= through_seq_) {
              (void)std::move(flush.reply).send(FlushResult{through_seq_});
            } else {
              pending_flushes_.push_back(PendingFlush{*flush.bound, std::move(flush.reply)});
            }
            return {};
          },
          [&](ManifestWriterCommand::RefreshManifest& refresh) -> std::expected<void, VorelDBError> {
            return refresh_manifest_progress(std::move(refresh.reply));
          },
          [&](ManifestWriterCommand::DurableSeqAdvanced&) -> std::expected<void, VorelDBError> { return {}; },
      },
      command.command);
}

std::expected<void, VorelDBError> ManifestWriterHandler::refresh_manifest_progress(
    std::optional<RefreshReplyTx> reply) {
  auto refreshed = load_manifest();
  if (refreshed) (void)tracker_tx_.send(TrackerMessage{TrackerMessage::ManifestRefreshed{}});
  if (reply) (void)std::move(*reply).send(refreshed);
  return refreshed;
}

std::optional<std::vector<UploadedMemtable>> ManifestWriterHandler::take_next_ready_batch() {
  const std::uint64_t durable_seq = inner_->status_manager->status().durable_seq;
  const DbStateView view = inner_->state->view();
  std::vector<UploadedMemtable> batch;
  const ImmutableMemtableQueue& frozen = view.imm_memtable();
  for (auto it = frozen.rbegin(); it != frozen.rend(); ++it) {
    const std::uint64_t first = first_seq_of(**it);
    auto staged = staged_uploads_.find(first);
    if (staged == staged_uploads_.end()) break;
    if (staged->second.memtable != *it) {
      quarn::base::program_fault(fmt::format("uploaded memtable identity mismatch for first_seq {}", first));
    }
    if (inner_->wal_enabled && durable_seq < staged->second.last_seq) break;
    batch.push_back(std::move(staged->second));
    staged_uploads_.erase(staged);
  }
  if (batch.empty()) return std::nullopt;
  return batch;
}

std::expected<void, VorelDBError> ManifestWriterHandler::apply_ready_batch() {
  while (std::optional<std::vector<UploadedMemtable>> batch = take_next_ready_batch()) {
    const std::uint64_t through = batch->back().last_seq;
    QUARN_TRY(apply_uploaded_state(*batch));
    for (const UploadedMemtable& upload : *batch) upload.memtable->flushed().write({});
    inner_->stats->immutable_memtable_flushes->increment(batch->size());
    auto written = write_manifest_update_safely();
    if (!written) {
      for (const UploadedMemtable& upload : *batch) upload.memtable->table()->durable().write(written);
      return written;
    }
    quarn::base::logger(kLogTarget)
        .debug("l0 flush batch written to manifest [batch_size={}, through_seq={}]", batch->size(), through);
    through_seq_ = through;
    for (const UploadedMemtable& upload : *batch) {
      upload.memtable->table()->durable().write({});
      inner_->oracle->advance_durable_seq(upload.last_seq);
    }
    resolve_pending_flushes();
    (void)tracker_tx_.send(TrackerMessage{TrackerMessage::L0Flushed{through_seq_}});
  }
  return {};
}

std::expected<void, VorelDBError> ManifestWriterHandler::apply_uploaded_state(
    const std::vector<UploadedMemtable>& batch) {
  const std::optional<std::uint64_t> min_active = inner_->min_active_seq();
  const bool segmented = inner_->prefix_extractor != nullptr;
  auto& log = quarn::base::logger(kLogTarget);

  std::unique_lock lock(inner_->state->mutex);
  auto applied = inner_->state->state.modify([&](StateModifier& modifier) -> std::expected<void, VorelDBError> {
    ManifestCore& core = modifier.state.manifest.value.core;
    ImmutableMemtableQueue& queue = modifier.state.imm_memtable;
    for (const UploadedMemtable& upload : batch) {
      if (queue.empty()) quarn::base::program_fault("expected imm memtable");
      std::shared_ptr<ImmutableMemtable> oldest = queue.back();
      queue.pop_back();
      if (oldest != upload.memtable) quarn::base::program_fault("uploaded memtable is not the oldest frozen memtable");
      for (const SegmentedSstHandle& sst : upload.ssts) {
        const quarn::base::Ulid view_id = [&] {
          auto rng = inner_->rand->rng();
          return gen_ulid(*rng, *inner_->system_clock);
        }();
        LsmTreeState* tree = nullptr;
        if (!segmented) {
          if (!sst.segment_prefix.empty()) {
            return std::unexpected(
                VorelDBError(error_data::InvalidSegmentPrefix{sst.segment_prefix, quarn::base::Bytes{}}));
          }
          tree = &core.tree_mut();
        } else {
          tree = QUARN_TRY(core.maybe_insert_tree(sst.segment_prefix));
        }
        tree->l0.push_front(SsTableView::new_view(view_id, sst.handle));
      }
      core.replay_after_wal_id = oldest->recent_flushed_wal_id();
      const std::int64_t tick = oldest->table()->metadata().last_tick;
      if (tick < core.last_l0_clock_tick) {
        return std::unexpected(VorelDBError(error_data::InvalidClockTick{core.last_l0_clock_tick, tick}));
      }
      core.last_l0_clock_tick = tick;
      if (upload.last_seq <= core.last_l0_seq) quarn::base::program_fault("level-0 sequence number did not grow");
      core.last_l0_seq = upload.last_seq;
      core.recent_snapshot_min_seq = min_active.value_or(upload.last_seq);
      const SequenceTracker& samples = oldest->sequence_tracker();
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint64_t seq = samples.sequence_numbers()[i];
        // A decoded tracker may already be ahead of this memtable's samples.
        if (!core.sequence_tracker.sequence_numbers().empty() && seq < core.sequence_tracker.sequence_numbers().back()) {
          log.warn("skipping sequence sample below the manifest's last one [seq={}, last_seq={}]", seq,
                   core.sequence_tracker.sequence_numbers().back());
          continue;
        }
        const std::int64_t secs = samples.timestamps()[i];
        constexpr std::int64_t kLimit = INT64_MAX / 1'000'000'000;
        if (secs > kLimit || secs < -kLimit) continue;
        core.sequence_tracker.insert(seq, quarn::base::SystemTime(std::chrono::seconds(secs)));
      }
    }
    return {};
  });
  QUARN_TRY(applied);
  const DbStateView view = inner_->state->state.view();
  const DirtyObject<Manifest>& manifest = view.state()->manifest;
  inner_->status_manager->report_manifest_and_memtable_segments(VersionedManifest{manifest.id.id, manifest.value},
                                                                collect_touched_segments(view));
  return {};
}

DirtyObject<Manifest> ManifestWriterHandler::clone_local_manifest_for_write() const {
  std::shared_lock lock(inner_->state->mutex);
  return inner_->state->state.state()->manifest;
}

std::expected<void, VorelDBError> ManifestWriterHandler::write_manifest_update_safely() {
  for (;;) {
    auto updated = fenced_manifest_.update(clone_local_manifest_for_write());
    if (updated) return {};
    if (updated.error().code() != VorelDBError::Code::TransactionalObjectVersionExists) return updated;
    QUARN_TRY(load_manifest());
  }
}

std::expected<void, VorelDBError> ManifestWriterHandler::load_manifest() {
  QUARN_TRY(fenced_manifest_.refresh());
  DirtyObject<Manifest> remote = QUARN_TRY(fenced_manifest_.prepare_dirty());
  merge_remote_manifest(remote);
  return {};
}

void ManifestWriterHandler::merge_remote_manifest(const DirtyObject<Manifest>& remote) {
  DirtyObject<Manifest> merged;
  {
    std::unique_lock lock(inner_->state->mutex);
    inner_->state->state.merge_remote_manifest(remote);
    merged = inner_->state->state.state()->manifest;
    std::int64_t total = 0;
    std::int64_t largest = 0;
    for (const LsmTreeState* tree : merged.value.core.trees()) {
      const auto count = static_cast<std::int64_t>(tree->l0.size());
      total += count;
      largest = std::max(largest, count);
    }
    inner_->stats->l0_sst_count->set(total);
    inner_->stats->segment_max_l0_sst_count->set(largest);
  }
  inner_->status_manager->report_manifest(VersionedManifest{merged.id.id, merged.value});
}

void ManifestWriterHandler::resolve_pending_flushes() {
  std::vector<PendingFlush> waiting;
  for (PendingFlush& pending : pending_flushes_) {
    if (pending.bound <= through_seq_) {
      (void)std::move(pending.reply).send(FlushResult{through_seq_});
    } else {
      waiting.push_back(std::move(pending));
    }
  }
  pending_flushes_ = std::move(waiting);
}

std::expected<void, VorelDBError> ManifestWriterHandler::cleanup(MessageStream<ManifestWriterCommand>& commands,
                                                                 const ClosedResult& result) {
  ClosedResult outcome;
  if (result) {
    while (std::optional<ManifestWriterCommand> command = commands.next()) {
      outcome = handle(std::move(*command));
      if (!outcome) break;
    }
  }
  const bool fenced = !result && result.error().code() == VorelDBError::Code::Fenced;
  if (!fenced && outcome) {
    // The final write: whatever was applied but not yet written.
    for (;;) {
      DirtyObject<Manifest> dirty = clone_local_manifest_for_write();
      const VersionedManifest written{dirty.id.id + 1, dirty.value};
      auto updated = fenced_manifest_.update(std::move(dirty));
      if (updated) {
        inner_->status_manager->report_manifest(written);
        break;
      }
      if (updated.error().code() != VorelDBError::Code::TransactionalObjectVersionExists) {
        outcome = std::move(updated);
        break;
      }
      outcome = load_manifest();
      if (!outcome) break;
    }
  }
  while (std::optional<ManifestWriterCommand> command = commands.next()) {
    if (auto* flush = std::get_if<ManifestWriterCommand::Flush>(&command->command)) {
      pending_flushes_.push_back(PendingFlush{flush->bound.value_or(0), std::move(flush->reply)});
    } else if (auto* refresh = std::get_if<ManifestWriterCommand::RefreshManifest>(&command->command)) {
      if (refresh->reply) pending_refreshes_.push_back(std::move(*refresh->reply));
    }
  }
  const VorelDBError error =
      !result ? result.error() : (!outcome ? outcome.error() : VorelDBError(VorelDBError::Code::Closed));
  for (PendingFlush& pending : pending_flushes_) (void)std::move(pending.reply).send(std::unexpected(error));
  for (RefreshReplyTx& reply : pending_refreshes_) (void)std::move(reply).send(std::unexpected(error));
  pending_flushes_.clear();
  pending_refreshes_.clear();
  return outcome;
}

}  // namespace voreldb
