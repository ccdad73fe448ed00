#include "orvane/postings/segment_postings.h"

#include <algorithm>

#include "base/try.h"

namespace orvane {

std::uint32_t SegmentPostings::advance() {
  if (cur_ == kCompressionBlockSize - 1) {
    block_cursor_.advance();
    cur_ = 0;
  } else {
    ++cur_;
  }
  return doc();
}

std::uint32_t SegmentPostings::seek(std::uint32_t target) {
  if (doc() >= target) return doc();
  const std::size_t next = std::min(cur_ + 1, kCompressionBlockSize - 1);
  if (block_cursor_.doc(next) >= target) {
    cur_ = next;
  } else {
    cur_ = block_cursor_.seek(target);
  }
  return doc();
}

IoResult<void> SegmentPostings::append_positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& output) {
  if (!position_reader_) return {};
  const std::uint32_t term_freq = this->term_freq();
  std::uint64_t delta_index = block_cursor_.skip_reader().position_offset();
  for (std::size_t i = 0; i < cur_; ++i) delta_index += block_cursor_.freq(i);
  // Checked before growing the output, so a corrupt frequency cannot make
  // it huge.
  if (delta_index > position_reader_->num_deltas() || term_freq > position_reader_->num_deltas() - delta_index) {
    return invalid_data("positions of a document past the term's positions");
  }
  const std::size_t start = output.size();
  output.resize(start + term_freq, 0);
  QUARN_TRY(position_reader_->read(delta_index, std::span<std::uint32_t>(output).subspan(start)));
  std::uint32_t position = offset;
  for (std::size_t i = start; i < output.size(); ++i) {
    position += output[i];
    output[i] = position;
  }
  return {};
}

std::uint32_t SegmentPostings::doc_freq_given_deletes(const AliveBitSet& alive_bitset) const {
  SegmentPostings copy(block_cursor_, std::nullopt);
  copy.cur_ = cur_;
  std::uint32_t count = 0;
  for (std::uint32_t doc = copy.doc(); doc < DOC_END; doc = copy.advance()) {
    if (doc < alive_bitset.max_value() && alive_bitset.is_alive(doc)) ++count;
  }
  return count;
}

}  // namespace orvane
