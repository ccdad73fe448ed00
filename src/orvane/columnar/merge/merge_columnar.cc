#include "orvane/columnar/merge/merge_columnar.h"

#include <fmt/format.h>

#include <limits>

#include "base/debug_quote.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "orvane/columnar/column/serialize.h"
#include "orvane/columnar/column_values/compact_space_codec.h"
#include "orvane/columnar/columnar/format.h"
#include "orvane/columnar/merge/merge_dict_column.h"
#include "orvane/columnar/merge/merge_index.h"
#include "orvane/common/binary.h"

namespace orvane {
namespace {

std::uint32_t num_vals_of(const DynamicColumn& column) {
  return std::visit(quarn::base::Overloaded{
                        [](const BytesColumn& c) { return c.term_ord_column.num_vals(); },
                        [](const StrColumn& c) { return c.bytes.term_ord_column.num_vals(); },
                        [](const auto& c) { return c.num_vals(); },
                    },
                    column.kind());
}

// Whether some alive row of the source has a value in `index`.
bool has_alive_value(const ColumnIndex& index, const ReadOnlyBitSet& alive, std::uint32_t num_rows) {
  if (index.is_empty()) return false;
  const std::uint32_t end = std::min(alive.max_value(), num_rows);
  if (index.get_cardinality() == Cardinality::Full) {
    for (std::uint32_t row = 0; row < end; ++row) {
      if (alive.contains(row)) return true;
    }
    return false;
  }
  if (const OptionalIndex* optional = index.as_optional()) {
    for (std::uint32_t row : optional->iter_non_null_docs()) {
      if (row < end && alive.contains(row)) return true;
    }
    return false;
  }
  for (std::uint32_t row = 0; row < end; ++row) {
    if (alive.contains(row) && num_values_of_row(index, row) > 0) return true;
  }
  return false;
}

// Checks that a full column has a value for every source row, so no row
// reads past the values.
IoResult<void> check_values_cover_rows(const DynamicColumn& column, std::uint32_t num_rows) {
  if (const auto* bytes = std::get_if<BytesColumn>(&column.kind())) return check_bytes_column(*bytes, num_rows);
  if (const auto* str = std::get_if<StrColumn>(&column.kind())) return check_bytes_column(str->bytes, num_rows);
  if (column.column_index().get_cardinality() == Cardinality::Full && !column.column_index().is_empty() &&
      num_vals_of(column) < num_rows) {
    return invalid_data(fmt::format("full column of {} values for {} rows", num_vals_of(column), num_rows));
  }
  return {};
}

template <typename T>
auto values_fill(std::span<const SharedColumnValues<T>> values, std::span<const SourceIndex> sources) {
  return [values, sources](std::uint32_t segment, std::uint32_t row, std::uint32_t, std::vector<T>& out) {
    if (!values[segment]) return;
    const RowRange positions = sources[segment].index.value_row_ids(row);
    for (std::uint32_t pos = positions.start; pos < positions.end; ++pos) out.push_back(values[segment]->get_val(pos));
  };
}

// The merged values of one column, in merged-row order.
template <typename T>
using MergedColumnValues =
    MergedRowsIterable<T, decltype(values_fill<T>(std::span<const SharedColumnValues<T>>(),
                                                  std::span<const SourceIndex>()))>;

IoResult<void> write_region(ColumnType type, std::vector<std::optional<DynamicColumn>> columns,
                            std::span<const std::uint32_t> num_rows, const MergeRowOrder& order, Write& output) {
  std::vector<SourceIndex> sources;
  for (std::size_t s = 0; s < columns.size(); ++s) {
    if (columns[s]) QUARN_TRY(check_values_cover_rows(*columns[s], num_rows[s]));
    sources.push_back({columns[s] ? columns[s]->column_index() : ColumnIndex::empty(num_rows[s]), num_rows[s]});
  }
  if (type == ColumnType::Bytes || type == ColumnType::Str) {
    std::vector<std::optional<BytesColumn>> bytes(columns.size());
    for (std::size_t s = 0; s < columns.size(); ++s) {
      if (!columns[s]) continue;
      bytes[s] = type == ColumnType::Str ? std::move(*columns[s]).into_str()->bytes : *std::move(*columns[s]).into_bytes();
      sources[s].index = bytes[s]->term_ord_column.index;
    }
    const MergedColumnIndex index = merge_column_index(sources, order);
    return merge_bytes_or_str_column(index, bytes, sources, order, output);
  }
  const MergedColumnIndex index = merge_column_index(sources, order);
  if (type == ColumnType::IpAddr) {
    std::vector<SharedColumnValues<Ipv6Addr>> values(columns.size());
    for (std::size_t s = 0; s < columns.size(); ++s) {
      if (columns[s]) values[s] = std::move(*columns[s]).into_ip_addr()->values;
    }
    const MergedColumnValues<Ipv6Addr> merged(order, sources, values_fill<Ipv6Addr>(values, sources));
    const std::uint32_t index_len = QUARN_TRY(serialize_column_index(index.serializable(), output));
    QUARN_TRY(serialize_column_values_u128(merged, output));
    return serialize(index_len, output);
  }
  std::vector<SharedColumnValues<std::uint64_t>> values(columns.size());
  for (std::size_t s = 0; s < columns.size(); ++s) {
    if (!columns[s]) continue;
    if (auto column = dynamic_column_to_u64_monotonic(std::move(*columns[s]))) values[s] = std::move(column->values);
  }
  const MergedColumnValues<std::uint64_t> merged(order, sources, values_fill<std::uint64_t>(values, sources));
  return serialize_column_mappable_to_u64(index.serializable(), merged, output);
}

}  // namespace

ColumnTypeCategory category_of(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64:
      return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes:
      return ColumnTypeCategory::Bytes;
    case ColumnType::Str:
      return ColumnTypeCategory::Str;
    case ColumnType::Bool:
      return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr:
      return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime:
      return ColumnTypeCategory::DateTime;
  }
  return ColumnTypeCategory::Numerical;
}

