#include "voreldb/garbage_collector/compacted_gc.h"

#include <algorithm>

#include <fmt/chrono.h>

#include "voreldb/compactor/compactor_state_protocols.h"

namespace voreldb {

using quarn::base::SystemTime;

namespace {

SystemTime ulid_time(const quarn::base::Ulid& ulid) { return time_of_millis(ulid.timestamp_ms()); }

}  // namespace

std::string utc_debug(SystemTime time) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole).count();
  std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", whole);
  // The fraction only when there is one: in milliseconds when it is whole
  // milliseconds, else in nanoseconds.
  if (fraction % 1'000'000 == 0 && fraction != 0) {
    text += fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction != 0) {
    text += fmt::format(".{:09}", fraction);
  }
  return text + "Z";
}

CompactedGcTask::CompactedGcTask(GarbageCollectorDirectoryOptions options,
                                 std::shared_ptr<ManifestStore> manifest_store,
                                 std::shared_ptr<CompactionsStore> compactions_store,
                                 std::shared_ptr<TableStore> table_store, GcTaskShared shared)
    : options_(std::move(options)),
      manifest_store_(std::move(manifest_store)),
      compactions_store_(std::move(compactions_store)),
      table_store_(std::move(table_store)),
      shared_(std::move(shared)) {}

SystemTime CompactedGcTask::compaction_low_watermark_dt(const std::optional<VersionedCompactions>& compactions) {
  if (!compactions || compactions->compactions.recent_compactions.empty()) return SystemTime{};
  SystemTime earliest = SystemTime::max();
  for (const auto& [id, compaction] : compactions->compactions.recent_compactions) {
    earliest = std::min(earliest, ulid_time(id));
  }
  return earliest;
}

std::optional<std::chrono::milliseconds> CompactedGcTask::compacted_sst_min_age() const {
  return gc_min_age(options_.min_age, resource());
}

std::unordered_set<SsTableId> collect_active_ssts(const std::map<std::uint64_t, Manifest>& manifests) {
  std::unordered_set<SsTableId> active;
  for (const auto& [version, manifest] : manifests) {
    for (const LsmTreeState* tree : manifest.core.trees()) {
      for (const SsTableView& view : tree->l0) active.insert(view.sst.id);
      for (const SortedRun& run : tree->compacted) {
        for (const SsTableView& view : run.sst_views) active.insert(view.sst.id);
      }
    }
  }
  return active;
}

std::expected<SystemTime, VorelDBError> newest_l0_dt(const Manifest& manifest) {
  std::optional<SystemTime> newest;
  for (const LsmTreeState* tree : manifest.core.trees()) {
    std::optional<SystemTime> tree_time;
    for (const SsTableView& view : tree->l0) {
      if (view.sst.id.is_wal()) {
        quarn::base::logger(kCompactedGcLogTarget)
            .error("found WAL id when unwrapping compacted ID [id={}]", gc_id_text(view.sst.id));
        return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
      }
      const SystemTime time = ulid_time(view.sst.id.ulid());
      tree_time = tree_time ? std::max(*tree_time, time) : time;
    }
    if (!tree_time && tree->last_compacted_l0_sst_view_id) tree_time = ulid_time(*tree->last_compacted_l0_sst_view_id);
    if (tree_time) newest = newest ? std::max(*newest, *tree_time) : *tree_time;
  }
  return newest.value_or(SystemTime{});
}

std::expected<void, VorelDBError> CompactedGcTask::collect(SystemTime now) {
  // Compactions first, then the manifest: a record's outputs are newer than
  // the record, so outputs that only the compactions file names stay above
  // the cutoff; a manifest read first could miss outputs committed (and the
  // record pruned) before the compactions read.
  const CompactorStateView view = QUARN_TRY(CompactorStateReader(manifest_store_, compactions_store_).read_view());
  const SystemTime low_watermark = compaction_low_watermark_dt(view.compactions);
  const std::map<std::uint64_t, Manifest> referenced =
      QUARN_TRY(manifest_store_->read_referenced_manifests(view.manifest.id, view.manifest.manifest));
  const std::unordered_set<SsTableId> active = collect_active_ssts(referenced);

  SystemTime configured = SystemTime{};
  if (const auto min_age = compacted_sst_min_age()) {
    if (now.time_since_epoch() >= *min_age) {
      configured = now - *min_age;
    } else {
      quarn::base::logger(kCompactedGcLogTarget)
          .warn("min_age reaches before the Unix epoch; nothing is old enough [min_age_ms={}]", min_age->count());
    }
  }
  const SystemTime most_recent = QUARN_TRY(newest_l0_dt(view.manifest.manifest));
  const SystemTime cutoff = std::min({low_watermark, configured, most_recent});
  quarn::base::logger(kCompactedGcLogTarget)
      .debug("calculated compacted SST GC cutoff [cutoff_dt={}, configured_min_age_dt={}, "
             "compaction_low_watermark_dt={}, most_recent_sst_dt={}]",
             utc_debug(cutoff), utc_debug(configured), utc_debug(low_watermark), utc_debug(most_recent));

  const std::vector<SstObjectMetadata> listed = QUARN_TRY(table_store_->list_compacted_ssts());
  std::vector<GcCandidate<SsTableId>> candidates;
  for (const SstObjectMetadata& sst : listed) {
    if (ulid_time(sst.id.ulid()) < cutoff && !active.contains(sst.id)) {
      candidates.push_back(GcCandidate<SsTableId>{sst.id, sst.meta});
    }
  }
  GcRunEnd end{kCompactedGcLogTarget, options_.dry_run,
               GcRunTexts{"dry run: skipping SST deletion [count={}]", "dry run: would delete SST but skipped [id={}]",
                          "error deleting SST [id={}, error={}]", ""},
               shared_.counter, shared_.pool};
  finish_gc_run<SsTableId>(end, std::move(candidates), shared_.filter.get(),
                           [table_store = table_store_](const SsTableId& id) { return table_store->delete_sst(id); });
  return {};
}

}  // namespace voreldb
