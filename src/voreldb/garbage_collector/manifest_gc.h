// The manifest task: deletes manifest versions older than `min_age` that are
// neither the latest nor pinned by one of the latest version's checkpoints.
#pragma once

#include <memory>

#include "voreldb/garbage_collector/versioned_gc.h"
#include "voreldb/manifest/manifest_store.h"

namespace voreldb {

inline constexpr std::string_view kManifestGcLogTarget = "voreldb::garbage_collector::manifest_gc";

class ManifestGcTask final : public GcTask {
 public:
  ManifestGcTask(GarbageCollectorDirectoryOptions options, std::shared_ptr<ManifestStore> manifest_store,
                 GcTaskShared shared);

  std::expected<void, VorelDBError> collect(quarn::base::SystemTime now) override;
  std::string_view resource() const override { return "Manifest"; }

 private:
  VersionedGc<Manifest> gc_;
};

}  // namespace voreldb
