// The in-memory state of one column while a segment is recorded.
//
// A column writer is a small plain record kept as the value of an arena
// hash map; an update copies it out, changes it and stores it back. Its
// operations (column_operation.h) go to a list in the writer's shared arena.
//
// Cardinality rules of `ColumnWriter::record`, with E the last row + 1 (0
// before the first value): row = E opens the row; row > E opens it and
// raises the column to at least Optional (rows were skipped); row < E is a
// further value of the last row and makes the column Multivalued.
//
// Thread-safety: thread-compatible; used by one indexing thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/columnar/column_index/column_index.h"
#include "orvane/columnar/columnar/column_operation.h"
#include "orvane/common/writer.h"
#include "orvane/stacker/arena_hashmap.h"
#include "orvane/stacker/expull.h"

namespace orvane {

struct ColumnWriter {
  std::uint32_t last_row = 0;
  bool has_value = false;
  Cardinality cardinality = Cardinality::Full;
  ExpUnrolledLinkedList values;

  template <typename V>
  void record(std::uint32_t row, const V& value, MemoryArena& arena) {
    const std::uint64_t end = has_value ? std::uint64_t{last_row} + 1 : 0;
    if (row >= end) {
      if (row > end && cardinality == Cardinality::Full) cardinality = Cardinality::Optional;
      last_row = row;
      has_value = true;
      append(serialize_operation<V>(NewDoc{row}), arena);
    } else {
      cardinality = Cardinality::Multivalued;
    }
    append(serialize_operation<V>(value), arena);
  }

  // The cardinality written for a segment of num_rows rows: a Full column
  // whose values end before the last row becomes Optional.
  Cardinality get_cardinality(std::uint32_t num_rows) const {
    const std::uint64_t end = has_value ? std::uint64_t{last_row} + 1 : 0;
    if (end < num_rows && cardinality == Cardinality::Full) return Cardinality::Optional;
    return cardinality;
  }

  // Copies the whole operation list into `buffer` (emptied first).
  void operation_bytes(const MemoryArena& arena, std::vector<std::uint8_t>& buffer) const {
    buffer.clear();
    values.read_to_end(arena, buffer);
  }

 private:
  void append(const EncodedOperation& op, MemoryArena& arena) {
    ExpUnrolledLinkedListWriter(values, arena).extend_from_slice(op.view());
  }
};

// Dynamic (both flags true at creation) or forced to one type.
struct CompatibleNumericalTypes {
  bool forced = false;
  NumericalType forced_type = NumericalType::I64;
  bool all_values_within_i64_range = true;
  bool all_values_within_u64_range = true;

  bool is_type_accepted(NumericalType type) const;
  // The column's type when written.
  NumericalType to_numerical_type() const;
  void accept_value(const NumericalValue& value);
};

struct NumericalColumnWriter {
  ColumnWriter column_writer;
  CompatibleNumericalTypes compatible_numerical_types;

  // Refused (and not recorded) when the column is forced to another type.
  IoResult<void> record_numerical_value(std::uint32_t row, const NumericalValue& value, MemoryArena& arena);
  void force_numerical_type(NumericalType type);
};

// "Input type forbidden. This column has been forced to type {}, received {}".
std::string forbidden_input_type_message(NumericalType forced, const NumericalValue& received);

struct StrOrBytesColumnWriter {
  ColumnWriter column_writer;
  std::uint32_t dictionary_id = 0;
  bool sort_values_within_row = false;
};

// Terms of one string or bytes column mapped to ids in order of first
// appearance; the terms live in the writer's shared arena.
class DictionaryBuilder {
 public:
  UnorderedId get_or_allocate_id(std::span<const std::uint8_t> term, MemoryArena& arena);
  std::size_t num_terms() const { return map_.len(); }
  std::size_t mem_usage() const { return map_.mem_usage(); }
  // Writes the terms in byte order as a keys-only sorted string table and
  // returns the ordinal of each unordered id.
  IoResult<std::vector<std::uint32_t>> serialize(const MemoryArena& arena, Write& output) const;

 private:
  SharedArenaHashMap map_;
};

// Builds the multivalued column index while a column's operations are read.
class MultivaluedIndexBuilder {
 public:
  void clear();
  void record_row(std::uint32_t row);
  void record_value();
  // Appends the total; the rows with values and the start offsets are then
  // the index to write.
  void finish();
  const std::vector<std::uint32_t>& rows_with_values() const { return rows_with_values_; }
  const std::vector<std::uint32_t>& start_offsets() const { return start_offsets_; }

 private:
  std::vector<std::uint32_t> rows_with_values_;
  std::vector<std::uint32_t> start_offsets_;
  std::uint32_t current_row_ = 0;
  bool current_row_has_value_ = false;
  std::uint32_t total_num_vals_ = 0;
};

}  // namespace orvane
