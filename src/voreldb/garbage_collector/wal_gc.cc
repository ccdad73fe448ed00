#include "voreldb/garbage_collector/wal_gc.h"

#include "base/program_fault.h"

namespace voreldb {

WalGcTask::WalGcTask(GarbageCollectorDirectoryOptions options, std::shared_ptr<ManifestStore> manifest_store,
                     std::shared_ptr<TableStore> table_store, GcTaskShared shared, bool fence)
    : options_(std::move(options)),
      manifest_store_(std::move(manifest_store)),
      table_store_(std::move(table_store)),
      shared_(std::move(shared)),
      fence_(fence) {}

bool WalGcTask::is_wal_sst_eligible_for_deletion(quarn::base::SystemTime now, const SstObjectMetadata& sst,
                                                 std::optional<std::chrono::milliseconds> min_age,
                                                 const std::map<std::uint64_t, Manifest>& referenced) {
  if (!is_old_enough(now, sst.meta.last_modified, min_age)) return false;
  if (!sst.id.is_wal()) quarn::base::program_fault("found compacted id when unwrapping WAL ID");
  const std::uint64_t id = sst.id.wal_id();
  for (const auto& [version, manifest] : referenced) {
    if (manifest.core.replay_after_wal_id < id && id < manifest.core.next_wal_sst_id) return false;
  }
  return true;
}

std::expected<void, VorelDBError> WalGcTask::collect(quarn::base::SystemTime now) {
  const auto [latest_id, latest] = QUARN_TRY(manifest_store_->read_latest_manifest());
  const std::map<std::uint64_t, Manifest> referenced =
      QUARN_TRY(manifest_store_->read_referenced_manifests(latest_id, latest));
  const auto min_age = gc_min_age(options_.min_age, resource());
  const std::vector<SstObjectMetadata> listed =
      QUARN_TRY(table_store_->list_wal_ssts(0, latest.core.replay_after_wal_id));

  std::vector<GcCandidate<SsTableId>> candidates;
  for (const SstObjectMetadata& sst : listed) {
    if ((sst.meta.size == 0) != fence_) continue;
    if (!is_wal_sst_eligible_for_deletion(now, sst, min_age, referenced)) continue;
    candidates.push_back(GcCandidate<SsTableId>{sst.id, sst.meta});
  }
  const std::string name(resource());
  GcRunEnd end{kWalGcLogTarget, options_.dry_run,
               GcRunTexts{"dry run: skipping " + name + " deletion [count={}]",
                          "dry run: would delete " + name + " but skipped [id={}]",
                          "error deleting WAL SST [id={}, error={}]",
                          fence_ ? std::string(kWalFenceDryRunNote) : std::string()},
               shared_.counter, shared_.pool};
  finish_gc_run<SsTableId>(end, std::move(candidates), shared_.filter.get(),
                           [table_store = table_store_](const SsTableId& id) { return table_store->delete_sst(id); });
  return {};
}

}  // namespace voreldb
