// One segment as the index writer knows it: its meta, the deletes computed
// for it in memory but not yet written to a delete file, and its position
// in the delete queue.
//
// Copies share the meta (metas are immutable), copy the alive set and clone
// the cursor.
//
// Thread-safety: thread-compatible.
#pragma once

#include <optional>
#include <utility>

#include "orvane/common/bitset.h"
#include "orvane/index/segment_meta.h"
#include "orvane/indexer/delete_queue.h"

namespace orvane {

class SegmentEntry {
 public:
  SegmentEntry(SegmentMeta meta, DeleteCursor delete_cursor, std::optional<BitSet> alive_bitset)
      : meta_(std::move(meta)), alive_bitset_(std::move(alive_bitset)), delete_cursor_(std::move(delete_cursor)) {}

  const SegmentMeta& meta() const { return meta_; }
  // After deletes were written to a new delete file.
  void set_meta(SegmentMeta meta) { meta_ = std::move(meta); }
  const SegmentId& segment_id() const { return meta_.id(); }
  // Set bits are documents alive under deletes applied only in memory; none
  // when there are no such deletes.
  const std::optional<BitSet>& alive_bitset() const { return alive_bitset_; }
  // The first delete not yet applied to this segment.
  DeleteCursor& delete_cursor() { return delete_cursor_; }

 private:
  SegmentMeta meta_;
  std::optional<BitSet> alive_bitset_;
  DeleteCursor delete_cursor_;
};

}  // namespace orvane
