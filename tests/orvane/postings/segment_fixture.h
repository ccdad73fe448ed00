// Builds one segment of an index in a temporary folder the way the segment
// writer does: values go through the postings writers and the field norms
// writer, then serialize_postings writes the inverted index. u64 values of
// fast fields also go to the fast-field writer, which writes the ".fast"
// file; the ".store" file is a footer-only stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "directory/temp_folder.h"
#include "orvane/common/bitset.h"
#include "orvane/fastfield/fast_fields_writer.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/index/index.h"
#include "orvane/postings/postings_writer.h"
#include "orvane/tokenizer/pre_tokenized_stream.h"

namespace orvane::postings_testing {

// Tokens at positions 0, 1, ... of the given words.
inline std::vector<Token> tokens_of(const std::vector<std::string>& words) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < words.size(); ++i) {
    Token token;
    token.position = i;
    token.text = words[i];
    tokens.push_back(token);
  }
  return tokens;
}

inline PreTokenizedStream stream_of(std::vector<Token> tokens) {
  return PreTokenizedStream(PreTokenizedString{"", std::move(tokens)});
}

class SegmentBuilder {
 public:
  explicit SegmentBuilder(const Schema& schema)
      : schema_(schema), writers_(PerFieldPostingsWriter::for_schema(schema)),
        norms_(FieldNormsWriter::for_schema(schema)),
        fast_(FastFieldsWriter::from_schema_and_tokenizer_manager(schema, TokenizerManager::default_manager())) {
    EXPECT_TRUE(fast_) << fast_.error().to_string();
    auto index = Index::create_in_dir(folder_.str(), schema);
    EXPECT_TRUE(index) << index.error().to_string();
    index_.emplace(std::move(*index));
    segment_.emplace(index_->new_segment());
  }

  // One text value of `field` in `doc` (documents in increasing order).
  void add_tokens(std::uint32_t doc, Field field, std::vector<Token> tokens) {
    term_.clear_with_field(field);
    PreTokenizedStream stream = stream_of(std::move(tokens));
    IndexingPosition& position = positions_[{doc, field.field_id(), kNoPath}];
    writers_.get_for_field(field).index_text(doc, stream, term_, context_, position);
    num_tokens_[{doc, field.field_id()}] = position.num_tokens;
  }
  void add_words(std::uint32_t doc, Field field, const std::vector<std::string>& words) {
    add_tokens(doc, field, tokens_of(words));
  }
  void add_u64(std::uint32_t doc, Field field, std::uint64_t value) {
    term_.clear_with_field(field);
    term_.set_u64(value);
    writers_.get_for_field(field).subscribe(doc, 0, term_.serialized_term(), context_);
    num_tokens_.try_emplace({doc, field.field_id()}, 0);
    CompactDoc fast_value;
    fast_value.add_u64(field, value);
    EXPECT_TRUE(fast_->add_doc_value(doc, field, fast_value.field_value(0).second));
  }
  // A text leaf at a JSON path (segments joined by 0x01).
  void add_json_words(std::uint32_t doc, Field field, const std::string& path, const std::vector<std::string>& words) {
    const std::uint32_t path_id = json_prefix(field, path);
    term_.append_type_code(Type::Str);
    PreTokenizedStream stream = stream_of(tokens_of(words));
    writers_.get_for_field(field).index_text(doc, stream, term_, context_, positions_[{doc, field.field_id(), path_id}]);
    term_.truncate_value_bytes(0);
  }
  void add_json_u64(std::uint32_t doc, Field field, const std::string& path, std::uint64_t value) {
    json_prefix(field, path);
    term_.append_type_and_fast_value(value);
    writers_.get_for_field(field).subscribe(doc, 0, term_.serialized_term(), context_);
    term_.truncate_value_bytes(0);
  }

  IndexingContext& context() { return context_; }
  PerFieldPostingsWriter& writers() { return writers_; }
  const Index& index() const { return *index_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Writes the segment's files; `deleted` documents go to a ".del" file.
  Segment finish(std::uint32_t max_doc, const std::vector<std::uint32_t>& deleted = {}) {
    for (const auto& [key, tokens] : num_tokens_) norms_.record(key.first, Field::from_field_id(key.second), tokens);
    norms_.fill_up_to_max_doc(max_doc);
    Segment segment = segment_->with_max_doc(max_doc);
    EXPECT_TRUE(std::move(norms_).serialize(FieldNormsSerializer::from_write(open(segment, SegmentFileKind::FieldNorms))));
    auto norm_file = segment.open_read(SegmentFileKind::FieldNorms);
    EXPECT_TRUE(norm_file);
    auto norm_readers = FieldNormReaders::open(*norm_file);
    EXPECT_TRUE(norm_readers);
    auto serializer = InvertedIndexSerializer::open(segment);
    EXPECT_TRUE(serializer) << serializer.error().to_string();
    auto written = serialize_postings(std::move(context_), schema_, writers_, *norm_readers, *serializer);
    EXPECT_TRUE(written) << written.error().to_string();
    EXPECT_TRUE(std::move(*serializer).close());
    WritePtr fast_out = open(segment, SegmentFileKind::FastFields);
    EXPECT_TRUE(fast_->columnar_writer().serialize(max_doc, fast_out));
    EXPECT_TRUE(terminate(std::move(fast_out)));
    EXPECT_TRUE(terminate(open(segment, SegmentFileKind::Store)));
    if (!deleted.empty()) {
      segment = Segment(*index_, segment.meta().with_delete_meta(static_cast<std::uint32_t>(deleted.size()), 7));
      BitSet alive = BitSet::with_max_value_and_full(max_doc);
      for (std::uint32_t doc : deleted) alive.remove(doc);
      WritePtr out = open(segment, SegmentFileKind::Deletes);
      EXPECT_TRUE(alive.serialize(out));
      EXPECT_TRUE(terminate(std::move(out)));
    }
    return segment;
  }

  static WritePtr open(const Segment& segment, SegmentFileKind kind) {
    auto out = segment.open_write(kind);
    if (!out) ADD_FAILURE() << out.error().to_string();
    return std::move(*out);
  }

 private:
  static constexpr std::uint32_t kNoPath = 0xFFFFFFFFu;

  std::uint32_t json_prefix(Field field, const std::string& path) {
    const std::uint32_t path_id = context_.path_to_unordered_id.get_or_allocate_unordered_id(path);
    term_.clear_with_field(field);
    term_.append_path_id(path_id);
    return path_id;
  }

  testing::TempFolder folder_;
  Schema schema_;
  std::optional<Index> index_;
  std::optional<Segment> segment_;
  IndexingContext context_;
  PerFieldPostingsWriter writers_;
  FieldNormsWriter norms_;
  Result<FastFieldsWriter> fast_;
  IndexingTerm term_;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, IndexingPosition> positions_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> num_tokens_;
};

}  // namespace orvane::postings_testing
