#include "voreldb/compactor/compactor_state.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"

namespace voreldb {

using quarn::base::Ulid;

namespace {

spdlog::logger& log() { return quarn::base::logger(kCompactorStateLogTarget); }

std::string segment_text(const quarn::base::Bytes& segment) { return debug_form::byte_string(segment.view()); }

std::string run_ids_text(const std::vector<SortedRun>& runs) {
  std::vector<std::uint32_t> ids;
  for (const auto& run : runs) ids.push_back(run.id);
  return fmt::format("[{}]", fmt::join(ids, ", "));
}

bool strictly_descending(const std::vector<SortedRun>& runs) {
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[i].id >= runs[i - 1].id) return false;
  }
  return true;
}

std::expected<void, VorelDBError> invalid_state(std::string_view what, const std::string& where) {
  log().error("stored manifest cannot be merged by the compactor: {} [{}]", what, where);
  return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
}

std::expected<void, VorelDBError> check_tree(const LsmTreeState& tree, const quarn::base::Bytes& segment) {
  for (const auto& view : tree.l0) {
    if (view.sst.id.is_wal()) {
      return invalid_state("write-ahead-log table under a level-0 view",
                           fmt::format("segment={}, view={}", segment_text(segment), view.id.to_string()));
    }
  }
  if (!strictly_descending(tree.compacted)) {
    return invalid_state("sorted run ids not strictly descending",
                         fmt::format("segment={}, runs={}", segment_text(segment), run_ids_text(tree.compacted)));
  }
  return {};
}

// Which remote move of a record the compactor takes over, by local status.
bool accepts_remote(CompactionStatus local, CompactionStatus remote) {
  using S = CompactionStatus;
  switch (local) {
    case S::Submitted: return remote == S::Compacted;
    case S::Scheduled: return remote == S::Running || remote == S::Compacted;
    case S::Running: return remote == S::Scheduled || remote == S::Running || remote == S::Compacted;
    case S::Compacted: return remote == S::Compacted;
    case S::Completed:
    case S::Failed: return false;
  }
  return false;
}

// The level-0 view ids and the sorted-run ids among `sources`.
struct SourceSets {
  std::set<Ulid> views;
  std::unordered_set<std::uint32_t> runs;
};

SourceSets source_sets(const std::vector<SourceId>& sources) {
  SourceSets sets;
  for (const auto& source : sources) {
    if (source.kind() == SourceId::Kind::SstView) {
      sets.views.insert(source.view_id());
    } else {
      sets.runs.insert(source.run_id());
    }
  }
  return sets;
}

}  // namespace

std::expected<void, VorelDBError> check_stored_manifest(const Manifest& stored, const Manifest* own) {
  QUARN_TRY(check_tree(stored.core.tree(), quarn::base::Bytes()));
  for (const auto& segment : stored.core.segments) QUARN_TRY(check_tree(*segment.tree, segment.prefix));
  if (own == nullptr) return {};
  for (const auto& segment : own->core.segments) {
    if (segment.tree->is_empty()) continue;
    if (stored.core.tree_for_segment(segment.prefix.view()) == nullptr) {
      return invalid_state("compactor-only segment with data", "prefix=" + segment_text(segment.prefix));
    }
  }
  return {};
}

CompactorState::CompactorState(DirtyObject<Manifest> manifest, DirtyObject<Compactions> compactions)
    : manifest_(std::move(manifest)), compactions_(std::move(compactions)) {
  quarn::base::check_invariant(manifest_.value.compactor_epoch == compactions_.value.compactor_epoch,
                               "compactor epoch of the manifest and the compactions file differ");
}

std::expected<void, VorelDBError> CompactorState::add_compaction(Compaction compaction) {
  const CompactionSpec& spec = compaction.spec;
  for (const auto& [id, existing] : compactions_.value.recent_compactions) {
    if (!is_active(existing.status)) continue;
    bool conflict = false;
    if (const auto* drain = spec.drain()) {
      const auto* other = existing.spec.drain();
      conflict = other != nullptr && other->segment == drain->segment;
    } else {
      const auto* other = existing.spec.tiered();
      conflict = other != nullptr && other->destination == spec.tiered()->destination;
    }
    if (conflict) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidCompaction));
  }
  log().info("accepted submitted compaction [compaction={}]", compaction.display());
  const Ulid id = compaction.id;
  compactions_.value.recent_compactions.insert_or_assign(id, std::move(compaction));
  return {};
}

Compaction* CompactorState::find_compaction(const Ulid& id) {
  const auto found = compactions_.value.recent_compactions.find(id);
  if (found != compactions_.value.recent_compactions.end()) return &found->second;
  log().error("compaction not found [compaction_id={}]", id.to_string());
  return nullptr;
}

void CompactorState::fail_compaction(Compaction& compaction) {
  compaction.set_status(CompactionStatus::Failed);
  compactions_.value.retain_active_and_last_finished();
}

