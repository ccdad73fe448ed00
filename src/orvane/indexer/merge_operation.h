// A merge in progress: the segments it merges and the opstamp up to which
// pending deletes are applied to them first.
//
// Creating one registers it in the segment updater's inventory of running
// merges; it leaves the inventory when its last copy is released. The
// segments in merge are, at any instant, the union of the segment ids of
// all living operations.
//
// Thread-safety: immutable; copies may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orvane/common/weak_inventory.h"
#include "orvane/index/segment_id.h"

namespace orvane {

struct InnerMergeOperation {
  std::uint64_t cutoff_opstamp = 0;
  std::vector<SegmentId> segment_ids;
};

using MergeOperationInventory = WeakInventory<const InnerMergeOperation>;

class MergeOperation {
 public:
  MergeOperation(const MergeOperationInventory& inventory, std::uint64_t cutoff_opstamp,
                 std::span<const SegmentId> segment_ids)
      : inner_(inventory.track(
            InnerMergeOperation{cutoff_opstamp, std::vector<SegmentId>(segment_ids.begin(), segment_ids.end())})) {}

  std::uint64_t cutoff_opstamp() const { return inner_->cutoff_opstamp; }
  const std::vector<SegmentId>& segment_ids() const { return inner_->segment_ids; }

 private:
  std::shared_ptr<const InnerMergeOperation> inner_;
};

}  // namespace orvane
