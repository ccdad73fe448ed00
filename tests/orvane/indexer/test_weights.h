// Matchers for delete tests: fixed or failing matchers for the error paths,
// and term deletes compiled the way the writer compiles them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/try.h"
#include "orvane/index/segment_reader.h"
#include "orvane/indexer/delete_queue.h"
#include "orvane/query/doc_set.h"
#include "orvane/query/term_query.h"
#include "orvane/query/weight.h"
#include "orvane/schema/term.h"

namespace orvane::indexer_testing {

// Reports the given ids, whatever the segment holds; or fails while
// `failures_left` is above zero.
class FixedWeight final : public Weight {
 public:
  explicit FixedWeight(std::vector<std::uint32_t> docs, int failures = 0)
      : docs_(std::move(docs)), failures_left_(std::make_shared<int>(failures)) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, float) const override {
    return std::unexpected(OrvaneError::internal_error("a fixed matcher has no scorer"));
  }
  Result<Explanation> explain(const SegmentReader&, std::uint32_t) const override {
    return std::unexpected(OrvaneError::internal_error("a fixed matcher explains nothing"));
  }
  Result<void> for_each_no_score(const SegmentReader&, const DocBatchCallback& callback) const override {
    if (*failures_left_ > 0) {
      --*failures_left_;
      return std::unexpected(OrvaneError::internal_error("matcher failed"));
    }
    callback(docs_);
    return {};
  }

 private:
  std::vector<std::uint32_t> docs_;
  std::shared_ptr<int> failures_left_;
};

// A delete of the documents holding `text` in `field`, compiled the way the
// writer compiles one.
inline DeleteOperation delete_term(std::uint64_t opstamp, const Schema& schema, Field field, std::string_view text) {
  auto weight = TermQuery(Term::from_field_text(field, text), IndexRecordOption::Basic).weight(ScoringMode::without_scores(schema));
  EXPECT_TRUE(weight);
  return DeleteOperation{opstamp, std::move(*weight)};
}

}  // namespace orvane::indexer_testing