void CompactorState::finish_compaction(const Ulid& id, SortedRun output) {
  ManifestCore core = manifest_.value.core;
  Compaction* found = find_compaction(id);
  if (found == nullptr) return;
  Compaction& compaction = *found;
  log().info("finished compaction [spec={}]", compaction.spec.display());
  const auto* spec = compaction.spec.tiered();
  if (spec == nullptr) quarn::base::program_fault("finish_compaction with output SR called on a non-tiered spec");

  auto [view_ids, run_ids] = source_sets(spec->sources);
  run_ids.insert(spec->destination);
  quarn::base::check_invariant(!spec->sources.empty(), "illegal: empty compaction spec");
  const SourceId first = spec->sources.front();

  LsmTreeState* tree = core.tree_for_segment_mut(spec->segment.view());
  if (tree == nullptr) {
    log().error("finish_compaction: target segment missing [segment={}, compaction_id={}]",
                segment_text(spec->segment), id.to_string());
    fail_compaction(compaction);
    return;
  }

  std::deque<SsTableView> l0;
  for (const auto& view : tree->l0) {
    if (!view_ids.contains(view.id)) l0.push_back(view);
  }

  std::vector<SortedRun> runs;
  bool placed = false;
  for (const auto& run : tree->compacted) {
    if (!placed && output.id >= run.id) {
      runs.push_back(output);
      placed = true;
    }
    if (!run_ids.contains(run.id)) runs.push_back(run);
  }
  if (!placed) runs.push_back(std::move(output));
  // Descending input gives descending output; only a stored tree that
  // breaks the order gets here.
  if (!strictly_descending(runs)) {
    log().error("finish_compaction: sorted run ids not strictly descending [runs={}, compaction_id={}]",
                run_ids_text(runs), id.to_string());
    fail_compaction(compaction);
    return;
  }

  if (first.kind() == SourceId::Kind::SstView) {
    std::optional<Ulid> table_id;
    for (const auto& view : tree->l0) {
      if (view.id != first.view_id()) continue;
      if (view.sst.id.is_wal()) {
        log().error("finish_compaction: found WAL id under a level-0 view [view={}, compaction_id={}]",
                    view.id.to_string(), id.to_string());
        fail_compaction(compaction);
        return;
      }
      table_id = view.sst.id.ulid();
      break;
    }
    tree->last_compacted_l0_sst_view_id = first.view_id();
    tree->last_compacted_l0_sst_id = table_id;
  }

  tree->l0 = std::move(l0);
  tree->compacted = std::move(runs);
  manifest_.value.core = std::move(core);
  manifest_.value.prune_external_sst_ids();
  compaction.set_status(CompactionStatus::Completed);
  compactions_.value.retain_active_and_last_finished();
}

void CompactorState::finish_drain_compaction(const Ulid& id) {
  ManifestCore core = manifest_.value.core;
  Compaction* found = find_compaction(id);
  if (found == nullptr) return;
  Compaction& compaction = *found;
  log().info("finished drain compaction [spec={}]", compaction.spec.display());
  const auto* spec = compaction.spec.drain();
  if (spec == nullptr) {
    quarn::base::program_fault(
        fmt::format("finish_drain_compaction called on a tiered spec [compaction_id={}]", id.to_string()));
  }

  const auto [view_ids, run_ids] = source_sets(spec->sources);

  LsmTreeState* tree = core.tree_for_segment_mut(spec->segment.view());
  if (tree == nullptr) {
    log().error("finish_drain_compaction: target segment missing [segment={}, compaction_id={}]",
                segment_text(spec->segment), id.to_string());
    fail_compaction(compaction);
    return;
  }

  for (const auto& view : tree->l0) {
    if (!view_ids.contains(view.id)) continue;
    if (view.sst.id.is_wal()) {
      log().error("finish_drain_compaction: found WAL id under a level-0 view [view={}, compaction_id={}]",
                  view.id.to_string(), id.to_string());
      fail_compaction(compaction);
      return;
    }
    tree->last_compacted_l0_sst_view_id = view.id;
    tree->last_compacted_l0_sst_id = view.sst.id.ulid();
    break;
  }
  std::erase_if(tree->l0, [&](const SsTableView& view) { return view_ids.contains(view.id); });
  std::erase_if(tree->compacted, [&](const SortedRun& run) { return run_ids.contains(run.id); });

  manifest_.value.core = std::move(core);
  manifest_.value.prune_external_sst_ids();
  compaction.set_status(CompactionStatus::Completed);
  compactions_.value.retain_active_and_last_finished();
}

std::expected<void, VorelDBError> CompactorState::merge_remote_manifest(DirtyObject<Manifest> remote) {
  const Manifest& own = manifest_.value;
  QUARN_TRY(check_stored_manifest(remote.value, &own));
  ManifestCore& core = remote.value.core;
  LsmTreeState root = core.tree().merge_writer_and_compactor(own.core.tree());
  std::vector<Segment> segments = merge_segments_from_writer(own.core.segments, core.segments);
  core.set_tree(std::move(root));
  core.segments = std::move(segments);
  core.wal_object_store_uri = own.core.wal_object_store_uri;
  manifest_ = std::move(remote);
  return {};
}

void CompactorState::merge_remote_compactions(DirtyObject<Compactions> remote) {
  auto merged = compactions_.value.recent_compactions;
  for (auto& [id, record] : remote.value.recent_compactions) {
    const auto local = merged.find(id);
    if (local != merged.end()) {
      if (accepts_remote(local->second.status, record.status)) {
        local->second = std::move(record);
      } else {
        log().debug("ignoring remote compaction update [id={}, local_status={}, remote_status={}]", id.to_string(),
                    debug_name(local->second.status), debug_name(record.status));
      }
      continue;
    }
    if (record.status == CompactionStatus::Scheduled || record.status == CompactionStatus::Running) {
      log().error("skipping remote active compaction absent from local state [compaction={}]", record.debug_string());
      continue;
    }
    merged.emplace(id, std::move(record));
  }
  Compactions compactions{compactions_.value.compactor_epoch, std::move(merged)};
  compactions.retain_active_and_last_finished();
  set_compactions(DirtyObject<Compactions>{remote.id, std::move(compactions)});
}

void CompactorState::set_compactions(DirtyObject<Compactions> compactions) {
  quarn::base::check_invariant(manifest_.value.compactor_epoch == compactions.value.compactor_epoch,
                               "compactor epoch of the manifest and the compactions file differ");
  compactions_ = std::move(compactions);
}

}  // namespace voreldb
