// Writes a segment's inverted index: per field, the terms into ".term",
// the postings into ".idx" and the positions into ".pos" (one sub-file per
// field in each composite file).
//
// Postings sub-file of a field: the field's token count (u64 LE), then each
// term's postings. A term with N documents: if N >= 128, a VInt skip length
// and one skip entry per full block; the full blocks (document ids packed
// strictly sorted from the previous block's last id, then term frequencies
// minus one packed plain when the term has them); the last N mod 128
// documents as VInt deltas, then their frequencies as VInts.
//
// Skip entry: last doc (u32 LE), doc width | 0x40; with frequencies: the
// frequency width, the frequency sum (u32 LE, only when positions are
// recorded), the block-max field-norm id and term frequency (capped at 255).
//
// Thread-safety: thread-compatible; one caller writes a segment.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/common/writer.h"
#include "orvane/directory/composite_file.h"
#include "orvane/error.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/positions/positions.h"
#include "orvane/postings/block_bitpacker.h"
#include "orvane/query/bm25.h"
#include "orvane/schema/field_options.h"
#include "orvane/schema/schema.h"
#include "orvane/termdict/term_dictionary.h"

namespace orvane {

class Segment;

class PostingsSerializer {
 public:
  PostingsSerializer(float average_fieldnorm, IndexRecordOption mode, std::optional<FieldNormReader> fieldnorm_reader);

  // Starts a term: its document frequency chooses the BM25 weight of the
  // block-max data.
  void new_term(std::uint32_t term_doc_freq, bool record_term_freq);
  void write_doc(std::uint32_t doc, std::uint32_t term_freq);
  // Writes the term's skip data and postings to `output`.
  IoResult<void> close_term(std::uint32_t doc_freq, Write& output);

 private:
  void write_block();
  std::pair<std::uint8_t, std::uint32_t> block_max_pair() const;

  float average_fieldnorm_;
  IndexRecordOption mode_;
  std::optional<FieldNormReader> fieldnorm_reader_;
  std::optional<Bm25Weight> bm25_weight_;
  bool term_has_freq_ = false;
  std::uint32_t last_doc_packed_ = 0;
  std::array<std::uint32_t, kCompressionBlockSize> docs_{};
  std::array<std::uint32_t, kCompressionBlockSize> freqs_{};
  std::size_t block_len_ = 0;
  std::vector<std::uint8_t> skip_bytes_;
  std::vector<std::uint8_t> postings_bytes_;
};

class FieldSerializer {
 public:
  // `postings` and `positions` are the field's sub-file writers (positions
  // only when the field records them), `terms` the dictionary's output.
  static IoResult<FieldSerializer> create(IndexRecordOption mode, CountingWriter& postings, Write* positions,
                                          std::unique_ptr<TerminatingWrite> terms, std::uint64_t total_num_tokens,
                                          std::optional<FieldNormReader> fieldnorm_reader);

  // A term while another is open is a program fault.
  IoResult<void> new_term(ByteView term, std::uint32_t term_doc_freq, bool record_term_freq);
  // With positions, `position_deltas` must hold `term_freq` deltas.
  void write_doc(std::uint32_t doc, std::uint32_t term_freq, std::span<const std::uint32_t> position_deltas);
  IoResult<void> close_term();
  IoResult<void> close() &&;

 private:
  FieldSerializer(CountingWriter& postings, std::unique_ptr<PositionSerializer> positions,
                  termdict::TermDictionaryBuilder terms, PostingsSerializer postings_serializer);

  CountingWriter* postings_write_;
  std::unique_ptr<PositionSerializer> positions_;
  termdict::TermDictionaryBuilder term_dictionary_;
  PostingsSerializer postings_serializer_;
  termdict::TermInfo current_term_info_;
  bool term_open_ = false;
  std::uint64_t postings_start_offset_ = 0;
};

class InvertedIndexSerializer {
 public:
  // Opens the segment's ".term", ".idx" and ".pos" files, in that order.
  static Result<InvertedIndexSerializer> open(const Segment& segment);
  InvertedIndexSerializer(CompositeWrite terms, CompositeWrite postings, CompositeWrite positions, Schema schema)
      : terms_(std::move(terms)), postings_(std::move(postings)), positions_(std::move(positions)),
        schema_(std::move(schema)) {}

  // Starts the field's sub-files and writes its token count. The returned
  // serializer refers to this one and must be closed before the next field.
  IoResult<FieldSerializer> new_field(Field field, std::uint64_t total_num_tokens,
                                      std::optional<FieldNormReader> fieldnorm_reader);
  // Closes ".term", ".idx" and ".pos" in that order; the first error ends it.
  IoResult<void> close() &&;

 private:
  CompositeWrite terms_;
  CompositeWrite postings_;
  CompositeWrite positions_;
  Schema schema_;
};

}  // namespace orvane
