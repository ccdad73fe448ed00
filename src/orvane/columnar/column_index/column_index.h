// The column index: which value rows belong to each document (row) of a
// column, and its byte form (first byte the cardinality code).
//
// | code | kind        | body                                             |
// |------|-------------|--------------------------------------------------|
// | 0    | full        | nothing: the value row of a document is its id   |
// | 1    | optional    | the optional index of the rows with a value      |
// | 2    | multivalued | format 2: optional index of the documents with   |
// |      |             | values (N bytes), start offsets as u32 column    |
// |      |             | values (bitpacked or linear), u32 N              |
//
// Format 1 files (read only) store the multivalued body as one u32 column of
// num_docs + 1 start offsets. The empty kind (no document has a value) exists
// only in memory.
//
// Value rows read from stored start offsets are clamped to what the offsets
// hold: a range ending below its start reads as no value.
//
// Thread-safety: immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/columnar/column_index/optional_index.h"
#include "orvane/columnar/column_type.h"
#include "orvane/columnar/column_values/column_values.h"

namespace orvane {

inline constexpr std::string_view kColumnIndexEmptyBuffer = "Failed to deserialize column index. Empty buffer.";

class MultiValueIndex {
 public:
  // Format 1: start offsets for every document, plus one.
  static MultiValueIndex legacy(SharedColumnValues<std::uint32_t> start_index);
  // Format 2: the documents with values and their start offsets, plus one.
  static MultiValueIndex current(OptionalIndex docs_with_values, SharedColumnValues<std::uint32_t> start_index);

  bool is_legacy() const { return !docs_with_values_.has_value(); }
  const std::optional<OptionalIndex>& docs_with_values() const { return docs_with_values_; }
  const SharedColumnValues<std::uint32_t>& start_index() const { return start_index_; }
  // The last start offset: the number of values (0 without offsets).
  std::uint32_t total_num_values() const;

  RowRange range(std::uint32_t doc) const;
  RowRange docid_range_to_rowids(RowRange docs) const;
  // Turns ascending value rows of documents from docid_start on into the
  // distinct documents that own them.
  void select_batch_in_place(std::uint32_t docid_start, std::vector<std::uint32_t>& ranks) const;
  bool has_value(std::uint32_t doc) const;

 private:
  MultiValueIndex(std::optional<OptionalIndex> docs, SharedColumnValues<std::uint32_t> start)
      : docs_with_values_(std::move(docs)), start_index_(std::move(start)) {}
  // start[i], with i clamped to the last entry.
  std::uint32_t start(std::uint32_t i) const;
  RowRange range_of_entry(std::uint32_t i) const;

  std::optional<OptionalIndex> docs_with_values_;
  SharedColumnValues<std::uint32_t> start_index_;
};

class ColumnIndex {
 public:
  struct Empty {
    std::uint32_t num_rows = 0;
  };
  struct Full {};

  ColumnIndex() : ColumnIndex(Full{}) {}
  static ColumnIndex empty(std::uint32_t num_rows) { return ColumnIndex(Empty{num_rows}); }
  static ColumnIndex full() { return ColumnIndex(Full{}); }
  static ColumnIndex optional(OptionalIndex index) { return ColumnIndex(std::move(index)); }
  static ColumnIndex multivalued(MultiValueIndex index) { return ColumnIndex(std::move(index)); }

  // Empty reads as Optional (no document has a value).
  Cardinality get_cardinality() const;
  bool is_empty() const { return std::holds_alternative<Empty>(*kind_); }
  const OptionalIndex* as_optional() const { return std::get_if<OptionalIndex>(kind_.get()); }
  const MultiValueIndex* as_multivalued() const { return std::get_if<MultiValueIndex>(kind_.get()); }

  RowRange value_row_ids(std::uint32_t doc) const;
  RowRange docid_range_to_rowids(RowRange docs) const;
  // Replaces value rows (ascending, found in docid_range_to_rowids of a range
  // starting at docid_start) by the documents owning them.
  void select_batch_in_place(std::uint32_t docid_start, std::vector<std::uint32_t>& rows) const;
  bool has_value(std::uint32_t doc) const;

 private:
  using Kind = std::variant<Empty, Full, OptionalIndex, MultiValueIndex>;
  explicit ColumnIndex(Kind kind) : kind_(std::make_shared<const Kind>(std::move(kind))) {}

  // Shared: a copy costs one reference count.
  std::shared_ptr<const Kind> kind_;
};

// The writer's inputs. The iterables are owned by the caller and must
// outlive the serialization.
struct SerializableOptionalIndex {
  const Iterable<std::uint32_t>* non_null_row_ids = nullptr;
  std::uint32_t num_rows = 0;
};

struct SerializableMultivalueIndex {
  SerializableOptionalIndex doc_ids_with_values;
  const Iterable<std::uint32_t>* start_offsets = nullptr;
};

struct SerializableColumnIndex {
  std::variant<ColumnIndex::Full, SerializableOptionalIndex, SerializableMultivalueIndex> kind;

  static SerializableColumnIndex full() { return {ColumnIndex::Full{}}; }
  static SerializableColumnIndex optional(SerializableOptionalIndex index) { return {index}; }
  static SerializableColumnIndex multivalued(SerializableMultivalueIndex index) { return {index}; }
  Cardinality get_cardinality() const { return static_cast<Cardinality>(kind.index()); }
};

// Writes the code byte and the body; returns the bytes written, code included.
IoResult<std::uint32_t> serialize_column_index(const SerializableColumnIndex& index, Write& output);
IoResult<void> serialize_multivalued_index(const SerializableMultivalueIndex& index, Write& output);

IoResult<ColumnIndex> open_column_index(OwnedBytes bytes, FormatVersion format_version);
IoResult<MultiValueIndex> open_multivalued_index(OwnedBytes bytes, FormatVersion format_version);

}  // namespace orvane
