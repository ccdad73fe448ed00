#include "voreldb/garbage_collector/detach_gc.h"

#include <algorithm>

#include "base/program_fault.h"

namespace voreldb {

DetachGcTask::DetachGcTask(GarbageCollectorScheduleOptions options,
                           std::shared_ptr<quarn::objstore::ObjectStore> object_store,
                           std::shared_ptr<const SystemClock> clock, std::shared_ptr<ManifestStore> manifest_store,
                           std::shared_ptr<const GcStats> stats)
    : options_(std::move(options)),
      object_store_(std::move(object_store)),
      clock_(std::move(clock)),
      manifest_store_(std::move(manifest_store)),
      stats_(std::move(stats)) {}

std::expected<std::vector<ExternalDb>, VorelDBError> DetachGcTask::find_detachable(
    const StoredManifest& stored) const {
  std::vector<ExternalDb> candidates;
  for (const ExternalDb& entry : stored.manifest().external_dbs) {
    if (entry.sst_ids.empty() && entry.final_checkpoint_id) candidates.push_back(entry);
  }
  if (candidates.empty()) return candidates;
  const std::map<std::uint64_t, Manifest> referenced =
      QUARN_TRY(manifest_store_->read_referenced_manifests(stored.id(), stored.manifest()));
  std::vector<ExternalDb> detachable;
  for (ExternalDb& candidate : candidates) {
    if (!candidate.final_checkpoint_id) quarn::base::program_fault("candidates must have final_checkpoint_id");
    const bool still_read = std::ranges::any_of(referenced, [&](const auto& version) {
      return std::ranges::any_of(version.second.external_dbs, [&](const ExternalDb& other) {
        return other.final_checkpoint_id == candidate.final_checkpoint_id && !other.sst_ids.empty();
      });
    });
    if (!still_read) detachable.push_back(std::move(candidate));
  }
  return detachable;
}

std::expected<void, VorelDBError> DetachGcTask::detach_from_parent(const ExternalDb& entry) const {
  if (!entry.final_checkpoint_id) quarn::base::program_fault("detachable entries must have final_checkpoint_id");
  // The path comes from a stored manifest: one that is no object path is
  // refused here, never joined.
  auto root = quarn::objstore::Path::parse(entry.path);
  if (!root) return std::unexpected(VorelDBError(error_data::InvalidObjectStorePath{entry.path}));
  auto parent = ManifestStore::create(*root, object_store_, manifest_store_->sequence()->retry_policy());
  StoredManifest stored = QUARN_TRY(StoredManifest::load(std::move(parent), clock_));
  return stored.delete_checkpoint(*entry.final_checkpoint_id);
}

std::expected<void, VorelDBError> DetachGcTask::collect(quarn::base::SystemTime) {
  StoredManifest stored = QUARN_TRY(StoredManifest::load(manifest_store_, clock_));
  const std::vector<ExternalDb> detachable = QUARN_TRY(find_detachable(stored));
  auto& log = quarn::base::logger(kDetachGcLogTarget);
  std::vector<Uuid> detached;
  for (const ExternalDb& entry : detachable) {
    auto result = detach_from_parent(entry);
    if (!result) {
      if (result.error().code() == VorelDBError::Code::InvalidObjectStorePath) {
        log.warn("skipping clone parent with an invalid path [parent_path={}]", entry.path);
      } else {
        log.error("failed to delete pinning checkpoint on parent [parent_path={}, error={}]", entry.path,
                  result.error().to_string());
      }
      continue;
    }
    detached.push_back(*entry.final_checkpoint_id);
    log.info("detached clone from parent [parent_path={}, final_checkpoint_id={}]", entry.path,
             entry.final_checkpoint_id->to_string());
  }
  if (detached.empty()) return {};
  QUARN_TRY(stored.maybe_apply_update(
      [&](const DirtyObject<Manifest>& current) -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
        DirtyObject<Manifest> dirty = current;
        const std::size_t removed = std::erase_if(dirty.value.external_dbs, [&](const ExternalDb& entry) {
          return entry.final_checkpoint_id && std::ranges::find(detached, *entry.final_checkpoint_id) != detached.end();
        });
        if (removed == 0) return std::nullopt;
        return dirty;
      }));
  stats_->gc_detach_count->increment(detached.size());
  return {};
}

}  // namespace voreldb
