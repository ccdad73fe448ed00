#include "orvane/collector/top_score_collector.h"

#include <limits>

#include "base/try.h"
#include "orvane/index/segment_reader.h"

namespace orvane {

namespace {

constexpr float kLowestScore = std::numeric_limits<float>::lowest();

}  // namespace

Result<std::vector<ScoredAddress>> collect_segment_top_k(std::size_t k, const Weight& weight,
                                                         const SegmentReader& reader, std::uint32_t segment_ord) {
  TopNComputer<std::uint32_t> computer(k);
  if (const auto& alive = reader.alive_bitset()) {
    computer.set_threshold(kLowestScore);
    float threshold = kLowestScore;
    QUARN_TRY(weight.for_each_pruning(kLowestScore, reader, [&](std::uint32_t doc, float score) {
      if (doc >= alive->max_value() || !alive->is_alive(doc)) return threshold;
      computer.push(score, doc);
      threshold = computer.threshold().value_or(kLowestScore);
      return threshold;
    }));
  } else {
    QUARN_TRY(weight.for_each_pruning(kLowestScore, reader, [&](std::uint32_t doc, float score) {
      computer.push(score, doc);
      return computer.threshold().value_or(kLowestScore);
    }));
  }
  std::vector<ScoredAddress> hits;
  for (const auto& hit : std::move(computer).into_vec()) {
    hits.emplace_back(hit.score, DocAddress{segment_ord, hit.doc});
  }
  return hits;
}

TopDocs TopDocs::with_limit(std::size_t limit) {
  if (limit == 0) quarn::base::program_fault("Limit must be greater than 0");
  return TopDocs(limit, 0);
}

std::size_t TopDocs::top_n() const {
  return limit_ > std::numeric_limits<std::size_t>::max() - offset_ ? std::numeric_limits<std::size_t>::max()
                                                                     : limit_ + offset_;
}

Result<std::vector<ScoredAddress>> TopDocs::merge_fruits(std::vector<std::vector<ScoredAddress>> fruits) const {
  const std::size_t top_n = this->top_n();
  if (offset_ >= top_n) return std::vector<ScoredAddress>{};
  TopNComputer<DocAddress> computer(top_n);
  for (std::vector<ScoredAddress>& fruit : fruits) {
    // Offered best first, so that a cut never drops an offer that ties the
    // threshold but wins the tie on its address.
    std::sort(fruit.begin(), fruit.end(), [](const ScoredAddress& a, const ScoredAddress& b) {
      return comes_before(ComparableDoc<DocAddress>{a.first, a.second}, ComparableDoc<DocAddress>{b.first, b.second});
    });
    for (const auto& [score, address] : fruit) computer.push(score, address);
  }
  std::vector<ScoredAddress> hits;
  const auto sorted = std::move(computer).into_sorted_vec();
  for (std::size_t i = offset_; i < sorted.size(); ++i) hits.emplace_back(sorted[i].score, sorted[i].doc);
  return hits;
}

}  // namespace orvane
