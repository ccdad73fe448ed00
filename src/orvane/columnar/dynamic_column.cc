#include "orvane/columnar/dynamic_column.h"

#include <limits>

#include "base/overloaded.h"
#include "base/try.h"
#include "orvane/columnar/column/serialize.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"

namespace orvane {

namespace {

template <typename Mapping>
Column<typename Mapping::Output> map_column(Column<typename Mapping::Input> column) {
  using Input = typename Mapping::Input;
  auto mapped = std::make_shared<const MonotonicMappingColumn<SharedColumnValues<Input>, Mapping, Input>>(
      std::move(column.values));
  return Column<typename Mapping::Output>{std::move(column.index), std::move(mapped)};
}

}  // namespace

ColumnType DynamicColumn::column_type() const {
  static constexpr ColumnType kTypes[] = {ColumnType::Bool,   ColumnType::I64,      ColumnType::U64,   ColumnType::F64,
                                          ColumnType::IpAddr, ColumnType::DateTime, ColumnType::Bytes, ColumnType::Str};
  return kTypes[kind_.index()];
}

const ColumnIndex& DynamicColumn::column_index() const {
  return std::visit(quarn::base::Overloaded{
                        [](const BytesColumn& c) -> const ColumnIndex& { return c.term_ord_column.index; },
                        [](const StrColumn& c) -> const ColumnIndex& { return c.bytes.term_ord_column.index; },
                        [](const auto& c) -> const ColumnIndex& { return c.index; },
                    },
                    kind_);
}

std::optional<Column<std::uint64_t>> DynamicColumn::into_u64() && {
  if (auto* column = std::get_if<Column<std::uint64_t>>(&kind_)) return std::move(*column);
  return std::nullopt;
}

std::optional<StrColumn> DynamicColumn::into_str() && {
  if (auto* column = std::get_if<StrColumn>(&kind_)) return std::move(*column);
  return std::nullopt;
}

std::optional<BytesColumn> DynamicColumn::into_bytes() && {
  if (auto* column = std::get_if<BytesColumn>(&kind_)) return std::move(*column);
  return std::nullopt;
}

std::optional<Column<Ipv6Addr>> DynamicColumn::into_ip_addr() && {
  if (auto* column = std::get_if<Column<Ipv6Addr>>(&kind_)) return std::move(*column);
  return std::nullopt;
}

std::optional<DynamicColumn> DynamicColumn::coerce_numerical(NumericalType target) && {
  if (auto* column = std::get_if<Column<std::int64_t>>(&kind_)) {
    switch (target) {
      case NumericalType::I64:
        return std::move(*this);
      case NumericalType::U64:
        if (column->values->min_value() < 0) return std::nullopt;
        return DynamicColumn(map_column<MapI64ToU64>(std::move(*column)));
      case NumericalType::F64:
        return DynamicColumn(map_column<MapI64ToF64>(std::move(*column)));
    }
  }
  if (auto* column = std::get_if<Column<std::uint64_t>>(&kind_)) {
    switch (target) {
      case NumericalType::I64:
        if (column->values->max_value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::nullopt;
        }
        return DynamicColumn(map_column<MapU64ToI64>(std::move(*column)));
      case NumericalType::U64:
        return std::move(*this);
      case NumericalType::F64:
        return DynamicColumn(map_column<MapU64ToF64>(std::move(*column)));
    }
  }
  if (std::holds_alternative<Column<double>>(kind_) && target == NumericalType::F64) return std::move(*this);
  return std::nullopt;
}

IoResult<DynamicColumn> DynamicColumnHandle::open() const {
  OwnedBytes bytes = QUARN_TRY(file_slice_.read_bytes());
  switch (column_type_) {
    case ColumnType::I64: {
      auto column = QUARN_TRY(open_column_u64<std::int64_t>(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::U64: {
      auto column = QUARN_TRY(open_column_u64<std::uint64_t>(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::F64: {
      auto column = QUARN_TRY(open_column_u64<double>(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::Bool: {
      auto column = QUARN_TRY(open_column_u64<bool>(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::DateTime: {
      auto column = QUARN_TRY(open_column_u64<DateTime>(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::IpAddr: {
      auto column = QUARN_TRY(open_column_u128(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::Bytes: {
      auto column = QUARN_TRY(open_column_bytes(std::move(bytes), format_version_));
      return DynamicColumn(std::move(column));
    }
    case ColumnType::Str: {
      auto column = QUARN_TRY(open_column_bytes(std::move(bytes), format_version_));
      return DynamicColumn(StrColumn{std::move(column)});
    }
  }
  return std::unexpected(invalid_data_error());
}

namespace {

IoResult<Column<std::uint64_t>> open_lenient(OwnedBytes bytes, ColumnType column_type, FormatVersion format_version) {
  switch (column_type) {
    case ColumnType::Bytes:
    case ColumnType::Str: {
      auto column = QUARN_TRY(open_column_bytes(std::move(bytes), format_version));
      return std::move(column.term_ord_column);
    }
    case ColumnType::IpAddr:
      return open_column_u128_as_compact_u64(std::move(bytes), format_version);
    default:
      return open_column_u64<std::uint64_t>(std::move(bytes), format_version);
  }
}

}  // namespace

IoResult<std::optional<Column<std::uint64_t>>> DynamicColumnHandle::open_u64_lenient() const {
  OwnedBytes bytes = QUARN_TRY(file_slice_.read_bytes());
  IoResult<Column<std::uint64_t>> column = open_lenient(std::move(bytes), column_type_, format_version_);
  if (!column) return std::unexpected(std::move(column).error());
  std::optional<Column<std::uint64_t>> out;
  out.emplace(std::move(*column));
  return out;
}

}  // namespace orvane