bool GroupedColumns::is_empty() const {
  return !required_column_type && std::ranges::none_of(columns, [](const auto& c) { return c.has_value(); });
}

ColumnType GroupedColumns::column_type_after_merge() const {
  if (required_column_type) return *required_column_type;
  std::optional<ColumnType> single;
  bool several = false;
  for (const auto& column : columns) {
    if (!column) continue;
    if (single && *single != column->column_type()) several = true;
    single = column->column_type();
  }
  if (!several) return *single;
  bool fits_i64 = true;
  bool fits_u64 = true;
  constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const auto& column : columns) {
    if (!column) continue;
    if (const auto* i64 = std::get_if<Column<std::int64_t>>(&column->kind())) {
      if (i64->min_value() < 0 || i64->max_value() < 0) fits_u64 = false;
    } else if (const auto* u64 = std::get_if<Column<std::uint64_t>>(&column->kind())) {
      if (u64->min_value() >= kI64Max || u64->max_value() >= kI64Max) fits_i64 = false;
    } else {
      fits_i64 = false;
      fits_u64 = false;
    }
  }
  if (fits_i64) return ColumnType::I64;
  return fits_u64 ? ColumnType::U64 : ColumnType::F64;
}

IoResult<GroupedColumns> GroupedColumnsHandle::open(const MergeRowOrder& order) const {
  GroupedColumns grouped{required_column_type, {}};
  for (std::size_t s = 0; s < columns.size(); ++s) {
    grouped.columns.emplace_back();
    if (!columns[s]) continue;
    DynamicColumn column = QUARN_TRY(columns[s]->open());
    if (num_vals_of(column) == 0) continue;
    if (const auto* shuffle = order.shuffled(); shuffle && s < shuffle->alive_bitsets.size()) {
      const auto& alive = shuffle->alive_bitsets[s];
      if (alive && !has_alive_value(column.column_index(), *alive, source_num_rows[s])) continue;
    }
    grouped.columns.back() = std::move(column);
  }
  return grouped;
}

