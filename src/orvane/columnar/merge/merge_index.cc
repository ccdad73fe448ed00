#include "orvane/columnar/merge/merge_index.h"

#include <algorithm>

namespace orvane {
namespace {

Cardinality max_cardinality(Cardinality a, Cardinality b) { return std::max(a, b); }

// The cardinality a row with `count` values has.
Cardinality row_cardinality(std::uint32_t count) {
  if (count == 1) return Cardinality::Full;
  return count == 0 ? Cardinality::Optional : Cardinality::Multivalued;
}

// The contribution of a source with an alive set: the greatest row
// cardinality among its alive rows, stopping at the source's own.
Cardinality alive_contribution(const SourceIndex& source, const ReadOnlyBitSet& alive) {
  const Cardinality bound = source_cardinality(source);
  if (bound == Cardinality::Full) return Cardinality::Full;
  Cardinality reached = Cardinality::Full;
  const std::uint32_t end = std::min(alive.max_value(), source.num_rows);
  for (std::uint32_t row = 0; row < end && reached < bound; ++row) {
    if (!alive.contains(row)) continue;
    reached = max_cardinality(reached, row_cardinality(num_values_of_row(source.index, row)));
  }
  return reached;
}

}  // namespace

std::uint32_t num_values_of_row(const ColumnIndex& index, std::uint32_t row) {
  if (index.is_empty()) return 0;
  const RowRange range = index.value_row_ids(row);
  return range.end > range.start ? range.end - range.start : 0;
}

Cardinality source_cardinality(const SourceIndex& source) {
  if (source.index.is_empty()) return source.num_rows == 0 ? Cardinality::Full : Cardinality::Optional;
  return source.index.get_cardinality();
}

Cardinality merged_cardinality(std::span<const SourceIndex> sources, const MergeRowOrder& order) {
  Cardinality result = Cardinality::Full;
  if (order.stacked()) {
    for (const SourceIndex& source : sources) result = max_cardinality(result, source_cardinality(source));
    return result;
  }
  const auto& alive_sets = order.shuffled()->alive_bitsets;
  const std::size_t pairs = std::min(sources.size(), alive_sets.size());
  for (std::size_t i = 0; i < pairs && result != Cardinality::Multivalued; ++i) {
    const Cardinality contribution =
        alive_sets[i] ? alive_contribution(sources[i], *alive_sets[i]) : source_cardinality(sources[i]);
    result = max_cardinality(result, contribution);
  }
  return result;
}

MergedColumnIndex merge_column_index(std::span<const SourceIndex> sources, const MergeRowOrder& order) {
  MergedColumnIndex merged;
  const Cardinality cardinality = merged_cardinality(sources, order);
  if (cardinality == Cardinality::Full) {
    merged.serializable_ = SerializableColumnIndex::full();
    return merged;
  }
  auto rows_with_values = [sources](std::uint32_t segment, std::uint32_t row, std::uint32_t merged_row,
                                          std::vector<std::uint32_t>& out) {
    if (num_values_of_row(sources[segment].index, row) > 0) out.push_back(merged_row);
  };
  merged.rows_with_values_ = std::make_unique<MergedRowsIterable<std::uint32_t, decltype(rows_with_values)>>(
      order, sources, rows_with_values);
  const SerializableOptionalIndex optional{merged.rows_with_values_.get(), order.num_rows()};
  if (cardinality == Cardinality::Optional) {
    merged.serializable_ = SerializableColumnIndex::optional(optional);
    return merged;
  }
  // Start offsets: 0, then the running total after each row with values.
  // Each pass copies the function, so each pass has its own total.
  auto start_offsets = [sources, total = std::uint32_t{0}](std::uint32_t segment, std::uint32_t row,
                                                                std::uint32_t, std::vector<std::uint32_t>& out) mutable {
    const std::uint32_t count = num_values_of_row(sources[segment].index, row);
    if (count == 0) return;
    total += count;
    out.push_back(total);
  };
  merged.start_offsets_ = std::make_unique<MergedRowsIterable<std::uint32_t, decltype(start_offsets)>>(
      order, sources, start_offsets, std::uint32_t{0});
  merged.serializable_ = SerializableColumnIndex::multivalued({optional, merged.start_offsets_.get()});
  return merged;
}

}  // namespace orvane
