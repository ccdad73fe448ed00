#include "voreldb/compactor/compactor_state_protocols.h"

#include "base/logging.h"
#include "base/uuid.h"

namespace voreldb {

namespace {

constexpr std::string_view kTaskName = "compactor";

spdlog::logger& log() { return quarn::base::logger(kCompactorStateProtocolsLogTarget); }

bool lost_race(const VorelDBError& error) {
  return error.code() == VorelDBError::Code::TransactionalObjectVersionExists;
}

std::expected<void, VorelDBError> check_not_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(VorelDBError(error_data::BackgroundTaskCancelled{std::string(kTaskName)}));
  return {};
}

Compactions desired_compactions(const CompactorState& state) {
  Compactions desired = state.compactions().value;
  desired.retain_active_and_last_finished();
  return desired;
}

}  // namespace

CompactorStateView CompactorStateView::from(const CompactorState& state) {
  const auto& compactions = state.compactions();
  const auto& manifest = state.manifest();
  CompactorStateView view;
  view.compactions = VersionedCompactions{compactions.id.id, compactions.value};
  view.manifest.id = manifest.id.id;
  view.manifest.manifest = manifest.value;
  for (auto& segment : view.manifest.manifest.core.segments) {
    segment.tree = std::make_shared<LsmTreeState>(*segment.tree);
  }
  return view;
}

std::expected<CompactorStateWriter, VorelDBError> CompactorStateWriter::create(
    std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
    quarn::base::Duration manifest_update_timeout, std::shared_ptr<DbRand> rand,
    std::shared_ptr<const quarn::base::Clock> clock, std::stop_token stop) {
  auto stored_manifest = QUARN_TRY(StoredManifest::load(std::move(manifest_store), clock));
  auto manifest =
      QUARN_TRY(FenceableManifest::init_compactor(std::move(stored_manifest), manifest_update_timeout, clock));
  auto stored_compactions = QUARN_TRY(StoredCompactions::try_load(compactions_store));
  if (!stored_compactions) {
    log().info("creating new compactions file [compactor_epoch=0]");
    stored_compactions = QUARN_TRY(StoredCompactions::init(std::move(compactions_store), Compactions{}));
  }
  return fence(std::move(manifest), std::move(*stored_compactions), manifest_update_timeout, std::move(rand),
               std::move(clock), std::move(stop));
}

std::expected<CompactorStateWriter, VorelDBError> CompactorStateWriter::fence(
    FenceableManifest manifest, StoredCompactions stored, quarn::base::Duration manifest_update_timeout,
    std::shared_ptr<DbRand> rand, std::shared_ptr<const quarn::base::Clock> clock, std::stop_token stop) {
  auto compactions = QUARN_TRY(FenceableCompactions::init_with_epoch(std::move(stored), manifest_update_timeout,
                                                                     std::move(clock), manifest.local_epoch()));
  auto dirty_manifest = QUARN_TRY(manifest.prepare_dirty());
  QUARN_TRY(check_stored_manifest(dirty_manifest.value));
  // Work handed out by an earlier compactor is handed out again; Running
  // records keep their worker until their heartbeat times out.
  for (;;) {
    QUARN_TRY(check_not_stopped(stop));
    auto dirty = QUARN_TRY(compactions.prepare_dirty());
    for (auto& [id, compaction] : dirty.value.recent_compactions) {
      if (compaction.status != CompactionStatus::Scheduled) continue;
      compaction.set_status(CompactionStatus::Submitted);
      compaction.set_worker(std::nullopt);
    }
    dirty.value.retain_active_and_last_finished();
    auto written = compactions.update(std::move(dirty));
    if (written) break;
    if (!lost_race(written.error())) return std::unexpected(std::move(written).error());
    QUARN_TRY(compactions.refresh());
  }
  auto dirty_compactions = QUARN_TRY(compactions.prepare_dirty());
  CompactorState state(std::move(dirty_manifest), std::move(dirty_compactions));
  return CompactorStateWriter(std::move(state), std::move(manifest), std::move(compactions), std::move(rand),
                              std::move(stop));
}

std::expected<void, VorelDBError> CompactorStateWriter::refresh() {
  QUARN_TRY(load_compactions());
  return load_manifest();
}

std::expected<void, VorelDBError> CompactorStateWriter::load_manifest() {
  QUARN_TRY(manifest_.refresh());
  auto dirty = QUARN_TRY(manifest_.prepare_dirty());
  return state_.merge_remote_manifest(std::move(dirty));
}

std::expected<void, VorelDBError> CompactorStateWriter::load_compactions() {
  QUARN_TRY(compactions_.refresh());
  auto dirty = QUARN_TRY(compactions_.prepare_dirty());
  state_.merge_remote_compactions(std::move(dirty));
  return {};
}

std::expected<void, VorelDBError> CompactorStateWriter::write_state_safely() {
  QUARN_TRY(write_manifest_safely());
  return write_compactions_safely();
}

std::expected<void, VorelDBError> CompactorStateWriter::write_manifest_once() {
  quarn::base::Uuid checkpoint_id;
  {
    auto rng = rand_->rng();
    checkpoint_id = quarn::base::Uuid::v4(*rng);
  }
  CheckpointOptions options;
  options.lifetime = kCompactorCheckpointLifetime;
  QUARN_TRY(manifest_.write_checkpoint(checkpoint_id, options));
  // The state takes over the version that now holds the checkpoint.
  auto dirty = QUARN_TRY(manifest_.prepare_dirty());
  QUARN_TRY(state_.merge_remote_manifest(std::move(dirty)));
  return manifest_.update(DirtyObject<Manifest>{state_.manifest().id, state_.manifest().value});
}

std::expected<void, VorelDBError> CompactorStateWriter::write_manifest_safely() {
  for (;;) {
    QUARN_TRY(check_not_stopped(stop_));
    QUARN_TRY(load_manifest());
    auto written = write_manifest_once();
    if (written) return {};
    if (!lost_race(written.error())) return written;
    log().debug("conflicting manifest version. updating and retrying write again.");
  }
}

std::expected<void, VorelDBError> CompactorStateWriter::write_compactions_safely() {
  Compactions desired = desired_compactions(state_);
  for (;;) {
    QUARN_TRY(check_not_stopped(stop_));
    auto dirty = QUARN_TRY(compactions_.prepare_dirty());
    dirty.value = std::move(desired);
    auto written = compactions_.update(std::move(dirty));
    if (written) {
      auto fresh = QUARN_TRY(compactions_.prepare_dirty());
      state_.set_compactions(std::move(fresh));
      return {};
    }
    if (!lost_race(written.error())) return written;
    QUARN_TRY(load_compactions());
    desired = desired_compactions(state_);
  }
}

std::expected<CompactorStateView, VorelDBError> CompactorStateReader::read_view() const {
  CompactorStateView view;
  auto stored = QUARN_TRY(StoredCompactions::try_load(compactions_store_));
  if (stored) view.compactions = VersionedCompactions{stored->id(), stored->compactions()};
  auto latest = QUARN_TRY(manifest_store_->read_latest_manifest());
  view.manifest = VersionedManifest{latest.first, std::move(latest.second)};
  return view;
}

}  // namespace voreldb
