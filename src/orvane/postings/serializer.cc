#include "orvane/postings/serializer.h"

#include <fmt/format.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/common/binary.h"
#include "orvane/index/index.h"

namespace orvane {

using termdict::TermDictionaryBuilder;
using termdict::TermInfo;

namespace {

bool records_freqs(IndexRecordOption mode) { return mode != IndexRecordOption::Basic; }
bool records_positions(IndexRecordOption mode) { return mode == IndexRecordOption::WithFreqsAndPositions; }

void push_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t raw[4];
  quarn::base::store_le<std::uint32_t>(raw, value);
  out.insert(out.end(), raw, raw + 4);
}

}  // namespace

PostingsSerializer::PostingsSerializer(float average_fieldnorm, IndexRecordOption mode,
                                       std::optional<FieldNormReader> fieldnorm_reader)
    : average_fieldnorm_(average_fieldnorm), mode_(mode), fieldnorm_reader_(std::move(fieldnorm_reader)) {}

void PostingsSerializer::new_term(std::uint32_t term_doc_freq, bool record_term_freq) {
  bm25_weight_.reset();
  block_len_ = 0;
  last_doc_packed_ = 0;
  term_has_freq_ = records_freqs(mode_) && record_term_freq;
  if (!term_has_freq_ || !fieldnorm_reader_) return;
  const std::uint32_t num_docs = fieldnorm_reader_->num_docs();
  if (num_docs == 0) return;
  bm25_weight_ = Bm25Weight::for_one_term_without_explain(term_doc_freq, num_docs, average_fieldnorm_);
}

void PostingsSerializer::write_doc(std::uint32_t doc, std::uint32_t term_freq) {
  docs_[block_len_] = doc;
  freqs_[block_len_] = term_freq;
  if (++block_len_ == kCompressionBlockSize) write_block();
}

std::pair<std::uint8_t, std::uint32_t> PostingsSerializer::block_max_pair() const {
  if (!bm25_weight_) return {0, 0};
  const Bm25Weight::NormCache& norm = bm25_weight_->norm_cache();
  std::pair<std::uint8_t, std::uint32_t> best{0, 0};
  float best_score = 0.0f;
  for (std::size_t i = 0; i < kCompressionBlockSize; ++i) {
    const std::uint8_t id = fieldnorm_reader_->fieldnorm_id(docs_[i]);
    const float tf = static_cast<float>(freqs_[i]);
    const float score = tf / (tf + norm[id]);
    // Ties go to the later document.
    if (i == 0 || !(best_score > score)) {
      best = {id, freqs_[i]};
      best_score = score;
    }
  }
  return best;
}

void PostingsSerializer::write_block() {
  std::uint8_t packed[kMaxBlockBytes];
  const std::optional<std::uint32_t> initial =
      last_doc_packed_ == 0 ? std::nullopt : std::optional<std::uint32_t>(last_doc_packed_);
  const unsigned doc_width = pack_block128(docs_.data(), BlockForm::StrictlySorted, initial, packed);
  last_doc_packed_ = docs_[kCompressionBlockSize - 1];
  push_u32_le(skip_bytes_, last_doc_packed_);
  if (doc_width >= 32) quarn::base::program_fault(fmt::format("bitwidth needs to be less than 32, but got {}", doc_width));
  skip_bytes_.push_back(static_cast<std::uint8_t>(doc_width | 0x40));
  postings_bytes_.insert(postings_bytes_.end(), packed, packed + block128_num_bytes(doc_width));
  if (term_has_freq_) {
    std::array<std::uint32_t, kCompressionBlockSize> minus_one;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kCompressionBlockSize; ++i) {
      minus_one[i] = freqs_[i] - 1;
      sum += freqs_[i];
    }
    const unsigned freq_width = pack_block128(minus_one.data(), BlockForm::Plain, std::nullopt, packed);
    postings_bytes_.insert(postings_bytes_.end(), packed, packed + block128_num_bytes(freq_width));
    skip_bytes_.push_back(static_cast<std::uint8_t>(freq_width));
    if (records_positions(mode_)) push_u32_le(skip_bytes_, sum);
    const auto [fieldnorm_id, term_freq] = block_max_pair();
    skip_bytes_.push_back(fieldnorm_id);
    skip_bytes_.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(term_freq, 255)));
  }
  block_len_ = 0;
}

IoResult<void> PostingsSerializer::close_term(std::uint32_t doc_freq, Write& output) {
  if (block_len_ > 0) {
    std::uint32_t prev = last_doc_packed_;
    for (std::size_t i = 0; i < block_len_; ++i) {
      VInt{docs_[i] - prev}.serialize_into_vec(postings_bytes_);
      prev = docs_[i];
    }
    if (term_has_freq_) {
      for (std::size_t i = 0; i < block_len_; ++i) VInt{freqs_[i]}.serialize_into_vec(postings_bytes_);
    }
    block_len_ = 0;
  }
  if (doc_freq >= kCompressionBlockSize) {
    QUARN_TRY(serialize(VInt{skip_bytes_.size()}, output));
    QUARN_TRY(output.write_all(skip_bytes_));
  }
  QUARN_TRY(output.write_all(postings_bytes_));
  skip_bytes_.clear();
  postings_bytes_.clear();
  bm25_weight_.reset();
  return {};
}

