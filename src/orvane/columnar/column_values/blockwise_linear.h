// The blockwise-linear codec: a line per block of 512 rows, fitted to the
// normalized values (value - min_value) / gcd, every value stored as its
// residual above its block's line.
//
// | statistics    | ColumnStats                                            |
// | residuals     | one packed stream: block k's residuals at width w_k,   |
// |               | never flushed between blocks (a full block fills       |
// |               | exactly 64 * w_k bytes)                                |
// | block headers | per block: VInt slope, VInt intercept, u8 w_k          |
// | trailer       | u32 little-endian: the length of the block headers     |
//
// The number of blocks, ceil(num_rows / 512), is not stored.
//
// Thread-safety: the reader is immutable and shares its block array;
// safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/bitpacker/bit_unpacker.h"
#include "orvane/columnar/column_values/column_codec.h"
#include "orvane/columnar/column_values/line.h"

namespace orvane {

struct Block {
  Line line;
  BitUnpacker unpacker;
  std::uint64_t residuals_start = 0;  // byte offset in the data, computed at load
};

class BlockwiseLinearReader {
 public:
  BlockwiseLinearReader(std::shared_ptr<const std::vector<Block>> blocks, OwnedBytes data, ColumnStats stats)
      : blocks_(std::move(blocks)), data_(std::move(data)), stats_(stats) {}

  std::uint64_t get_val(std::uint32_t row) const {
    const Block& block = (*blocks_)[row / kLineBlockLen];
    const std::uint32_t i = row % kLineBlockLen;
    const ByteView data = data_.as_slice().subspan(static_cast<std::size_t>(block.residuals_start));
    return stats_.min_value + stats_.gcd * (block.line.value_at(i) + block.unpacker.get(i, data));
  }
  void get_row_ids_for_value_range(RangeInclusive<std::uint64_t> range, RowRange rows,
                                   std::vector<std::uint32_t>& positions) const {
    default_get_row_ids_for_value_range<std::uint64_t>(*this, range, rows, positions);
  }
  std::uint64_t min_value() const { return stats_.min_value; }
  std::uint64_t max_value() const { return stats_.max_value; }
  std::uint32_t num_vals() const { return stats_.num_rows; }
  const std::vector<Block>& blocks() const { return *blocks_; }

 private:
  std::shared_ptr<const std::vector<Block>> blocks_;
  OwnedBytes data_;
  ColumnStats stats_;
};

class BlockwiseLinearEstimator final : public ColumnCodecEstimator {
 public:
  BlockwiseLinearEstimator() { block_.reserve(kLineBlockLen); }
  void collect(std::uint64_t value) override;
  void finalize() override { flush_block_estimate(); }
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, Iter<std::uint64_t>& values, Write& output) const override;
  // Folds the current block into the byte counts.
  void flush_block_estimate();

 private:
  std::vector<std::uint64_t> block_;
  std::uint64_t residual_bytes_ = 0;
  std::uint64_t header_bytes_ = 0;
};

struct BlockwiseLinearCodec {
  using Reader = BlockwiseLinearReader;
  using Estimator = BlockwiseLinearEstimator;
  static IoResult<BlockwiseLinearReader> load(OwnedBytes bytes);
};

}  // namespace orvane
