// Top-k collection by BM25 score.
//
// `TopNComputer` keeps offers in a buffer of twice the wanted count and cuts
// it back to the best `top_n` only when it fills; each cut yields a
// threshold that later offers must beat strictly. Order: higher score
// first (NaN counts as equal), then the smaller doc (segment ordinal, then
// doc id, across segments).
//
//   auto hits = QUARN_TRY(searcher.search(query, TopDocs::with_limit(10)));
//
// Thread-safety: a TopNComputer belongs to one thread; TopDocs is immutable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/program_fault.h"
#include "orvane/core/searcher.h"
#include "orvane/error.h"
#include "orvane/query/weight.h"

namespace orvane {

template <class Doc>
struct ComparableDoc {
  float score = 0.0f;
  Doc doc{};
};

// Whether `a` comes before `b`: the higher score, then the smaller doc.
template <class Doc>
bool comes_before(const ComparableDoc<Doc>& a, const ComparableDoc<Doc>& b) {
  if (a.score > b.score) return true;
  if (b.score > a.score) return false;
  return a.doc < b.doc;
}

template <class Doc>
class TopNComputer {
 public:
  // The buffer holds 2 × max(top_n, 1) offers, at most what can be stored.
  explicit TopNComputer(std::size_t top_n) : top_n_(top_n) {
    const std::size_t wanted = std::max<std::size_t>(top_n, 1);
    capacity_ = wanted > kMaxCapacity / 2 ? kMaxCapacity : 2 * wanted;
    buffer_.reserve(std::min(capacity_, kInitialReserve));
  }

  void set_threshold(float threshold) { threshold_ = threshold; }
  const std::optional<float>& threshold() const { return threshold_; }

  void push(float score, Doc doc) {
    if (threshold_ && !(score > *threshold_)) return;
    if (buffer_.size() == capacity_) threshold_ = truncate_top_n();
    if (buffer_.size() >= capacity_) quarn::base::program_fault("assertion failed: prev_len < buf.capacity()");
    buffer_.push_back(ComparableDoc<Doc>{score, doc});
  }

  // Cuts the buffer back to the best top n and returns the new threshold:
  // the score of the (top n + 1)-th best offer.
  float truncate_top_n() {
    auto nth = buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(buffer_.begin(), nth, buffer_.end(), comes_before<Doc>);
    const float threshold = nth->score;
    buffer_.erase(nth, buffer_.end());
    return threshold;
  }

  // The best top n, in no particular order.
  std::vector<ComparableDoc<Doc>> into_vec() && {
    if (buffer_.size() > top_n_) truncate_top_n();
    return std::move(buffer_);
  }
  // The best top n, best first.
  std::vector<ComparableDoc<Doc>> into_sorted_vec() && {
    std::vector<ComparableDoc<Doc>> docs = std::move(*this).into_vec();
    std::sort(docs.begin(), docs.end(), comes_before<Doc>);
    return docs;
  }

 private:
  static constexpr std::size_t kMaxCapacity = std::numeric_limits<std::size_t>::max();
  // Larger buffers grow on demand instead of being reserved up front.
  static constexpr std::size_t kInitialReserve = std::size_t{1} << 16;

  std::size_t top_n_;
  std::size_t capacity_;
  std::vector<ComparableDoc<Doc>> buffer_;
  std::optional<float> threshold_;
};

using ScoredAddress = std::pair<float, DocAddress>;

// At most k hits of one segment with their addresses, in no particular
// order; deleted documents never appear.
Result<std::vector<ScoredAddress>> collect_segment_top_k(std::size_t k, const Weight& weight,
                                                         const SegmentReader& reader, std::uint32_t segment_ord);

// The best `limit` documents after skipping `offset`, by score.
class TopDocs {
 public:
  // A limit of 0 is a program fault ("Limit must be greater than 0").
  static TopDocs with_limit(std::size_t limit);
  TopDocs and_offset(std::size_t offset) const { return TopDocs(limit_, offset); }

  std::size_t limit() const { return limit_; }
  std::size_t offset() const { return offset_; }
  // limit + offset, saturating.
  std::size_t top_n() const;

  bool requires_scoring() const { return true; }
  Result<std::vector<ScoredAddress>> collect_segment(const Weight& weight, std::uint32_t segment_ord,
                                                     const SegmentReader& reader) const {
    return collect_segment_top_k(top_n(), weight, reader, segment_ord);
  }
  // Best first, ties by segment ordinal then doc id.
  Result<std::vector<ScoredAddress>> merge_fruits(std::vector<std::vector<ScoredAddress>> fruits) const;

 private:
  TopDocs(std::size_t limit, std::size_t offset) : limit_(limit), offset_(offset) {}
  std::size_t limit_;
  std::size_t offset_;
};

}  // namespace orvane
