// Which segments make up an index, as its writer sees them: the committed
// ones (listed in the last "meta.json") and the uncommitted ones written
// since. Segments move from uncommitted to committed at a commit; a merge
// replaces its sources, inside the register that holds them, by the merged
// segment.
//
// Every operation takes the one lock over both registers once (the save of
// the metas twice, one after the other) and returns copies, which stay
// usable while the registers change.
//
// Thread-safety: safe for concurrent access. Writers run on the segment
// updater's thread only; readers may run on any thread.
#pragma once

#include <shared_mutex>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane/error.h"
#include "orvane/indexer/segment_register.h"

namespace orvane {

struct SegmentRegisters {
  SegmentRegister uncommitted;
  SegmentRegister committed;
};

// The register that held the sources of a merge.
enum class SegmentsStatus : std::uint8_t { Committed, Uncommitted };

class SegmentManager {
 public:
  // Every meta is committed, with a copy of `cursor`.
  static SegmentManager from_segments(std::span<const SegmentMeta> segment_metas, const DeleteCursor& cursor);

  // The entry becomes uncommitted (replacing one with the same id).
  void add_segment(SegmentEntry entry);
  // Copies of the entries, in list order, all from the uncommitted or all
  // from the committed register; InvalidArgument otherwise.
  Result<std::vector<SegmentEntry>> start_merge(std::span<const SegmentId> segment_ids) const;
  // Removes the sources from the register holding them all (uncommitted
  // first) and adds the merged entry, if any, to it. When no register holds
  // them all, logs two warnings, drops the entry and fails with
  // InvalidArgument; nothing changes then.
  Result<SegmentsStatus> end_merge(std::span<const SegmentId> segment_ids, std::optional<SegmentEntry> merged_entry);
  // Empties both registers, then commits the entries in order.
  void commit(std::vector<SegmentEntry> segment_entries);
  // Drops committed segments without living documents, then returns the
  // committed metas.
  std::vector<SegmentMeta> committed_segment_metas();
  // Uncommitted entries, then committed ones.
  std::vector<SegmentEntry> segment_entries() const;
  // (committed, uncommitted) metas of the entries not in `in_merge`.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> get_mergeable_segments(
      const std::unordered_set<SegmentId>& in_merge) const;

 private:
  explicit SegmentManager(SegmentRegisters registers) : registers_(std::move(registers)) {}

  mutable std::shared_mutex lock_;
  SegmentRegisters registers_;  // guarded by lock_
};

}  // namespace orvane
