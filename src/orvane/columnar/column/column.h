// A typed column: the column index (which value rows belong to a document)
// and the values, read through the ColumnValues interface.
//
// Value rows come from stored bytes, so reads check them against the values:
// a value row at or past num_vals reads as no value.
//
// Thread-safety: immutable; safe for concurrent access. The values are
// shared through atomic reference counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "orvane/columnar/column_index/column_index.h"
#include "orvane/columnar/column_values/column_values.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"

namespace orvane {

// The values of one document, in row order.
template <typename T>
class DocValues {
 public:
  DocValues(const ColumnValues<T>* values, RowRange rows) : values_(values), row_(rows.start), end_(rows.end) {}
  std::optional<T> next() {
    if (row_ >= end_) return std::nullopt;
    return values_->get_val(row_++);
  }

 private:
  const ColumnValues<T>* values_;
  std::uint32_t row_;
  std::uint32_t end_;
};

template <typename T = std::uint64_t>
struct Column {
  ColumnIndex index;
  SharedColumnValues<T> values;

  // The document's value rows, cut to the values held.
  RowRange value_rows(std::uint32_t doc) const {
    const RowRange rows = index.value_row_ids(doc);
    const std::uint32_t end = std::min(rows.end, values->num_vals());
    if (rows.start >= end) return {};
    return {rows.start, end};
  }

  std::optional<T> first(std::uint32_t doc) const {
    const RowRange rows = value_rows(doc);
    if (rows.start >= rows.end) return std::nullopt;
    return values->get_val(rows.start);
  }

  DocValues<T> values_for_doc(std::uint32_t doc) const { return DocValues<T>(values.get(), value_rows(doc)); }

  Cardinality get_cardinality() const { return index.get_cardinality(); }
  std::uint32_t num_vals() const { return values->num_vals(); }
  T min_value() const { return values->min_value(); }
  T max_value() const { return values->max_value(); }

  // The same column read as the order-preserving u64 codes of its values.
  Column<std::uint64_t> to_u64_monotonic() &&
    requires(!std::is_same_v<T, Ipv6Addr>)
  {
    using Mapping = StrictlyMonotonicMappingToInternal<T>;
    auto mapped = std::make_shared<const MonotonicMappingColumn<SharedColumnValues<T>, Mapping, T>>(std::move(values));
    return Column<std::uint64_t>{std::move(index), std::move(mapped)};
  }
};

}  // namespace orvane
