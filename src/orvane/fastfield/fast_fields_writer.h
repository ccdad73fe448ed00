// The engine's fast-field layer over the columnar writer: decides from the
// schema which fields get columns, turns each value of a document into
// column records and counts the documents of the segment.
//
// - Text values go through the field's fast-field analyzer (one record per
//   token) or are recorded whole.
// - Dates are truncated toward zero to the field's precision (seconds for a
//   field that is not a date field).
// - JSON objects are flattened: a value's column is the field name, then
//   0x01 and each key on the way (dots split keys when the field expands
//   dots). Values more than 20 levels below the field's object are dropped.
//   Facets, bytes, IP addresses and pre-tokenized texts inside JSON are
//   skipped with a warning.
// - Values are recorded by their own kind: a string given for a u64 field
//   makes a Str column next to the field's U64 column. A number refused by a
//   column forced to another numerical type fails with SchemaError.
//
// Thread-safety: thread-compatible; owned by one segment writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/columnar/columnar/columnar_writer.h"
#include "orvane/common/json_path_writer.h"
#include "orvane/error.h"
#include "orvane/schema/compact_doc.h"
#include "orvane/schema/schema.h"
#include "orvane/tokenizer/tokenizer_manager.h"

namespace orvane {

inline constexpr std::uint32_t kJsonMaxDepth = 20;

class FastFieldsWriter {
 public:
  // InvalidArgument "Tokenizer \"name\" not found" when a fast field names an
  // analyzer that `tokenizer_manager` does not hold.
  static Result<FastFieldsWriter> from_schema_and_tokenizer_manager(const Schema& schema,
                                                                    const TokenizerManager& tokenizer_manager);

  FastFieldsWriter(FastFieldsWriter&&) noexcept = default;
  FastFieldsWriter& operator=(FastFieldsWriter&&) noexcept = default;

  // Records one value of `field` for the document at `row`; nothing for a
  // field that is not fast. REQUIRES: the field is one of the schema's.
  Result<void> add_doc_value(std::uint32_t row, Field field, const CompactDocValue& value);
  // Every value of `doc` as the next row; the row counts even when a value
  // fails (the error is the first one met).
  Result<void> add_document(const CompactDoc& doc);

  std::uint32_t num_docs() const { return num_docs_; }
  std::size_t mem_usage() const { return columnar_writer_->mem_usage(); }
  ColumnarWriter& columnar_writer() { return *columnar_writer_; }
  // The columnar file of the documents recorded so far.
  IoResult<void> serialize(Write& output) { return columnar_writer_->serialize(num_docs_, output); }

 private:
  FastFieldsWriter() : columnar_writer_(std::make_unique<ColumnarWriter>()) {}

  std::unique_ptr<ColumnarWriter> columnar_writer_;
  std::vector<std::optional<std::string>> fast_field_names_;
  std::vector<std::optional<TextAnalyzer>> fast_field_analyzers_;
  std::vector<DateTimePrecision> date_precisions_;
  std::vector<bool> expand_dots_;
  JsonPathWriter json_path_buffer_;
  std::uint32_t num_docs_ = 0;
};

// Records the members of `object` below the path in `path` (which is left
// as it was on entry); `remaining_depth` counts the levels still recorded.
Result<void> record_json_obj_to_columnar_writer(std::uint32_t row, CompactDocObjectIter object,
                                                std::uint32_t remaining_depth, JsonPathWriter& path,
                                                ColumnarWriter& columnar_writer,
                                                std::optional<TextAnalyzer>& fast_field_analyzer);
Result<void> record_json_value_to_columnar_writer(std::uint32_t row, const CompactDocValue& value,
                                                  std::uint32_t remaining_depth, JsonPathWriter& path,
                                                  ColumnarWriter& columnar_writer,
                                                  std::optional<TextAnalyzer>& fast_field_analyzer);

}  // namespace orvane
