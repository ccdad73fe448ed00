#include "voreldb/db/db_state.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace voreldb {

void StateModifier::finish() { owner_->state_ = std::make_shared<const COWDbState>(std::move(state)); }

DbState::DbState(DirtyObject<Manifest> manifest)
    : state_(std::make_shared<const COWDbState>(COWDbState{std::move(manifest), {}})) {}

void DbState::freeze_memtable(std::uint64_t recent_flushed_wal_id) {
  WritableKVTable old = std::exchange(memtable_, WritableKVTable());
  modify([&](StateModifier& modifier) {
    modifier.state.imm_memtable.push_front(std::make_shared<ImmutableMemtable>(old.table(), recent_flushed_wal_id));
  });
}

void DbState::replace_memtable(std::shared_ptr<KVTable> table) {
  if (!memtable_.is_empty()) quarn::base::program_fault("replaced a memtable that holds rows");
  memtable_ = WritableKVTable(std::move(table));
}

void DbState::merge_remote_manifest(const DirtyObject<Manifest>& remote) {
  modify([&](StateModifier& modifier) {
    const Manifest& local = modifier.state.manifest.value;
    Manifest merged = remote.value;
    merged.core.set_tree(local.core.tree().merge_writer_and_compactor(remote.value.core.tree()));
    merged.core.segments = merge_segments_from_compactor(local.core.segments, remote.value.core.segments);
    merged.core.initialized = local.core.initialized;
    merged.core.segment_extractor_name = local.core.segment_extractor_name;
    merged.core.next_wal_sst_id = local.core.next_wal_sst_id;
    merged.core.replay_after_wal_id = local.core.replay_after_wal_id;
    merged.core.last_l0_clock_tick = local.core.last_l0_clock_tick;
    merged.core.last_l0_seq = local.core.last_l0_seq;
    merged.core.recent_snapshot_min_seq = local.core.recent_snapshot_min_seq;
    merged.core.sequence_tracker = local.core.sequence_tracker;
    merged.core.wal_object_store_uri = local.core.wal_object_store_uri;
    modifier.state.manifest = DirtyObject<Manifest>{remote.id, std::move(merged)};
  });
}

namespace {

// A position on the key line: below every key, at a key (with a step just
// below, at or just above it), or above every key.
struct Position {
  int side = 0;  // 0 below every key, 1 at a key, 2 above every key
  quarn::base::ByteView key;
  int step = 0;  // 0 just below the key, 1 at it, 2 just above it

  friend std::strong_ordering operator<=>(const Position& a, const Position& b) {
    if (auto order = a.side <=> b.side; order != 0) return order;
    if (a.side != 1) return std::strong_ordering::equal;
    if (auto order = quarn::base::compare_bytes(a.key, b.key); order != 0) return order;
    return a.step <=> b.step;
  }
};

Position start_position(const BytesRange::Bound& bound) {
  using Kind = BytesRange::Bound::Kind;
  if (bound.kind == Kind::Unbounded) return {0, {}, 0};
  return {1, bound.key, bound.kind == Kind::Included ? 1 : 2};
}

Position end_position(const BytesRange::Bound& bound) {
  using Kind = BytesRange::Bound::Kind;
  if (bound.kind == Kind::Unbounded) return {2, {}, 0};
  return {1, bound.key, bound.kind == Kind::Included ? 1 : 0};
}

}  // namespace

std::size_t max_l0_overlap(const std::deque<SsTableView>& l0) {
  std::vector<std::pair<Position, int>> events;
  events.reserve(2 * l0.size());
  for (const SsTableView& view : l0) {
    // A view of an empty table covers no key.
    if (view.effective_range.is_empty()) continue;
    events.emplace_back(start_position(view.effective_range.start), +1);
    events.emplace_back(end_position(view.effective_range.end), -1);
  }
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (auto order = a.first <=> b.first; order != 0) return order < 0;
    return a.second > b.second;  // starts before ends at one position
  });
  std::size_t running = 0;
  std::size_t best = 0;
  for (const auto& [position, weight] : events) {
    running = weight > 0 ? running + 1 : running - 1;
    best = std::max(best, running);
  }
  return best;
}

SegmentSet collect_touched_segments(const DbStateReader& view) {
  if (!view.core().segment_extractor_name) return {};
  SegmentSet segments = view.memtable()->touched_segments();
  for (const auto& frozen : view.imm_memtable()) {
    SegmentSet more = frozen->touched_segments();
    segments.insert(more.begin(), more.end());
  }
  return segments;
}

}  // namespace voreldb
