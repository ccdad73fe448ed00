// Merges the columnar files of several segments into the file of one new
// segment, column by column.
//
// Columns are grouped by name and type category (the three numerical types
// form one category), so numerical columns of one name merge into one
// column. A group's type is its required type, else the one type its
// columns share, else I64 when every value fits, else U64, else F64. A
// source column without values (or, under a shuffled order, without values
// on alive rows) has no say and contributes nothing; a group left with no
// column is written only when required.
//
// Inputs are checked before anything is read: the order against the
// sources' row counts, term ordinals against their dictionaries (invalid
// data), required names holding a 0x00 byte (invalid input).
//
// Thread-safety: runs on the caller's thread; the sources are only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/columnar/columnar/reader.h"
#include "orvane/columnar/dynamic_column.h"
#include "orvane/columnar/merge/merge_row_order.h"

namespace orvane {

enum class ColumnTypeCategory : std::uint8_t { Numerical, Bytes, Str, Bool, IpAddr, DateTime };
ColumnTypeCategory category_of(ColumnType type);

struct GroupedColumns {
  std::optional<ColumnType> required_column_type;
  std::vector<std::optional<DynamicColumn>> columns;  // one slot per source

  bool is_empty() const;
  // REQUIRES: not empty.
  ColumnType column_type_after_merge() const;
};

struct GroupedColumnsHandle {
  std::optional<ColumnType> required_column_type;
  std::vector<std::optional<DynamicColumnHandle>> columns;  // one slot per source
  std::vector<std::uint32_t> source_num_rows;

  // Opens every column, leaving out those without a value on a kept row.
  IoResult<GroupedColumns> open(const MergeRowOrder& order) const;
};

using GroupedColumnsMap = std::map<std::pair<std::string, ColumnTypeCategory>, GroupedColumnsHandle>;

// InvalidInput "Required column conflicts with another required column of
// the same type category." for two required types of one name and category.
IoResult<GroupedColumnsMap> group_columns_for_merge(std::span<const ColumnarReader* const> readers,
                                                    std::span<const std::pair<std::string, ColumnType>> required,
                                                    const MergeRowOrder& order);

// Converts every present column to `type`: a numerical column that does not
// fit fails with an empty InvalidInput message, another type with "Cannot
// coerce column of type `A` to `B`".
IoResult<void> coerce_columns(ColumnType type, std::vector<std::optional<DynamicColumn>>& columns);

// The column as order-preserving u64 codes; none for IpAddr, Bytes and Str.
std::optional<Column<std::uint64_t>> dynamic_column_to_u64_monotonic(DynamicColumn column);

// The caller terminates `output`.
IoResult<void> merge_columnar(std::span<const ColumnarReader* const> readers,
                              std::span<const std::pair<std::string, ColumnType>> required, MergeRowOrder order,
                              Write& output);

}  // namespace orvane
