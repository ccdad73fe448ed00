// The bitpacked codec: every value stored as (value - min_value) / gcd at the
// width of the largest, after the statistics. The width is not stored: it
// follows from the statistics.
//
// Thread-safety: the reader is immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <vector>

#include "orvane/bitpacker/bit_unpacker.h"
#include "orvane/columnar/column_values/column_codec.h"

namespace orvane {

class BitpackedReader {
 public:
  BitpackedReader(OwnedBytes data, ColumnStats stats);

  std::uint64_t get_val(std::uint32_t row) const {
    return stats_.min_value + stats_.gcd * unpacker_.get(row, data_.as_slice());
  }
  // The row range is clamped to num_vals (it may come from a stored index).
  void get_row_ids_for_value_range(RangeInclusive<std::uint64_t> range, RowRange rows,
                                   std::vector<std::uint32_t>& positions) const;
  std::uint64_t min_value() const { return stats_.min_value; }
  std::uint64_t max_value() const { return stats_.max_value; }
  std::uint32_t num_vals() const { return stats_.num_rows; }
  const ColumnStats& stats() const { return stats_; }

 private:
  OwnedBytes data_;
  ColumnStats stats_;
  BitUnpacker unpacker_;
};

class BitpackedCodecEstimator final : public ColumnCodecEstimator {
 public:
  void collect(std::uint64_t) override {}
  void finalize() override {}
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, Iter<std::uint64_t>& values, Write& output) const override;
};

struct BitpackedCodec {
  using Reader = BitpackedReader;
  using Estimator = BitpackedCodecEstimator;
  static IoResult<BitpackedReader> load(OwnedBytes bytes);
};

}  // namespace orvane