FieldSerializer::FieldSerializer(CountingWriter& postings, std::unique_ptr<PositionSerializer> positions,
                                 TermDictionaryBuilder terms, PostingsSerializer postings_serializer)
    : postings_write_(&postings),
      positions_(std::move(positions)),
      term_dictionary_(std::move(terms)),
      postings_serializer_(std::move(postings_serializer)) {}

IoResult<FieldSerializer> FieldSerializer::create(IndexRecordOption mode, CountingWriter& postings, Write* positions,
                                                  std::unique_ptr<TerminatingWrite> terms,
                                                  std::uint64_t total_num_tokens,
                                                  std::optional<FieldNormReader> fieldnorm_reader) {
  QUARN_TRY(serialize(total_num_tokens, postings));
  TermDictionaryBuilder dictionary(std::move(terms));
  float average_fieldnorm = 0.0f;
  if (fieldnorm_reader) {
    average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(fieldnorm_reader->num_docs());
  }
  std::unique_ptr<PositionSerializer> position_serializer;
  if (records_positions(mode)) {
    quarn::base::check_invariant(positions != nullptr, "a field with positions needs a positions writer");
    position_serializer = std::make_unique<PositionSerializer>(*positions);
  }
  FieldSerializer serializer(postings, std::move(position_serializer), std::move(dictionary),
                             PostingsSerializer(average_fieldnorm, mode, std::move(fieldnorm_reader)));
  serializer.postings_start_offset_ = postings.written_bytes();
  return serializer;
}

IoResult<void> FieldSerializer::new_term(ByteView term, std::uint32_t term_doc_freq, bool record_term_freq) {
  if (term_open_) quarn::base::program_fault("Called new_term, while the previous term was not closed.");
  term_open_ = true;
  postings_serializer_.new_term(term_doc_freq, record_term_freq);
  const std::uint64_t postings_at = postings_write_->written_bytes() - postings_start_offset_;
  const std::uint64_t positions_at = positions_ ? positions_->written_bytes() : 0;
  current_term_info_ = TermInfo{{postings_at, postings_at}, {positions_at, positions_at}, 0};
  term_dictionary_.insert_key(term);
  return {};
}

void FieldSerializer::write_doc(std::uint32_t doc, std::uint32_t term_freq,
                                std::span<const std::uint32_t> position_deltas) {
  current_term_info_.doc_freq += 1;
  postings_serializer_.write_doc(doc, term_freq);
  if (positions_) {
    if (position_deltas.size() != term_freq) {
      quarn::base::program_fault(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}",
                                             position_deltas.size(), term_freq));
    }
    positions_->write_positions_delta(position_deltas);
  }
}

IoResult<void> FieldSerializer::close_term() {
  if (!term_open_) return {};
  QUARN_TRY(postings_serializer_.close_term(current_term_info_.doc_freq, *postings_write_));
  current_term_info_.postings_range.end = postings_write_->written_bytes() - postings_start_offset_;
  if (positions_) {
    QUARN_TRY(positions_->close_term());
    current_term_info_.positions_range.end = positions_->written_bytes();
  }
  QUARN_TRY(term_dictionary_.insert_value(current_term_info_));
  term_open_ = false;
  return {};
}

IoResult<void> FieldSerializer::close() && {
  QUARN_TRY(close_term());
  if (positions_) QUARN_TRY(positions_->close());
  QUARN_TRY(postings_write_->flush());
  CountingWriter dictionary_out = QUARN_TRY(std::move(term_dictionary_).finish());
  return dictionary_out.flush();
}

Result<InvertedIndexSerializer> InvertedIndexSerializer::open(const Segment& segment) {
  WritePtr terms = QUARN_TRY(segment.open_write(SegmentFileKind::Terms));
  WritePtr postings = QUARN_TRY(segment.open_write(SegmentFileKind::Postings));
  WritePtr positions = QUARN_TRY(segment.open_write(SegmentFileKind::Positions));
  return InvertedIndexSerializer(CompositeWrite(std::move(terms)), CompositeWrite(std::move(postings)),
                                 CompositeWrite(std::move(positions)), segment.schema());
}

IoResult<FieldSerializer> InvertedIndexSerializer::new_field(Field field, std::uint64_t total_num_tokens,
                                                             std::optional<FieldNormReader> fieldnorm_reader) {
  const FieldEntry& entry = schema_.get_field_entry(field);
  CountingWriter& terms = terms_.begin_field(field);
  CountingWriter& postings = postings_.begin_field(field);
  CountingWriter& positions = positions_.begin_field(field);
  const IndexRecordOption mode = entry.index_record_option().value_or(IndexRecordOption::Basic);
  return FieldSerializer::create(mode, postings, &positions, std::make_unique<WriteRef>(terms), total_num_tokens,
                                 std::move(fieldnorm_reader));
}

IoResult<void> InvertedIndexSerializer::close() && {
  QUARN_TRY(std::move(terms_).close());
  QUARN_TRY(std::move(postings_).close());
  return std::move(positions_).close();
}

}  // namespace orvane
