#include "orvane/postings/block_segment_postings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/endian.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {

constexpr std::size_t kBlockSize = kCompressionBlockSize;
constexpr std::size_t kNoMoreBlocks = std::numeric_limits<std::size_t>::max();

// A skip entry's document width: the low five bits.
constexpr std::uint8_t kDocWidthMask = 0x1f;
constexpr std::uint8_t kStrictlySortedFlag = 0x40;

}  // namespace

SkipReader::SkipReader(OwnedBytes skip_data, std::uint32_t doc_freq, IndexRecordOption skip_info)
    : data_(std::move(skip_data)), skip_info_(skip_info), remaining_docs_(doc_freq) {
  if (doc_freq >= kBlockSize) {
    read_block_info();
  } else {
    block_info_ = BlockInfo{.kind = BlockInfo::Kind::VInt, .num_docs = doc_freq};
    last_doc_in_block_ = DOC_END;
  }
}

void SkipReader::read_block_info() {
  const std::uint8_t* entry = data_.data();
  last_doc_in_block_ = quarn::base::load_le<std::uint32_t>(entry);
  BlockInfo info{.kind = BlockInfo::Kind::BitPacked};
  info.doc_num_bits = entry[4] & kDocWidthMask;
  info.strict_delta_encoded = (entry[4] & kStrictlySortedFlag) != 0;
  std::uint8_t block_wand_tf = 0;
  switch (skip_info_) {
    case IndexRecordOption::Basic:
      break;
    case IndexRecordOption::WithFreqs:
      info.tf_num_bits = entry[5];
      info.block_wand_fieldnorm_id = entry[6];
      block_wand_tf = entry[7];
      break;
    case IndexRecordOption::WithFreqsAndPositions:
      info.tf_num_bits = entry[5];
      info.tf_sum = quarn::base::load_le<std::uint32_t>(entry + 6);
      info.block_wand_fieldnorm_id = entry[10];
      block_wand_tf = entry[11];
      break;
  }
  // 255 stands for "255 or more".
  info.block_wand_term_freq = block_wand_tf == 255 ? std::numeric_limits<std::uint32_t>::max() : block_wand_tf;
  block_info_ = info;
  data_.advance(entry_len(skip_info_));
}

void SkipReader::advance() {
  if (block_info_.kind == BlockInfo::Kind::BitPacked) {
    remaining_docs_ -= kBlockSize;
    position_offset_ += block_info_.tf_sum;
    byte_offset_ += block128_num_bytes(block_info_.doc_num_bits) + block128_num_bytes(block_info_.tf_num_bits);
    last_doc_in_previous_block_ = last_doc_in_block_;
    if (remaining_docs_ >= kBlockSize) {
      read_block_info();
    } else {
      block_info_ = BlockInfo{.kind = BlockInfo::Kind::VInt, .num_docs = remaining_docs_};
      last_doc_in_block_ = DOC_END;
    }
    return;
  }
  remaining_docs_ = 0;
  byte_offset_ = kNoMoreBlocks;
  last_doc_in_previous_block_ = DOC_END;
  last_doc_in_block_ = DOC_END;
  block_info_ = BlockInfo{.kind = BlockInfo::Kind::VInt, .num_docs = 0};
}

bool SkipReader::seek(std::uint32_t target) {
  target = std::min(target, DOC_END);
  bool moved = false;
  while (last_doc_in_block_ < target) {
    advance();
    moved = true;
  }
  return moved;
}

BlockSegmentPostings::BlockSegmentPostings(std::uint32_t doc_freq, OwnedBytes data, SkipReader skip_reader,
                                           FreqReadingOption freq_reading_option)
    : freq_reading_option_(freq_reading_option),
      doc_freq_(doc_freq),
      data_(std::move(data)),
      skip_reader_(std::move(skip_reader)) {
  docs_.fill(DOC_END);
  freqs_.fill(1);
}

IoResult<BlockSegmentPostings> BlockSegmentPostings::open(std::uint32_t doc_freq, OwnedBytes bytes,
                                                          IndexRecordOption record_option,
                                                          IndexRecordOption requested) {
  const std::size_t num_blocks = doc_freq / kBlockSize;
  OwnedBytes skip_data;
  if (doc_freq >= kBlockSize) {
    const VInt skip_len = QUARN_TRY(deserialize<VInt>(bytes));
    if (skip_len.value > bytes.len()) return invalid_data("postings skip data longer than the term's bytes");
    std::tie(skip_data, bytes) = std::move(bytes).split(static_cast<std::size_t>(skip_len.value));
  }
  // Skip data too short for 8-byte entries was written without frequencies.
  IndexRecordOption skip_info = record_option;
  if (skip_data.len() < 8 * num_blocks) skip_info = IndexRecordOption::Basic;
  const FreqReadingOption freq_reading = skip_info == IndexRecordOption::Basic ? FreqReadingOption::NoFreq
                                         : requested == IndexRecordOption::Basic ? FreqReadingOption::SkipFreq
                                                                                 : FreqReadingOption::ReadFreq;

  // Every packed block must lie within the data and the tail must decode.
  const std::size_t entry_len = SkipReader::entry_len(skip_info);
  if (skip_data.len() < num_blocks * entry_len) return invalid_data("postings skip data shorter than its blocks");
  std::size_t offset = 0;
  for (std::size_t block = 0; block < num_blocks; ++block) {
    const std::uint8_t* entry = skip_data.data() + block * entry_len;
    const std::uint32_t doc_bits = entry[4] & kDocWidthMask;
    const std::uint32_t tf_bits = skip_info == IndexRecordOption::Basic ? 0 : entry[5];
    if (tf_bits > 32) return invalid_data("postings frequency width above 32");
    offset += block128_num_bytes(doc_bits) + block128_num_bytes(tf_bits);
    if (offset > bytes.len()) return invalid_data("postings block past the term's bytes");
  }
  ByteView tail = bytes.as_slice().subspan(offset);
  const std::uint32_t tail_len = doc_freq % kBlockSize;
  for (std::uint32_t i = 0; i < tail_len; ++i) QUARN_TRY(read_u32_vint(tail));
  if (freq_reading == FreqReadingOption::ReadFreq && !tail.empty()) {
    for (std::uint32_t i = 0; i < tail_len; ++i) QUARN_TRY(read_u32_vint(tail));
  }

  SkipReader skip_reader(std::move(skip_data), doc_freq, skip_info);
  BlockSegmentPostings postings(doc_freq, std::move(bytes), std::move(skip_reader), freq_reading);
  postings.load_block();
  return postings;
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings(0, OwnedBytes(), SkipReader(OwnedBytes(), 0, IndexRecordOption::Basic),
                                FreqReadingOption::NoFreq);
  postings.load_block();
  return postings;
}

