// Matchers for delete tests: one term through the segment's inverted index,
// and fixed or failing matchers for the error paths.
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
#include "orvane/query/weight.h"
#include "orvane/schema/term.h"

namespace orvane::indexer_testing {

// Matches the documents holding `term`, in batches of 64 like the shared
// form of Weight::for_each_no_score.
class TermWeight final : public Weight {
 public:
  explicit TermWeight(Term term) : term_(std::move(term)) {}

  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override {
    const auto inverted = QUARN_TRY(reader.inverted_index(term_.field()));
    std::optional<SegmentPostings> postings = QUARN_TRY(inverted->read_postings(term_, IndexRecordOption::Basic));
    std::vector<std::uint32_t> batch;
    if (postings) {
      for (std::uint32_t doc = postings->doc(); doc != DOC_END; doc = postings->advance()) {
        batch.push_back(doc);
        if (batch.size() == 64) {
          callback(batch);
          batch.clear();
        }
      }
    }
    callback(batch);
    return {};
  }

 private:
  Term term_;
};

class TermQuery final : public Query {
 public:
  explicit TermQuery(Term term) : term_(std::move(term)) {}
  Result<std::unique_ptr<Weight>> weight(const ScoringMode&) const override {
    return std::make_unique<TermWeight>(term_);
  }

 private:
  Term term_;
};

// Reports the given ids, whatever the segment holds; or fails while
// `failures_left` is above zero.
class FixedWeight final : public Weight {
 public:
  explicit FixedWeight(std::vector<std::uint32_t> docs, int failures = 0)
      : docs_(std::move(docs)), failures_left_(std::make_shared<int>(failures)) {}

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
  auto weight = TermQuery(Term::from_field_text(field, text)).weight(ScoringMode::without_scores(schema));
  EXPECT_TRUE(weight);
  return DeleteOperation{opstamp, std::move(*weight)};
}

}  // namespace orvane::indexer_testing
