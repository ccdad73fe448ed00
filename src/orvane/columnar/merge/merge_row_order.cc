#include "orvane/columnar/merge/merge_row_order.h"

#include <fmt/format.h>

namespace orvane {

StackMergeOrder StackMergeOrder::stack(std::span<const ColumnarReader* const> readers) {
  StackMergeOrder order;
  std::uint32_t total = 0;
  for (const ColumnarReader* reader : readers) {
    total += reader->num_docs();
    order.cumulated_row_ids.push_back(total);
  }
  return order;
}

std::uint32_t MergeRowOrder::num_rows() const {
  if (const auto* stack = stacked()) return stack->num_rows();
  return static_cast<std::uint32_t>(shuffled()->new_row_id_to_old_row_id.size());
}

IoResult<void> check_merge_row_order(const MergeRowOrder& order, std::span<const std::uint32_t> num_rows) {
  if (const auto* stack = order.stacked()) {
    if (stack->cumulated_row_ids.size() != num_rows.size()) {
      return invalid_data(fmt::format("stacked merge order for {} sources, {} given", stack->cumulated_row_ids.size(),
                                      num_rows.size()));
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < num_rows.size(); ++i) {
      total += num_rows[i];
      if (stack->cumulated_row_ids[i] != total) {
        return invalid_data(fmt::format("stacked merge order: source {} does not end at row {}", i, total));
      }
    }
    return {};
  }
  const ShuffleMergeOrder& shuffle = *order.shuffled();
  if (shuffle.alive_bitsets.size() != num_rows.size()) {
    return invalid_data(fmt::format("{} alive sets for {} sources", shuffle.alive_bitsets.size(), num_rows.size()));
  }
  if (shuffle.new_row_id_to_old_row_id.size() > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_data("merge order has more rows than a columnar file holds");
  }
  for (std::size_t i = 0; i < num_rows.size(); ++i) {
    const auto& alive = shuffle.alive_bitsets[i];
    if (alive && alive->max_value() < num_rows[i]) {
      return invalid_data(
          fmt::format("alive set of source {} covers {} rows of {}", i, alive->max_value(), num_rows[i]));
    }
  }
  for (const RowAddr& addr : shuffle.new_row_id_to_old_row_id) {
    if (addr.segment_ord >= num_rows.size()) {
      return invalid_data(fmt::format("merge order names source {} of {}", addr.segment_ord, num_rows.size()));
    }
    if (addr.row_id >= num_rows[addr.segment_ord]) {
      return invalid_data(fmt::format("merge order names row {} of source {} with {} rows", addr.row_id,
                                      addr.segment_ord, num_rows[addr.segment_ord]));
    }
  }
  return {};
}

}  // namespace orvane
