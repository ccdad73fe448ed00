// The inverted index of one field in one segment: its term dictionary,
// postings and positions. Opens the postings of a term from its TermInfo.
//
// The postings sub-file starts with the field's token count (u64 LE); term
// postings ranges count from the byte after it.
//
// Thread-safety: immutable; shared by the searchers of a segment.
#pragma once

#include <cstdint>
#include <optional>

#include "orvane/common/file_slice.h"
#include "orvane/common/io_error.h"
#include "orvane/postings/block_segment_postings.h"
#include "orvane/postings/segment_postings.h"
#include "orvane/schema/field_options.h"
#include "orvane/schema/term.h"
#include "orvane/termdict/term_dictionary.h"
#include "orvane/termdict/term_info.h"

namespace orvane {

class InvertedIndexReader {
 public:
  // A postings slice under 8 bytes fails with UnexpectedEof "failed to
  // fill whole buffer".
  static IoResult<InvertedIndexReader> create(termdict::TermDictionary term_dictionary, const FileSlice& postings,
                                              FileSlice positions, IndexRecordOption record_option);
  // No terms, no tokens: a field without data in the segment.
  static InvertedIndexReader empty(IndexRecordOption record_option);

  IoResult<std::optional<termdict::TermInfo>> get_term_info(const Term& term) const;
  // Ranges outside the postings or positions data and bad framing are
  // InvalidData errors.
  IoResult<BlockSegmentPostings> read_block_postings_from_terminfo(const termdict::TermInfo& term_info,
                                                                   IndexRecordOption requested) const;
  IoResult<SegmentPostings> read_postings_from_terminfo(const termdict::TermInfo& term_info,
                                                        IndexRecordOption requested) const;
  // The term's postings, or none when the term is absent.
  IoResult<std::optional<SegmentPostings>> read_postings(const Term& term, IndexRecordOption requested) const;

  // Reads (and drops) the term's dictionary block and its postings, with
  // its positions when asked, so a cached directory holds them.
  IoResult<void> warm_postings(const Term& term, bool with_positions) const;
  // Reads (and drops) the field's whole postings, then its positions when
  // asked.
  IoResult<void> warm_postings_full(bool with_positions) const;

  const termdict::TermDictionary& terms() const { return term_dictionary_; }
  std::uint64_t total_num_tokens() const { return total_num_tokens_; }
  IndexRecordOption record_option() const { return record_option_; }

 private:
  InvertedIndexReader(termdict::TermDictionary term_dictionary, FileSlice postings, FileSlice positions,
                      IndexRecordOption record_option, std::uint64_t total_num_tokens)
      : term_dictionary_(std::move(term_dictionary)), postings_(std::move(postings)),
        positions_(std::move(positions)), record_option_(record_option), total_num_tokens_(total_num_tokens) {}

  termdict::TermDictionary term_dictionary_;
  FileSlice postings_;
  FileSlice positions_;
  IndexRecordOption record_option_;
  std::uint64_t total_num_tokens_;
};

}  // namespace orvane
