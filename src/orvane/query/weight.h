// The compiled matcher of a query and the mode it is compiled in.
//
// A `Query` is a reusable description; `Query::weight` compiles it into a
// `Weight`, which matches documents segment by segment. Deletes hold a
// weight compiled without scores and call `for_each_no_score` on each
// segment they reach.
//
// Thread-safety: a weight is shared read-only by every segment search and
// may be used from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "orvane/error.h"
#include "orvane/schema/schema.h"

namespace orvane {

class SegmentReader;

// Whether scores are wanted. Without scores only the schema is needed.
class ScoringMode {
 public:
  static ScoringMode without_scores(const Schema& schema) { return ScoringMode(&schema); }

  const Schema& schema() const { return *schema_; }

 private:
  explicit ScoringMode(const Schema* schema) : schema_(schema) {}
  const Schema* schema_;
};

class Weight {
 public:
  // Receives one batch of matching document ids, in increasing order.
  using DocBatchCallback = std::function<void(std::span<const std::uint32_t>)>;

  virtual ~Weight() = default;
  // Calls `callback` with successive batches of the ids of the segment's
  // matching documents, in increasing order, without scoring them; the
  // callback runs at least once, possibly with an empty batch. Deleted
  // documents may be reported. Fails when the matcher cannot be built for
  // the segment.
  virtual Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const = 0;
};

class Query {
 public:
  virtual ~Query() = default;
  // Compiles the query for `mode`; fails when it does not fit the schema.
  virtual Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const = 0;
};

}  // namespace orvane
