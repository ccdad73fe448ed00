#include "orvane/indexer/segment_register.h"

#include <algorithm>

namespace orvane {

SegmentRegister::SegmentRegister(std::span<const SegmentMeta> segment_metas, const DeleteCursor& cursor) {
  for (const SegmentMeta& meta : segment_metas) add_segment_entry(SegmentEntry(meta, cursor, std::nullopt));
}

std::optional<SegmentEntry> SegmentRegister::get(const SegmentId& segment_id) const {
  const auto it = entries_.find(segment_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void SegmentRegister::add_segment_entry(SegmentEntry entry) {
  const SegmentId id = entry.segment_id();
  entries_.insert_or_assign(id, std::move(entry));
}

void SegmentRegister::remove_segment(const SegmentId& segment_id) { entries_.erase(segment_id); }

void SegmentRegister::clear() { entries_.clear(); }

bool SegmentRegister::contains_all(std::span<const SegmentId> segment_ids) const {
  return std::ranges::all_of(segment_ids, [&](const SegmentId& id) { return entries_.contains(id); });
}

std::vector<SegmentEntry> SegmentRegister::segment_entries() const {
  std::vector<SegmentEntry> entries;
  entries.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) entries.push_back(entry);
  return entries;
}

std::vector<SegmentMeta> SegmentRegister::segment_metas() const { return get_mergeable_segments({}); }

std::vector<SegmentId> SegmentRegister::segment_ids() const {
  std::vector<SegmentId> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

std::vector<SegmentMeta> SegmentRegister::get_mergeable_segments(
    const std::unordered_set<SegmentId>& excluded) const {
  std::vector<SegmentMeta> metas;
  for (const auto& [id, entry] : entries_) {
    if (!excluded.contains(id)) metas.push_back(entry.meta());
  }
  return metas;
}

void SegmentRegister::remove_empty_segments() {
  std::erase_if(entries_, [](const auto& item) { return item.second.meta().num_docs() == 0; });
}

}  // namespace orvane
