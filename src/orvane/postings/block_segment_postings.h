// Reading a term's postings block by block.
//
// `SkipReader` walks the term's skip entries (one per full block: 5, 8 or
// 12 bytes by the record option the term was written with) and knows where
// each block starts. `BlockSegmentPostings` decodes the current block of up
// to 128 documents (and term frequencies) into fixed buffers padded with
// DOC_END, seeks by skipping whole blocks and bounds a block's BM25
// scores from its block-max data.
//
// The framing of a term's bytes is validated once when they are opened
// (`BlockSegmentPostings::open`): afterwards advancing, seeking and decoding
// cannot fail and never read outside the term's bytes.
//
// Thread-safety: cursors are thread-compatible; copies are independent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "orvane/common/io_error.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/postings/block_bitpacker.h"
#include "orvane/query/bm25.h"
#include "orvane/query/doc_set.h"
#include "orvane/schema/field_options.h"

namespace orvane {

enum class FreqReadingOption : std::uint8_t { NoFreq, SkipFreq, ReadFreq };

struct BlockInfo {
  enum class Kind : std::uint8_t { BitPacked, VInt };
  Kind kind = Kind::VInt;
  // Packed blocks.
  std::uint8_t doc_num_bits = 0;
  bool strict_delta_encoded = false;
  std::uint8_t tf_num_bits = 0;
  std::uint32_t tf_sum = 0;
  std::uint8_t block_wand_fieldnorm_id = 0;
  std::uint32_t block_wand_term_freq = 0;
  // Variable-length blocks.
  std::uint32_t num_docs = 0;
};

class SkipReader {
 public:
  // Bytes of one skip entry written with `option`.
  static constexpr std::size_t entry_len(IndexRecordOption option) {
    return option == IndexRecordOption::Basic ? 5 : option == IndexRecordOption::WithFreqs ? 8 : 12;
  }

  // REQUIRES: `skip_data` holds an entry for each of doc_freq / 128 blocks.
  SkipReader(OwnedBytes skip_data, std::uint32_t doc_freq, IndexRecordOption skip_info);

  // Moves forward until the current block's last document is at least
  // `target` (at most DOC_END); answers whether it moved.
  bool seek(std::uint32_t target);
  void advance();

  std::uint32_t last_doc_in_block() const { return last_doc_in_block_; }
  std::uint32_t last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  std::uint64_t position_offset() const { return position_offset_; }
  std::size_t byte_offset() const { return byte_offset_; }
  const BlockInfo& block_info() const { return block_info_; }
  std::uint32_t remaining_docs() const { return remaining_docs_; }

 private:
  void read_block_info();

  OwnedBytes data_;
  IndexRecordOption skip_info_;
  std::uint32_t remaining_docs_;
  std::uint32_t last_doc_in_block_ = 0;
  std::uint32_t last_doc_in_previous_block_ = 0;
  std::size_t byte_offset_ = 0;
  std::uint64_t position_offset_ = 0;
  BlockInfo block_info_;
};

class BlockSegmentPostings {
 public:
  // Over the bytes of one term's postings range. `record_option` is the
  // field's, `requested` what the caller reads (frequencies are read only
  // when both have them). Bad framing is an InvalidData error.
  static IoResult<BlockSegmentPostings> open(std::uint32_t doc_freq, OwnedBytes bytes,
                                             IndexRecordOption record_option, IndexRecordOption requested);
  // A cursor at its end, with no document.
  static BlockSegmentPostings empty();

  // The decoded documents and frequencies of the current block.
  std::span<const std::uint32_t> docs() const { return std::span(docs_).first(doc_count_); }
  std::span<const std::uint32_t> freqs() const { return std::span(freqs_).first(freq_count_); }
  std::uint32_t doc(std::size_t i) const { return docs_[i]; }
  std::uint32_t freq(std::size_t i) const { return freqs_[i]; }
  // All 128 slots, the ones past the block's documents padded.
  const std::array<std::uint32_t, kCompressionBlockSize>& full_docs() const { return docs_; }
  std::size_t block_len() const { return doc_count_; }

  void advance();
  // Index in the current (decoded) block of the first document at least
  // `target`; at most 127.
  std::size_t seek(std::uint32_t target);
  // Moves the skip data only; the block is decoded when next needed.
  void shallow_seek(std::uint32_t target);
  void load_block();
  bool block_is_loaded() const { return block_loaded_; }

  // An upper bound of the scores of the current block's documents under
  // `bm25_weight`; exact for a decoded last block. The stored block-max pair
  // was chosen under the segment's own average field length, so it bounds
  // the block only for weights whose norm cache is at most that average's.
  float block_max_score(const FieldNormReader& fieldnorm_reader, const Bm25Weight& bm25_weight);
  // An upper bound of every score of any document of the list.
  static float list_max_score(const Bm25Weight& bm25_weight);

  std::uint32_t doc_freq() const { return doc_freq_; }
  FreqReadingOption freq_reading_option() const { return freq_reading_option_; }
  const SkipReader& skip_reader() const { return skip_reader_; }

 private:
  BlockSegmentPostings(std::uint32_t doc_freq, OwnedBytes data, SkipReader skip_reader,
                       FreqReadingOption freq_reading_option);

  std::array<std::uint32_t, kCompressionBlockSize> docs_;
  std::array<std::uint32_t, kCompressionBlockSize> freqs_;
  std::size_t doc_count_ = 0;
  std::size_t freq_count_ = 0;
  FreqReadingOption freq_reading_option_;
  std::optional<float> block_max_score_cache_;
  std::uint32_t doc_freq_;
  OwnedBytes data_;
  SkipReader skip_reader_;
  bool block_loaded_ = false;
};

}  // namespace orvane
