// A cursor over one term's documents with their term frequencies and
// positions, on top of the block cursor.
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/fastfield/alive_bitset.h"
#include "orvane/positions/positions.h"
#include "orvane/postings/block_segment_postings.h"
#include "orvane/query/doc_set.h"

namespace orvane {

// What scorers read of postings besides the documents.
class Postings : public DocSet {
 public:
  // The current document's term frequency.
  virtual std::uint32_t term_freq() const = 0;
  // Appends the current document's positions, each plus `offset`; nothing
  // for postings without positions. Stored positions that do not match the
  // term frequency are an InvalidData error.
  virtual IoResult<void> append_positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& output) = 0;
};

class SegmentPostings final : public Postings {
 public:
  SegmentPostings(BlockSegmentPostings block_cursor, std::optional<PositionReader> position_reader)
      : block_cursor_(std::move(block_cursor)), position_reader_(std::move(position_reader)) {}
  // Postings without any document.
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty(), std::nullopt); }

  std::uint32_t doc() const override { return block_cursor_.doc(cur_); }
  std::uint32_t advance() override;
  std::uint32_t seek(std::uint32_t target) override;
  // The term's document frequency, deleted documents included.
  std::uint32_t size_hint() const override { return doc_freq(); }
  // 1 when frequencies are not read.
  std::uint32_t term_freq() const override { return block_cursor_.freq(cur_); }
  IoResult<void> append_positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& output) override;

  // Documents of the term, deleted ones included.
  std::uint32_t doc_freq() const { return block_cursor_.doc_freq(); }
  // The documents from the current one on that `alive_bitset` keeps; the
  // cursor does not move.
  std::uint32_t doc_freq_given_deletes(const AliveBitSet& alive_bitset) const;
  bool has_freq() const { return block_cursor_.freq_reading_option() == FreqReadingOption::ReadFreq; }
  bool has_positions() const { return position_reader_.has_value(); }

  const BlockSegmentPostings& block_cursor() const { return block_cursor_; }
  BlockSegmentPostings& block_cursor() { return block_cursor_; }

 private:
  BlockSegmentPostings block_cursor_;
  std::size_t cur_ = 0;
  std::optional<PositionReader> position_reader_;
};

}  // namespace orvane
