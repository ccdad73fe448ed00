#include "orvane/postings/inverted_index_reader.h"

#include <algorithm>

#include "base/endian.h"
#include "base/try.h"

namespace orvane {

namespace {

constexpr std::size_t kTokenCountBytes = 8;

// The range's bytes, refused when it does not lie inside `slice`.
IoResult<OwnedBytes> read_range(const FileSlice& slice, ByteRange range, std::string_view what) {
  if (range.start > range.end || range.end > slice.num_bytes()) {
    return invalid_data(std::string("term ") + std::string(what) + " range outside the field's data");
  }
  return slice.read_bytes_slice(range);
}

}  // namespace

IoResult<InvertedIndexReader> InvertedIndexReader::create(termdict::TermDictionary term_dictionary,
                                                          const FileSlice& postings, FileSlice positions,
                                                          IndexRecordOption record_option) {
  if (postings.num_bytes() < kTokenCountBytes) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const OwnedBytes head = QUARN_TRY(postings.read_bytes_slice({0, kTokenCountBytes}));
  if (head.len() < kTokenCountBytes) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const std::uint64_t total_num_tokens = quarn::base::load_le<std::uint64_t>(head.data());
  return InvertedIndexReader(std::move(term_dictionary), postings.slice_from(kTokenCountBytes), std::move(positions),
                             record_option, total_num_tokens);
}

InvertedIndexReader InvertedIndexReader::empty(IndexRecordOption record_option) {
  return InvertedIndexReader(termdict::TermDictionary::empty(), FileSlice::empty(), FileSlice::empty(),
                             record_option, 0);
}

IoResult<std::optional<termdict::TermInfo>> InvertedIndexReader::get_term_info(const Term& term) const {
  return term_dictionary_.get(term.serialized_value_bytes());
}

IoResult<BlockSegmentPostings> InvertedIndexReader::read_block_postings_from_terminfo(
    const termdict::TermInfo& term_info, IndexRecordOption requested) const {
  OwnedBytes bytes = QUARN_TRY(read_range(postings_, term_info.postings_range, "postings"));
  return BlockSegmentPostings::open(term_info.doc_freq, std::move(bytes), record_option_, requested);
}

IoResult<SegmentPostings> InvertedIndexReader::read_postings_from_terminfo(const termdict::TermInfo& term_info,
                                                                           IndexRecordOption requested) const {
  const IndexRecordOption effective = std::min(requested, record_option_);
  BlockSegmentPostings block_postings = QUARN_TRY(read_block_postings_from_terminfo(term_info, effective));
  std::optional<PositionReader> position_reader;
  if (effective == IndexRecordOption::WithFreqsAndPositions) {
    OwnedBytes bytes = QUARN_TRY(read_range(positions_, term_info.positions_range, "positions"));
    PositionReader reader = QUARN_TRY(PositionReader::open(std::move(bytes)));
    // A term written without frequencies (a non-text JSON value) stores no
    // positions even in a field that records them: it gets none.
    if (reader.num_deltas() > 0) position_reader = std::move(reader);
  }
  return SegmentPostings(std::move(block_postings), std::move(position_reader));
}

IoResult<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(const Term& term,
                                                                             IndexRecordOption requested) const {
  const std::optional<termdict::TermInfo> term_info = QUARN_TRY(get_term_info(term));
  if (!term_info) return std::nullopt;
  IoResult<SegmentPostings> postings = read_postings_from_terminfo(*term_info, requested);
  if (!postings) return std::unexpected(std::move(postings).error());
  return std::optional<SegmentPostings>(std::move(postings).value());
}

IoResult<void> InvertedIndexReader::warm_postings(const Term& term, bool with_positions) const {
  const std::optional<termdict::TermInfo> term_info = QUARN_TRY(get_term_info(term));
  if (!term_info) return {};
  QUARN_TRY(read_range(postings_, term_info->postings_range, "postings"));
  if (with_positions) QUARN_TRY(read_range(positions_, term_info->positions_range, "positions"));
  return {};
}

IoResult<void> InvertedIndexReader::warm_postings_full(bool with_positions) const {
  QUARN_TRY(postings_.read_bytes_async());
  if (with_positions) QUARN_TRY(positions_.read_bytes_async());
  return {};
}

}  // namespace orvane