IoResult<GroupedColumnsMap> group_columns_for_merge(std::span<const ColumnarReader* const> readers,
                                                    std::span<const std::pair<std::string, ColumnType>> required,
                                                    const MergeRowOrder&) {
  GroupedColumnsMap groups;
  std::vector<std::uint32_t> num_rows;
  for (const ColumnarReader* reader : readers) num_rows.push_back(reader->num_docs());
  const auto entry = [&](const std::string& name, ColumnType type) -> GroupedColumnsHandle& {
    GroupedColumnsHandle& handle = groups[{name, category_of(type)}];
    handle.columns.resize(readers.size());
    handle.source_num_rows = num_rows;
    return handle;
  };
  for (const auto& [name, type] : required) {
    GroupedColumnsHandle& handle = entry(name, type);
    if (!handle.required_column_type) {
      handle.required_column_type = type;
    } else if (*handle.required_column_type != type) {
      return invalid_input("Required column conflicts with another required column of the same type category.");
    }
  }
  for (std::size_t s = 0; s < readers.size(); ++s) {
    const auto columns = QUARN_TRY(readers[s]->iter_columns());
    for (const auto& [name, handle] : columns) entry(name, handle.column_type()).columns[s] = handle;
  }
  return groups;
}

IoResult<void> coerce_columns(ColumnType type, std::vector<std::optional<DynamicColumn>>& columns) {
  const std::optional<NumericalType> numerical = numerical_type_of(type);
  for (auto& column : columns) {
    if (!column) continue;
    if (numerical) {
      std::optional<DynamicColumn> coerced = std::move(*column).coerce_numerical(*numerical);
      if (!coerced) return invalid_input("");
      column = std::move(coerced);
    } else if (column->column_type() != type) {
      return invalid_input(
          fmt::format("Cannot coerce column of type `{}` to `{}`", debug(column->column_type()), debug(type)));
    }
  }
  return {};
}

std::optional<Column<std::uint64_t>> dynamic_column_to_u64_monotonic(DynamicColumn column) {
  DynamicColumn::Kind kind = std::move(column).into_kind();
  return std::visit(quarn::base::Overloaded{
                        [](Column<Ipv6Addr>&) -> std::optional<Column<std::uint64_t>> { return std::nullopt; },
                        [](BytesColumn&) -> std::optional<Column<std::uint64_t>> { return std::nullopt; },
                        [](StrColumn&) -> std::optional<Column<std::uint64_t>> { return std::nullopt; },
                        [](auto& typed) -> std::optional<Column<std::uint64_t>> {
                          return std::move(typed).to_u64_monotonic();
                        },
                    },
                    kind);
}

IoResult<void> merge_columnar(std::span<const ColumnarReader* const> readers,
                              std::span<const std::pair<std::string, ColumnType>> required, MergeRowOrder order,
                              Write& output) {
  for (const auto& [name, type] : required) {
    if (name.find('\0') != std::string::npos) {
      return invalid_input(fmt::format("required column name {} holds a 0x00 byte", quarn::base::debug_quoted(name)));
    }
  }
  std::vector<std::uint32_t> num_rows;
  for (const ColumnarReader* reader : readers) num_rows.push_back(reader->num_docs());
  QUARN_TRY(check_merge_row_order(order, num_rows));
  ColumnarSerializer serializer(output);
  const GroupedColumnsMap groups = QUARN_TRY(group_columns_for_merge(readers, required, order));
  for (const auto& [key, handle] : groups) {
    GroupedColumns grouped = QUARN_TRY(handle.open(order));
    if (grouped.is_empty()) continue;
    const ColumnType type = grouped.column_type_after_merge();
    QUARN_TRY(coerce_columns(type, grouped.columns));
    const std::string& name = key.first;
    ColumnSerializer column_serializer = serializer.start_column(
        quarn::base::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()), type);
    QUARN_TRY(write_region(type, std::move(grouped.columns), num_rows, order, column_serializer));
    QUARN_TRY(column_serializer.finalize());
  }
  return std::move(serializer).finalize(order.num_rows());
}

}  // namespace orvane
