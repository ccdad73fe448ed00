// Merge policies decide which segments of an index should be merged.
//
// The segment updater asks its policy after every change of its segment
// lists, once for the uncommitted segments and once for the committed ones
// not already in a merge, and starts one merge per candidate.
// `LogMergePolicy` groups segments into levels of similar size and merges a
// level once it has enough segments; `NoMergePolicy` proposes nothing.
//
// Thread-safety: policies are immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane/index/segment_meta.h"

namespace orvane {

// One proposed merge, its segments in the policy's order.
struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
  friend bool operator==(const MergeCandidate&, const MergeCandidate&) = default;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  // The debug text of the policy.
  virtual std::string fmt() const = 0;
  // Never fails; an empty list proposes nothing.
  virtual std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const = 0;
};

class LogMergePolicy final : public MergePolicy {
 public:
  // A level with at least this many segments is merged.
  std::uint64_t min_num_segments = 8;
  // Segments with more living documents are left out.
  std::uint64_t max_docs_before_merge = 10'000'000;
  // Smaller document counts are raised to this when levels are formed, so
  // small segments never fall into different levels.
  std::uint32_t min_layer_size = 10'000;
  // The width of a level, in base-2 logarithm of the document count.
  double level_log_size = 0.75;
  // A level is also merged when one of its segments has a strictly larger
  // ratio of deleted to all documents; at 1.0 this never happens.
  float del_docs_ratio_before_merge = 1.0f;

  std::string fmt() const override;
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override;
};

class NoMergePolicy final : public MergePolicy {
 public:
  std::string fmt() const override { return "NoMergePolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta>) const override { return {}; }
};

}  // namespace orvane
