// Columns found in a columnar file by name: a handle on a column region not
// read yet, and the typed column opening it gives.
//
// Thread-safety: handles and columns are immutable and may be shared between
// threads; each open reads the region on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "orvane/columnar/column/column.h"
#include "orvane/columnar/column/dictionary_encoded.h"
#include "orvane/columnar/column_type.h"
#include "orvane/common/date_time.h"
#include "orvane/common/file_slice.h"
#include "orvane/schema/ip_addr.h"

namespace orvane {

// The column type that holds values of type T (the typed columns of
// DynamicColumn::Kind).
template <typename T>
inline constexpr ColumnType kColumnTypeOf = ColumnType::U64;
template <>
inline constexpr ColumnType kColumnTypeOf<std::int64_t> = ColumnType::I64;
template <>
inline constexpr ColumnType kColumnTypeOf<double> = ColumnType::F64;
template <>
inline constexpr ColumnType kColumnTypeOf<bool> = ColumnType::Bool;
template <>
inline constexpr ColumnType kColumnTypeOf<Ipv6Addr> = ColumnType::IpAddr;
template <>
inline constexpr ColumnType kColumnTypeOf<DateTime> = ColumnType::DateTime;

class DynamicColumn {
 public:
  using Kind = std::variant<Column<bool>, Column<std::int64_t>, Column<std::uint64_t>, Column<double>,
                            Column<Ipv6Addr>, Column<DateTime>, BytesColumn, StrColumn>;

  explicit DynamicColumn(Kind kind) : kind_(std::move(kind)) {}

  ColumnType column_type() const;
  const Kind& kind() const { return kind_; }
  Kind into_kind() && { return std::move(kind_); }
  const ColumnIndex& column_index() const;

  // Conversions to one typed column: some only for that variant.
  std::optional<Column<std::uint64_t>> into_u64() &&;
  std::optional<StrColumn> into_str() &&;
  std::optional<BytesColumn> into_bytes() &&;
  std::optional<Column<Ipv6Addr>> into_ip_addr() &&;

  // The column read as numerical type `target`, keeping its index; none when
  // the values do not all convert (an I64 column with a negative minimum to
  // U64, a U64 column with a maximum above the largest i64 to I64, any F64 to
  // an integer type) or the column is not numerical.
  std::optional<DynamicColumn> coerce_numerical(NumericalType target) &&;

 private:
  Kind kind_;
};

class DynamicColumnHandle {
 public:
  DynamicColumnHandle(FileSlice file_slice, FormatVersion format_version, ColumnType column_type)
      : file_slice_(std::move(file_slice)), format_version_(format_version), column_type_(column_type) {}

  ColumnType column_type() const { return column_type_; }
  FormatVersion format_version() const { return format_version_; }
  const FileSlice& file_slice() const { return file_slice_; }

  IoResult<DynamicColumn> open() const;
  // Any column as u64: numerical, bool and date codes, term ordinals, or
  // compact address codes. Always some on success.
  IoResult<std::optional<Column<std::uint64_t>>> open_u64_lenient() const;

 private:
  FileSlice file_slice_;
  FormatVersion format_version_;
  ColumnType column_type_;
};

}  // namespace orvane
