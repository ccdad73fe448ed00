// A set of segment entries keyed by segment id: the committed or the
// uncommitted segments of an index writer. Iteration order carries no
// meaning.
//
// Thread-safety: thread-compatible; the segment manager guards it.
#pragma once

#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvane/indexer/segment_entry.h"

namespace orvane {

class SegmentRegister {
 public:
  SegmentRegister() = default;
  // One entry per meta, each with a copy of `cursor` and no alive set; a
  // later meta with an id already present replaces the earlier entry.
  SegmentRegister(std::span<const SegmentMeta> segment_metas, const DeleteCursor& cursor);

  // A copy of the entry with that id.
  std::optional<SegmentEntry> get(const SegmentId& segment_id) const;
  // Replaces an entry with the same id.
  void add_segment_entry(SegmentEntry entry);
  // Absent ids are ignored.
  void remove_segment(const SegmentId& segment_id);
  void clear();
  // True for an empty list.
  bool contains_all(std::span<const SegmentId> segment_ids) const;

  std::vector<SegmentEntry> segment_entries() const;
  std::vector<SegmentMeta> segment_metas() const;
  std::vector<SegmentId> segment_ids() const;
  // The metas of the entries whose id is not in `excluded`.
  std::vector<SegmentMeta> get_mergeable_segments(const std::unordered_set<SegmentId>& excluded) const;
  // Removes every entry whose meta holds no living document.
  void remove_empty_segments();

 private:
  std::unordered_map<SegmentId, SegmentEntry> entries_;
};

}  // namespace orvane
