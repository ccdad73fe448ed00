// The postings writers: one per schema field, they record every occurrence
// of a term while a segment is indexed (into the recorders of the shared
// indexing context) and replay them, sorted, into the postings serializer
// when the segment is finished.
//
// `index_text` places the tokens of consecutive values of one field one
// position apart: a value's positions start at the end position of the
// previous value plus 1. Tokens longer than `MAX_TOKEN_LEN` bytes are
// dropped with a warning.
//
// Sort order of `serialize_postings`: field, then JSON path (by path text),
// then term bytes. A JSON term is written as its path text (every 0 byte
// replaced by the character '0'), a 0 byte, the type code and the value.
//
// Thread-safety: thread-compatible; one segment writer owns its writers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/error.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/indexer/indexing_term.h"
#include "orvane/postings/recorder.h"
#include "orvane/postings/serializer.h"
#include "orvane/schema/field_entry.h"
#include "orvane/schema/schema.h"
#include "orvane/tokenizer/token_stream.h"

namespace orvane {

inline constexpr std::size_t MAX_TOKEN_LEN = 65530;

// One term of a field run handed to `PostingsWriter::serialize`.
struct TermRef {
  Field field;
  std::uint32_t path_id = 0;  // ordered JSON path id; 0 for other fields
  ByteView term_bytes;        // after the field (and path id)
  Addr recorder_addr;
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records one occurrence of `term` (the whole indexing term) in `doc`.
  virtual void subscribe(std::uint32_t doc, std::uint32_t position, ByteView term, IndexingContext& context) = 0;
  // Writes the field's terms, already sorted, through `serializer`.
  virtual IoResult<void> serialize(std::span<const TermRef> terms, const std::vector<std::string>& ordered_paths,
                                   const IndexingContext& context, FieldSerializer& serializer) const = 0;
  // Records every token of `stream`; `term_buffer` holds the field (and
  // for JSON the path id and type code) and is left that way.
  virtual void index_text(std::uint32_t doc, TokenStream& stream, IndexingTerm& term_buffer,
                          IndexingContext& context, IndexingPosition& indexing_position) = 0;
  virtual std::uint64_t total_num_tokens() const = 0;
};

template <typename Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(std::uint32_t doc, std::uint32_t position, ByteView term, IndexingContext& context) override;
  IoResult<void> serialize(std::span<const TermRef> terms, const std::vector<std::string>& ordered_paths,
                           const IndexingContext& context, FieldSerializer& serializer) const override;
  void index_text(std::uint32_t doc, TokenStream& stream, IndexingTerm& term_buffer, IndexingContext& context,
                  IndexingPosition& indexing_position) override;
  std::uint64_t total_num_tokens() const override { return total_num_tokens_; }

  // One term through `serializer`: new_term, the recorder's replay,
  // close_term.
  static IoResult<void> serialize_one_term(ByteView term, const Recorder& recorder, const IndexingContext& context,
                                           FieldSerializer& serializer, BufferLender& lender);

 private:
  std::uint64_t total_num_tokens_ = 0;
};

// JSON object fields: text leaves go to a writer of `Recorder`, every other
// leaf to a documents-only writer.
template <typename Recorder>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(std::uint32_t doc, std::uint32_t position, ByteView term, IndexingContext& context) override {
    non_text_.subscribe(doc, position, term, context);
  }
  IoResult<void> serialize(std::span<const TermRef> terms, const std::vector<std::string>& ordered_paths,
                           const IndexingContext& context, FieldSerializer& serializer) const override;
  void index_text(std::uint32_t doc, TokenStream& stream, IndexingTerm& term_buffer, IndexingContext& context,
                  IndexingPosition& indexing_position) override {
    text_.index_text(doc, stream, term_buffer, context, indexing_position);
  }
  std::uint64_t total_num_tokens() const override { return text_.total_num_tokens() + non_text_.total_num_tokens(); }

 private:
  SpecializedPostingsWriter<Recorder> text_;
  SpecializedPostingsWriter<DocIdRecorder> non_text_;
};

extern template class SpecializedPostingsWriter<DocIdRecorder>;
extern template class SpecializedPostingsWriter<TermFrequencyRecorder>;
extern template class SpecializedPostingsWriter<TfAndPositionRecorder>;
extern template class JsonPostingsWriter<DocIdRecorder>;
extern template class JsonPostingsWriter<TermFrequencyRecorder>;
extern template class JsonPostingsWriter<TfAndPositionRecorder>;

// The writer the field's type and record option call for.
std::unique_ptr<PostingsWriter> posting_writer_from_field_entry(const FieldEntry& field_entry);

class PerFieldPostingsWriter {
 public:
  static PerFieldPostingsWriter for_schema(const Schema& schema);

  // REQUIRES: the field is one of the schema's.
  PostingsWriter& get_for_field(Field field) { return *writers_[field.field_id()]; }
  const PostingsWriter& get_for_field(Field field) const { return *writers_[field.field_id()]; }
  std::size_t num_fields() const { return writers_.size(); }

 private:
  std::vector<std::unique_ptr<PostingsWriter>> writers_;
};

// Writes every field's terms, postings and positions of a finished
// segment. The context is consumed; the first error ends the writing.
Result<void> serialize_postings(IndexingContext context, const Schema& schema,
                                const PerFieldPostingsWriter& per_field_postings_writers,
                                const FieldNormReaders& fieldnorm_readers, InvertedIndexSerializer& serializer);

}  // namespace orvane
