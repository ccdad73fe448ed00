// The detach task: once a clone reads no table of a parent database any
// more, and no manifest version it still references does either, it deletes
// the checkpoint it holds on that parent and drops the parent's entry from
// its own manifest.
#pragma once

#include <memory>
#include <vector>

#include "objstore/object_store.h"
#include "voreldb/clock.h"
#include "voreldb/config/settings.h"
#include "voreldb/garbage_collector/gc_task.h"
#include "voreldb/garbage_collector/stats.h"
#include "voreldb/manifest/manifest_store.h"

namespace voreldb {

inline constexpr std::string_view kDetachGcLogTarget = "voreldb::garbage_collector::detach_gc";

class DetachGcTask final : public GcTask {
 public:
  DetachGcTask(GarbageCollectorScheduleOptions options, std::shared_ptr<quarn::objstore::ObjectStore> object_store,
               std::shared_ptr<const SystemClock> clock, std::shared_ptr<ManifestStore> manifest_store,
               std::shared_ptr<const GcStats> stats);

  std::expected<void, VorelDBError> collect(quarn::base::SystemTime now) override;
  std::string_view resource() const override { return "Clone detach"; }

  // The entries of `stored` without tables but with a final checkpoint that
  // no referenced manifest still lists tables under.
  std::expected<std::vector<ExternalDb>, VorelDBError> find_detachable(const StoredManifest& stored) const;
  // Deletes the entry's checkpoint on its parent.
  std::expected<void, VorelDBError> detach_from_parent(const ExternalDb& entry) const;

 private:
  GarbageCollectorScheduleOptions options_;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  std::shared_ptr<const SystemClock> clock_;
  std::shared_ptr<ManifestStore> manifest_store_;
  std::shared_ptr<const GcStats> stats_;
};

}  // namespace voreldb
