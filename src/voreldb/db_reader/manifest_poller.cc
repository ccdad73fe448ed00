#include "voreldb/db_reader/manifest_poller.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "runtime/channel.h"
#include "voreldb/cached_object_store/head.h"

namespace voreldb {

namespace {

constexpr Duration kLongestPollInterval = std::chrono::hours(24 * 365 * 100);

bool same_runs(const std::vector<SortedRun>& a, const std::vector<SortedRun>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].sst_views != b[i].sst_views) return false;
  }
  return true;
}

bool same_segment_trees(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].prefix != b[i].prefix) return false;
    const LsmTreeState& x = *a[i].tree;
    const LsmTreeState& y = *b[i].tree;
    if (x.last_compacted_l0_sst_view_id != y.last_compacted_l0_sst_view_id ||
        x.last_compacted_l0_sst_id != y.last_compacted_l0_sst_id || x.l0 != y.l0 ||
        !same_runs(x.compacted, y.compacted)) {
      return false;
    }
  }
  return true;
}

// An optional UTC time in its debug form: None, or Some(<RFC 3339 time>).
std::string expire_time_debug(const std::optional<quarn::base::SystemTime>& time) {
  return time ? "Some(" + format_rfc3339(*time) + ")" : "None";
}

}  // namespace

bool tables_changed(const ManifestCore& current, const ManifestCore& next) {
  return current.tree().last_compacted_l0_sst_view_id != next.tree().last_compacted_l0_sst_view_id ||
         next.last_l0_seq > current.last_l0_seq || !same_runs(current.tree().compacted, next.tree().compacted) ||
         !same_segment_trees(current.segments, next.segments);
}

// ---- Checkpoint operations of the reader ----

CheckpointOptions DbReaderInner::checkpoint_options() const {
  return CheckpointOptions{options.checkpoint_lifetime.to_clock(), std::nullopt, std::nullopt};
}

quarn::base::Uuid DbReaderInner::new_checkpoint_id() const {
  auto rng = rand->rng();
  return quarn::base::Uuid::v4(*rng);
}

std::expected<Checkpoint, VorelDBError> DbReaderInner::replace_checkpoint(StoredManifest& stored) {
  const quarn::base::Uuid old_id = current_state()->checkpoint.id;
  const quarn::base::Uuid new_id = new_checkpoint_id();
  QUARN_TRY(stored.replace_checkpoint(old_id, new_id, checkpoint_options()));
  set_owned_checkpoint(new_id);
  const Checkpoint* replaced = stored.manifest().core.find_checkpoint(new_id);
  if (replaced == nullptr) quarn::base::program_fault("update applied but checkpoint not found");
  return *replaced;
}

std::expected<void, VorelDBError> DbReaderInner::reestablish_checkpoint(const Checkpoint& checkpoint) {
  const SharedCheckpointState current = current_state();
  Manifest manifest = QUARN_TRY(manifest_store->read_manifest(checkpoint.manifest_id));
  CheckpointState next = QUARN_TRY(rebuild_checkpoint_state(std::move(manifest), checkpoint, *current));
  publish(std::move(next), true);
  return {};
}

std::expected<void, VorelDBError> DbReaderInner::maybe_refresh_checkpoint(StoredManifest& stored) {
  const Checkpoint seen = current_state()->checkpoint;
  if (!seen.expire_time) quarn::base::program_fault("Expected checkpoint expiration time to be set");
  if (system_clock->now() <= refresh_time(*seen.expire_time, options.checkpoint_lifetime)) return {};

  auto refreshed = stored.refresh_checkpoint(seen.id, options.checkpoint_lifetime.to_clock());
  if (!refreshed) {
    if (refreshed.error().code() != VorelDBError::Code::CheckpointMissing) return std::unexpected(refreshed.error());
    quarn::base::logger(kDbReaderLogTarget)
        .warn("reader checkpoint missing, re-establishing [checkpoint_id={}]", seen.id.to_string());
    const Checkpoint replaced = QUARN_TRY(replace_checkpoint(stored));
    return reestablish_checkpoint(replaced);
  }
  const Checkpoint* updated = stored.manifest().core.find_checkpoint(seen.id);
  if (updated == nullptr) quarn::base::program_fault("update applied but checkpoint not found");
  {
    std::unique_lock lock(state->mutex);
    // Only this task publishes states, but a state that moved on keeps its
    // own checkpoint.
    if (state->state->checkpoint.id == seen.id && state->state->checkpoint.expire_time == seen.expire_time) {
      auto next = std::make_shared<CheckpointState>(*state->state);
      next->checkpoint = *updated;
      state->state = std::move(next);
    }
  }
  quarn::base::logger(kDbReaderLogTarget)
      .info("refreshed checkpoint [checkpoint_id={}, expire_time={}]", seen.id.to_string(),
            expire_time_debug(updated->expire_time));
  return {};
}

// ---- The task ----

std::vector<MessageTickerDef<DbReaderMessage>> ManifestPoller::tickers() {
  MessageTickerDef<DbReaderMessage> ticker;
  // A ticker adds its period to the time of the last tick: a period beyond
  // a century would overflow that sum and means "hardly ever" anyway.
  ticker.interval = std::min(inner_->options.manifest_poll_interval.to_clock(), kLongestPollInterval);
  ticker.message_factory = [] { return DbReaderMessage{}; };
  return {std::move(ticker)};
}

std::expected<void, VorelDBError> ManifestPoller::handle(DbReaderMessage /*message*/) {
  DbReaderInner& inner = *inner_;
  StoredManifest stored = QUARN_TRY(StoredManifest::load(inner.manifest_store, inner.system_clock));
  const bool changed = tables_changed(inner.current_state()->manifest.core, stored.manifest().core);
  if (changed) {
    const Checkpoint replaced = QUARN_TRY(inner.replace_checkpoint(stored));
    QUARN_TRY(inner.reestablish_checkpoint(replaced));
  } else {
    QUARN_TRY(inner.maybe_replay_new_wals());
  }
  return inner.maybe_refresh_checkpoint(stored);
}

std::expected<void, VorelDBError> ManifestPoller::cleanup(MessageStream<DbReaderMessage>& /*messages*/,
                                                          const ClosedResult& /*result*/) {
  StoredManifest stored = QUARN_TRY(StoredManifest::load(inner_->manifest_store, inner_->system_clock));
  const quarn::base::Uuid id = inner_->owned_checkpoint();
  quarn::base::logger(kDbReaderLogTarget)
      .info("deleting reader established checkpoint for shutdown [checkpoint_id={}]", id.to_string());
  QUARN_TRY(stored.delete_checkpoint(id));
  // After a failed move the state still names the replaced checkpoint,
  // which that move already removed: deleting it then changes nothing.
  const quarn::base::Uuid published = inner_->current_state()->checkpoint.id;
  if (published != id) QUARN_TRY(stored.delete_checkpoint(published));
  return {};
}

std::expected<void, VorelDBError> spawn_manifest_poller(const std::shared_ptr<DbReaderInner>& inner,
                                                        MessageHandlerExecutor& executor) {
  auto [sender, receiver] = quarn::runtime::unbounded_channel<DbReaderMessage>();
  auto added = executor.add_handler<DbReaderMessage>(std::string(kManifestPollerTaskName),
                                                     std::make_unique<ManifestPoller>(inner), std::move(receiver));
  auto monitor = executor.monitor_on();
  // Nothing ever sends: the ticker alone drives the task.
  { auto dropped = std::move(sender); }
  if (!monitor) return std::unexpected(monitor.error());
  return added;
}

}  // namespace voreldb
