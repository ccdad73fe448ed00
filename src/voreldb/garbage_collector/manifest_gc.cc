#include "voreldb/garbage_collector/manifest_gc.h"

namespace voreldb {

ManifestGcTask::ManifestGcTask(GarbageCollectorDirectoryOptions options, std::shared_ptr<ManifestStore> manifest_store,
                               GcTaskShared shared) {
  gc_.sequence = manifest_store->sequence();
  gc_.options = std::move(options);
  gc_.resource = "Manifest";
  gc_.log_target = kManifestGcLogTarget;
  gc_.noun = "manifest";
  gc_.shared = std::move(shared);
  // Expired checkpoints were removed at the start of the run: only live ones
  // protect a version.
  gc_.referenced = [manifest_store](std::uint64_t latest) -> std::expected<std::set<std::uint64_t>, VorelDBError> {
    const Manifest manifest = QUARN_TRY(manifest_store->read_manifest(latest));
    std::set<std::uint64_t> referenced;
    for (const Checkpoint& checkpoint : manifest.core.checkpoints) referenced.insert(checkpoint.manifest_id);
    return referenced;
  };
}

std::expected<void, VorelDBError> ManifestGcTask::collect(quarn::base::SystemTime now) {
  return collect_versions(gc_, now);
}

}  // namespace voreldb
