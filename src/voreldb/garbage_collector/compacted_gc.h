// The compacted task: deletes compacted tables that no referenced manifest
// lists and whose ULID time lies before a cutoff: the earliest of now minus
// `min_age`, the oldest recorded compaction and the newest level-0 table.
//
// Compaction outputs that only the compactions file names yet are newer than
// their record, and level-0 tables not yet in a manifest are newer than every
// recorded one, so neither is ever below the cutoff.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "voreldb/compactions/compactions_store.h"
#include "voreldb/compactor/compactor_state.h"
#include "voreldb/garbage_collector/versioned_gc.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

inline constexpr std::string_view kCompactedGcLogTarget = "voreldb::garbage_collector::compacted_gc";

class CompactedGcTask final : public GcTask {
 public:
  CompactedGcTask(GarbageCollectorDirectoryOptions options, std::shared_ptr<ManifestStore> manifest_store,
                  std::shared_ptr<CompactionsStore> compactions_store, std::shared_ptr<TableStore> table_store,
                  GcTaskShared shared);

  std::expected<void, VorelDBError> collect(quarn::base::SystemTime now) override;
  std::string_view resource() const override { return "Compacted SSTs"; }

  // The time of the oldest recorded compaction; the Unix epoch without one.
  static quarn::base::SystemTime compaction_low_watermark_dt(const std::optional<VersionedCompactions>& compactions);
  std::optional<std::chrono::milliseconds> compacted_sst_min_age() const;

 private:
  GarbageCollectorDirectoryOptions options_;
  std::shared_ptr<ManifestStore> manifest_store_;
  std::shared_ptr<CompactionsStore> compactions_store_;
  std::shared_ptr<TableStore> table_store_;
  GcTaskShared shared_;
};

// Every table a level-0 view or a sorted run of any tree of the manifests
// names.
std::unordered_set<SsTableId> collect_active_ssts(const std::map<std::uint64_t, Manifest>& manifests);

// The newest level-0 time over the manifest's trees: a tree's newest level-0
// table, else the view its compaction consumed last; the Unix epoch when no
// tree has one. A stored manifest with a WAL table in level 0 is damaged:
// InvalidDBState.
std::expected<quarn::base::SystemTime, VorelDBError> newest_l0_dt(const Manifest& manifest);

// A UTC time as the collector's debug lines write it.
std::string utc_debug(quarn::base::SystemTime time);

}  // namespace voreldb
