#include "orvane/indexer/segment_manager.h"

#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace orvane {
namespace {

std::string debug_ids(std::span<const SegmentId> ids) {
  std::vector<std::string> parts;
  parts.reserve(ids.size());
  for (const SegmentId& id : ids) parts.push_back(id.debug());
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

}  // namespace

SegmentManager SegmentManager::from_segments(std::span<const SegmentMeta> segment_metas, const DeleteCursor& cursor) {
  return SegmentManager(SegmentRegisters{SegmentRegister(), SegmentRegister(segment_metas, cursor)});
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(lock_);
  registers_.uncommitted.add_segment_entry(std::move(entry));
}

Result<std::vector<SegmentEntry>> SegmentManager::start_merge(std::span<const SegmentId> segment_ids) const {
  std::shared_lock lock(lock_);
  const SegmentRegister* source = nullptr;
  if (registers_.uncommitted.contains_all(segment_ids)) {
    source = &registers_.uncommitted;
  } else if (registers_.committed.contains_all(segment_ids)) {
    source = &registers_.committed;
  } else {
    return std::unexpected(OrvaneError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentEntry> entries;
  entries.reserve(segment_ids.size());
  for (const SegmentId& id : segment_ids) entries.push_back(*source->get(id));
  return entries;
}

Result<SegmentsStatus> SegmentManager::end_merge(std::span<const SegmentId> segment_ids,
                                                 std::optional<SegmentEntry> merged_entry) {
  std::unique_lock lock(lock_);
  SegmentRegister* target = nullptr;
  SegmentsStatus status = SegmentsStatus::Uncommitted;
  if (registers_.uncommitted.contains_all(segment_ids)) {
    target = &registers_.uncommitted;
  } else if (registers_.committed.contains_all(segment_ids)) {
    target = &registers_.committed;
    status = SegmentsStatus::Committed;
  } else {
    spdlog::warn("segment_ids: {}, committed_ids: {}, uncommitted_ids {}", debug_ids(segment_ids),
                 debug_ids(registers_.committed.segment_ids()), debug_ids(registers_.uncommitted.segment_ids()));
    spdlog::warn("couldn't find segment in SegmentManager");
    return std::unexpected(OrvaneError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, and "
        "can happen after a rollback for instance."));
  }
  for (const SegmentId& id : segment_ids) target->remove_segment(id);
  if (merged_entry) target->add_segment_entry(std::move(*merged_entry));
  return status;
}

void SegmentManager::commit(std::vector<SegmentEntry> segment_entries) {
  std::unique_lock lock(lock_);
  registers_.committed.clear();
  registers_.uncommitted.clear();
  for (SegmentEntry& entry : segment_entries) registers_.committed.add_segment_entry(std::move(entry));
}

std::vector<SegmentMeta> SegmentManager::committed_segment_metas() {
  {
    std::unique_lock lock(lock_);
    registers_.committed.remove_empty_segments();
  }
  std::shared_lock lock(lock_);
  return registers_.committed.segment_metas();
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(lock_);
  std::vector<SegmentEntry> entries = registers_.uncommitted.segment_entries();
  std::vector<SegmentEntry> committed = registers_.committed.segment_entries();
  entries.insert(entries.end(), std::make_move_iterator(committed.begin()), std::make_move_iterator(committed.end()));
  return entries;
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::get_mergeable_segments(
    const std::unordered_set<SegmentId>& in_merge) const {
  std::shared_lock lock(lock_);
  return {registers_.committed.get_mergeable_segments(in_merge),
          registers_.uncommitted.get_mergeable_segments(in_merge)};
}

}  // namespace orvane
