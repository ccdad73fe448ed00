// Collects the fast-field values of one segment's documents in memory and
// writes them as one columnar file.
//
// Values are recorded as (row, column name, value); a column is created on
// first use in the map of its kind, so one name can give several columns of
// different types. Cardinality, numerical type and term order are decided
// only when the file is written:
// - a dynamic numerical column is I64 while every value fits below the
//   largest i64 and none is an F64, else U64 while none is negative, else F64;
// - a Full column whose values end before the last row is written Optional;
// - terms get ordinals in byte order; a string or bytes column may ask for
//   each row's values in ascending term order;
// - columns whose name holds a 0x00 byte are not written.
//
// Names and terms are cut to their first 65,535 bytes (the maps' key limit).
// Rows must be recorded in non-decreasing order per column.
//
// Thread-safety: thread-compatible; one indexing thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/columnar/column_type.h"
#include "orvane/columnar/columnar/column_writers.h"
#include "orvane/common/date_time.h"
#include "orvane/common/writer.h"
#include "orvane/schema/ip_addr.h"
#include "orvane/stacker/arena_hashmap.h"

namespace orvane {

// Vectors reused from column to column while a file is written.
struct SpareBuffers {
  std::vector<std::uint32_t> row_ids;
  MultivaluedIndexBuilder multivalued_index_builder;
  std::vector<std::uint64_t> u64_values;
  std::vector<Ipv6Addr> ip_addr_values;
  std::vector<std::uint8_t> operations;
};

class ColumnarWriter {
 public:
  ColumnarWriter() = default;
  ColumnarWriter(const ColumnarWriter&) = delete;
  ColumnarWriter& operator=(const ColumnarWriter&) = delete;

  // Refused with InvalidInput "Input type forbidden. This column has been
  // forced to type {}, received {}" when the column is forced to another
  // numerical type; the value is then not recorded.
  IoResult<void> record_numerical(std::uint32_t row, std::string_view column_name, const NumericalValue& value);
  void record_datetime(std::uint32_t row, std::string_view column_name, DateTime date);
  void record_bool(std::uint32_t row, std::string_view column_name, bool value);
  void record_ip_addr(std::uint32_t row, std::string_view column_name, const Ipv6Addr& address);
  void record_str(std::uint32_t row, std::string_view column_name, std::string_view value);
  void record_bytes(std::uint32_t row, std::string_view column_name, quarn::base::ByteView value);
  // Creates the column if needed and fixes what the type fixes: the
  // numerical type of I64/U64/F64 columns, the row order of Str/Bytes
  // values. REQUIRES: sort_values_within_row only for Str and Bytes, and a
  // numerical column whose values allow the type (program faults).
  void record_column_type(std::string_view column_name, ColumnType column_type, bool sort_values_within_row);

  // Bytes held: 1 MiB per page of the seven arenas, 8 per hash table slot.
  std::size_t mem_usage() const;

  // Writes the columnar file of a segment of `num_rows` documents.
  IoResult<void> serialize(std::uint32_t num_rows, Write& output);

 private:
  struct ColumnToWrite;
  StrOrBytesColumnWriter new_str_or_bytes_column();
  void record_str_or_bytes(ArenaHashMap& map, std::uint32_t row, quarn::base::ByteView name,
                           quarn::base::ByteView value);
  IoResult<void> serialize_column(const ColumnToWrite& column, std::uint32_t num_rows, Write& output);

  ArenaHashMap numerical_field_hash_map_;
  ArenaHashMap datetime_field_hash_map_;
  ArenaHashMap bool_field_hash_map_;
  ArenaHashMap ip_addr_field_hash_map_;
  ArenaHashMap bytes_field_hash_map_;
  ArenaHashMap str_field_hash_map_;
  MemoryArena arena_;
  std::vector<DictionaryBuilder> dictionaries_;
  SpareBuffers buffers_;
};

}  // namespace orvane
