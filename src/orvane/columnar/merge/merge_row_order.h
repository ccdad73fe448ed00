// How the rows of several columnar files become the rows of one merged
// file: stacked end to end (every row kept), or shuffled (an explicit list
// of source rows, the deleted ones left out).
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "orvane/columnar/columnar/reader.h"
#include "orvane/common/bitset.h"
#include "orvane/common/io_error.h"

namespace orvane {

struct RowAddr {
  std::uint32_t segment_ord = 0;
  std::uint32_t row_id = 0;
  friend bool operator==(const RowAddr&, const RowAddr&) = default;
};

struct StackMergeOrder {
  // Entry i: the rows of sources 0 to i together.
  std::vector<std::uint32_t> cumulated_row_ids;

  static StackMergeOrder stack(std::span<const ColumnarReader* const> readers);
  std::uint32_t num_rows() const { return cumulated_row_ids.empty() ? 0 : cumulated_row_ids.back(); }
  // The first merged row of source `segment_ord`.
  std::uint32_t start_of(std::size_t segment_ord) const {
    return segment_ord == 0 ? 0 : cumulated_row_ids[segment_ord - 1];
  }
};

struct ShuffleMergeOrder {
  // Entry n: the source row that becomes merged row n.
  std::vector<RowAddr> new_row_id_to_old_row_id;
  // One per source: its alive rows, none when every row is alive.
  std::vector<std::optional<ReadOnlyBitSet>> alive_bitsets;
};

struct MergeRowOrder {
  std::variant<StackMergeOrder, ShuffleMergeOrder> kind;

  std::uint32_t num_rows() const;
  const StackMergeOrder* stacked() const { return std::get_if<StackMergeOrder>(&kind); }
  const ShuffleMergeOrder* shuffled() const { return std::get_if<ShuffleMergeOrder>(&kind); }
};

// Refuses, as invalid data, an order that does not fit sources of
// `num_rows` rows: a stacked order of another length or with counts that do
// not add up; a shuffled row naming a missing source or a row at or past its
// source's row count, an alive-set list that is not one per source, or an
// alive set covering fewer rows than its source.
IoResult<void> check_merge_row_order(const MergeRowOrder& order, std::span<const std::uint32_t> num_rows);

}  // namespace orvane
