#include "orvane/indexer/merge_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace orvane {
namespace {

// The shortest text that reads back as the same float, ".0" on whole ones.
template <typename F>
std::string float_debug(F value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

float deleted_ratio(const SegmentMeta& meta) {
  if (meta.max_doc() == 0) return 0.0f;
  return static_cast<float>(meta.num_deleted_docs()) / static_cast<float>(meta.max_doc());
}

}  // namespace

std::string LogMergePolicy::fmt() const {
  return fmt::format(
      "LogMergePolicy {{ min_num_segments: {}, max_docs_before_merge: {}, min_layer_size: {}, level_log_size: {}, "
      "del_docs_ratio_before_merge: {} }}",
      min_num_segments, max_docs_before_merge, min_layer_size, float_debug(level_log_size),
      float_debug(del_docs_ratio_before_merge));
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const SegmentMeta> segments) const {
  std::vector<SegmentMeta> sorted;
  for (const SegmentMeta& meta : segments) {
    if (std::uint64_t{meta.num_docs()} <= max_docs_before_merge) sorted.push_back(meta);
  }
  // By documents written, not living ones; equal counts keep input order.
  std::ranges::stable_sort(sorted, std::ranges::greater{}, &SegmentMeta::max_doc);
  if (sorted.empty()) return {};

  // Each segment's level key is `current`, which only decreases: a new key
  // opens a new level.
  std::vector<std::vector<const SegmentMeta*>> levels;
  double current = std::numeric_limits<double>::max();
  for (const SegmentMeta& meta : sorted) {
    const double log_size = std::log2(static_cast<double>(std::max(meta.num_docs(), min_layer_size)));
    const double key_before = current;
    if (log_size < current - level_log_size) current = log_size;
    if (levels.empty() || current != key_before) levels.emplace_back();
    levels.back().push_back(&meta);
  }

  std::vector<MergeCandidate> candidates;
  for (const auto& level : levels) {
    const bool enough = level.size() >= min_num_segments;
    const bool too_many_deleted = std::ranges::any_of(
        level, [&](const SegmentMeta* meta) { return deleted_ratio(*meta) > del_docs_ratio_before_merge; });
    if (!enough && !too_many_deleted) continue;
    MergeCandidate candidate;
    for (const SegmentMeta* meta : level) candidate.segment_ids.push_back(meta->id());
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace orvane