void BlockSegmentPostings::load_block() {
  if (block_loaded_) return;
  const BlockInfo& info = skip_reader_.block_info();
  const std::size_t offset = skip_reader_.byte_offset();
  const std::uint32_t previous = skip_reader_.last_doc_in_previous_block();
  if (info.kind == BlockInfo::Kind::VInt) {
    const std::size_t n = std::min<std::size_t>(info.num_docs, kBlockSize);
    ByteView data = offset < data_.len() ? data_.as_slice().subspan(offset) : ByteView();
    // The framing was checked at opening; a failed read here cannot happen.
    std::uint32_t doc = previous;
    for (std::size_t i = 0; i < n; ++i) {
      doc += read_u32_vint(data).value_or(0);
      docs_[i] = doc;
    }
    std::fill(docs_.begin() + static_cast<std::ptrdiff_t>(n), docs_.end(), DOC_END);
    doc_count_ = n;
    if (freq_reading_option_ == FreqReadingOption::ReadFreq && !data.empty()) {
      for (std::size_t i = 0; i < n; ++i) freqs_[i] = read_u32_vint(data).value_or(1);
      std::fill(freqs_.begin() + static_cast<std::ptrdiff_t>(n), freqs_.end(), DOC_END);
      freq_count_ = n;
    }
  } else {
    const std::uint8_t* block = data_.data() + offset;
    if (info.strict_delta_encoded) {
      const std::optional<std::uint32_t> initial = previous == 0 ? std::nullopt : std::optional(previous);
      unpack_block128(block, info.doc_num_bits, BlockForm::StrictlySorted, initial, docs_.data());
    } else {
      unpack_block128(block, info.doc_num_bits, BlockForm::Sorted, previous, docs_.data());
    }
    doc_count_ = kBlockSize;
    if (freq_reading_option_ == FreqReadingOption::ReadFreq) {
      unpack_block128(block + block128_num_bytes(info.doc_num_bits), info.tf_num_bits, BlockForm::Plain,
                      std::nullopt, freqs_.data());
      if (info.strict_delta_encoded) {
        for (std::uint32_t& tf : freqs_) ++tf;
      }
      freq_count_ = kBlockSize;
    }
  }
  block_loaded_ = true;
}

void BlockSegmentPostings::advance() {
  skip_reader_.advance();
  block_max_score_cache_.reset();
  block_loaded_ = false;
  load_block();
}

void BlockSegmentPostings::shallow_seek(std::uint32_t target) {
  if (skip_reader_.seek(target)) {
    block_max_score_cache_.reset();
    block_loaded_ = false;
  }
}

std::size_t BlockSegmentPostings::seek(std::uint32_t target) {
  shallow_seek(target);
  load_block();
  // Branchless: the DOC_END padding keeps short blocks sorted.
  std::size_t start = 0;
  for (std::size_t half = kBlockSize / 2; half > 0; half /= 2) {
    start += docs_[start + half - 1] < target ? half : 0;
  }
  return start;
}

float BlockSegmentPostings::list_max_score(const Bm25Weight& bm25_weight) {
  // Every score is the weight times tf / (tf + cache[id]), a factor that f32
  // rounding keeps at most 1 whatever the document's real length and
  // frequency, so the weight bounds them all; score_upper_bound() does not
  // (an id stands for lengths up to the next id's, and tf can reach them).
  return bm25_weight.weight();
}

float BlockSegmentPostings::block_max_score(const FieldNormReader& fieldnorm_reader, const Bm25Weight& bm25_weight) {
  if (block_max_score_cache_) return *block_max_score_cache_;
  const BlockInfo& info = skip_reader_.block_info();
  if (info.kind == BlockInfo::Kind::BitPacked) {
    // A stored frequency 0 means the writer kept no pair (no field norms or
    // no frequencies): only the list bound holds.
    block_max_score_cache_ = info.block_wand_term_freq == 0
                                 ? list_max_score(bm25_weight)
                                 : bm25_weight.term_score(info.block_wand_fieldnorm_id, info.block_wand_term_freq);
    return *block_max_score_cache_;
  }
  // Until the last block is decoded, the list bound.
  if (!block_loaded_) return list_max_score(bm25_weight);
  float best = 0.0f;
  const std::size_t n = std::min(doc_count_, freq_count_);
  for (std::size_t i = 0; i < n; ++i) {
    const float score = bm25_weight.term_score(fieldnorm_reader.fieldnorm_id(docs_[i]), freqs_[i]);
    if (!std::isnan(score)) best = std::max(best, score);
  }
  block_max_score_cache_ = best;
  return best;
}

}  // namespace orvane
