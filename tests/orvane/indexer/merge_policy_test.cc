#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/indexer/merge_policy.h"

namespace orvane {
namespace {

struct Seg {
  std::uint32_t max_doc;
  std::uint32_t deleted = 0;
};

std::vector<SegmentMeta> metas_of(const std::vector<Seg>& segs) {
  SegmentMetaInventory inventory;
  std::vector<SegmentMeta> metas;
  for (const Seg& seg : segs) {
    std::optional<DeleteMeta> deletes;
    if (seg.deleted > 0) deletes = DeleteMeta{seg.deleted, 1};
    metas.push_back(inventory.new_segment_meta(InnerSegmentMeta{SegmentId::generate_random(), seg.max_doc, deletes}));
  }
  return metas;
}

// Candidates as positions in the input.
std::vector<std::vector<std::size_t>> positions_of(const std::vector<MergeCandidate>& candidates,
                                                   const std::vector<SegmentMeta>& metas) {
  std::vector<std::vector<std::size_t>> out;
  for (const MergeCandidate& candidate : candidates) {
    std::vector<std::size_t> level;
    for (const SegmentId& id : candidate.segment_ids) {
      for (std::size_t i = 0; i < metas.size(); ++i) {
        if (metas[i].id() == id) level.push_back(i);
      }
    }
    out.push_back(level);
  }
  return out;
}

std::vector<Seg> repeat(Seg seg, std::size_t n) { return std::vector<Seg>(n, seg); }

std::vector<Seg> concat(std::vector<Seg> a, const std::vector<Seg>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LogMergePolicy, LevelsWithDefaults) {
  struct Case {
    std::string name;
    std::vector<Seg> segments;
    std::vector<std::vector<std::size_t>> candidates;
  };
  const std::vector<Case> cases = {
      // Log sizes 16.61, 15.61, 14.87 (joins 15.61: not below 14.86) and
      // 13.29: levels of 1, 2 and 8 segments.
      {"worked example", concat({{100'000}, {50'000}, {30'000}}, repeat({10'000}, 8)), {{3, 4, 5, 6, 7, 8, 9, 10}}},
      {"empty input", {}, {}},
      {"all above max_docs_before_merge", repeat({10'000'001}, 9), {}},
      {"living documents count, not max_doc", repeat({10'000'010, 10}, 8), {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {"eight small ones, largest max_doc first",
       {{1}, {500}, {10'000}, {3}, {9'999}, {0}, {42}, {7}},
       {{2, 4, 1, 6, 7, 3, 0, 5}}},
      {"seven small ones", repeat({5'000}, 7), {}},
      {"equal max_doc keeps input order", repeat({20'000}, 8), {{0, 1, 2, 3, 4, 5, 6, 7}}},
      // Sorted by max_doc; the second has the larger log size (20,000 alive)
      // and stays in the first one's level.
      {"a larger log size stays in the level",
       concat({{100'000, 95'000}, {20'000}}, repeat({4'000}, 6)),
       {{0, 1, 2, 3, 4, 5, 6, 7}}},
  };
  const LogMergePolicy policy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SegmentMeta> metas = metas_of(c.segments);
    EXPECT_EQ(positions_of(policy.compute_merge_candidates(metas), metas), c.candidates);
  }
}

TEST(LogMergePolicy, DeletedRatioIsComparedStrictly) {
  struct Case {
    std::string name;
    float threshold;
    Seg segment;
    bool candidate;
  };
  const std::vector<Case> cases = {
      {"ratio equal to the threshold", 0.5f, {100, 50}, false},
      {"ratio above it, a level of one", 0.5f, {100, 51}, true},
      {"default threshold never fires", 1.0f, {100, 100}, false},
      {"max_doc 0 has ratio 0", 0.0f, {0}, false},
      {"max_doc 0 under a negative threshold", -0.5f, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogMergePolicy policy;
    policy.del_docs_ratio_before_merge = c.threshold;
    const std::vector<SegmentMeta> metas = metas_of({c.segment});
    const std::vector<MergeCandidate> candidates = policy.compute_merge_candidates(metas);
    EXPECT_EQ(candidates.size(), c.candidate ? 1u : 0u);
  }
}

TEST(MergePolicy, TextForms) {
  EXPECT_EQ(LogMergePolicy().fmt(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
  EXPECT_EQ(NoMergePolicy().fmt(), "NoMergePolicy");
}

TEST(NoMergePolicy, NeverProposesAnything) {
  const std::vector<SegmentMeta> metas = metas_of(repeat({10}, 20));
  EXPECT_TRUE(NoMergePolicy().compute_merge_candidates(metas).empty());
  EXPECT_FALSE(LogMergePolicy().compute_merge_candidates(metas).empty());
}

}  // namespace
}  // namespace orvane
