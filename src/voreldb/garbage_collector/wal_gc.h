// The WAL task and the WAL fence task: delete the write-ahead-log tables
// (non-empty objects) or fences (empty objects) below the latest manifest's
// `replay_after_wal_id` that no referenced manifest still needs and that are
// older than `min_age`.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "voreldb/garbage_collector/versioned_gc.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

inline constexpr std::string_view kWalGcLogTarget = "voreldb::garbage_collector::wal_gc";
inline constexpr std::string_view kWalFenceDryRunNote =
    "WAL fence GC is dry-run by default. This is a conservative setting. Set wal_fence_options.dry_run=false and use "
    "a conservative min_age to enable. Silence this log with wal_fence_options=None. See #352 for details.";

class WalGcTask final : public GcTask {
 public:
  WalGcTask(GarbageCollectorDirectoryOptions options, std::shared_ptr<ManifestStore> manifest_store,
            std::shared_ptr<TableStore> table_store, GcTaskShared shared, bool fence);

  std::expected<void, VorelDBError> collect(quarn::base::SystemTime now) override;
  std::string_view resource() const override { return fence_ ? "WAL fence" : "WAL"; }

  // Old enough, and outside (replay_after_wal_id, next_wal_sst_id) of every
  // referenced manifest.
  static bool is_wal_sst_eligible_for_deletion(quarn::base::SystemTime now, const SstObjectMetadata& sst,
                                               std::optional<std::chrono::milliseconds> min_age,
                                               const std::map<std::uint64_t, Manifest>& referenced);

 private:
  GarbageCollectorDirectoryOptions options_;
  std::shared_ptr<ManifestStore> manifest_store_;
  std::shared_ptr<TableStore> table_store_;
  GcTaskShared shared_;
  bool fence_;
};

}  // namespace voreldb
