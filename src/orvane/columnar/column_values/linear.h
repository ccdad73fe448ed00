// The linear codec: one line fitted to the first 512 values, every value
// stored as its residual above the line.
//
// | statistics | ColumnStats                                          |
// | line       | VInt slope, VInt intercept                           |
// | width      | u8 w                                                 |
// | residuals  | value - line.value_at(row) for every row, packed at w |
//
// The linear codec ignores min_value and gcd when decoding. It answers no
// estimate for fewer than 512 values.
//
// Thread-safety: the reader is immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/bitpacker/bit_unpacker.h"
#include "orvane/columnar/column_values/column_codec.h"
#include "orvane/columnar/column_values/line.h"

namespace orvane {

class LinearReader {
 public:
  LinearReader(OwnedBytes data, ColumnStats stats, Line line, BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), line_(line), unpacker_(unpacker) {}

  std::uint64_t get_val(std::uint32_t row) const { return line_.value_at(row) + unpacker_.get(row, data_.as_slice()); }
  void get_row_ids_for_value_range(RangeInclusive<std::uint64_t> range, RowRange rows,
                                   std::vector<std::uint32_t>& positions) const {
    default_get_row_ids_for_value_range<std::uint64_t>(*this, range, rows, positions);
  }
  std::uint64_t min_value() const { return stats_.min_value; }
  std::uint64_t max_value() const { return stats_.max_value; }
  std::uint32_t num_vals() const { return stats_.num_rows; }
  const Line& line() const { return line_; }
  unsigned bit_width() const { return unpacker_.bit_width(); }

 private:
  OwnedBytes data_;
  ColumnStats stats_;
  Line line_;
  BitUnpacker unpacker_;
};

class LinearCodecEstimator final : public ColumnCodecEstimator {
 public:
  LinearCodecEstimator() { block_.reserve(kLineBlockLen); }
  void collect(std::uint64_t value) override;
  void finalize() override;
  std::optional<std::uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, Iter<std::uint64_t>& values, Write& output) const override;

 private:
  void collect_trained(std::uint64_t value);
  unsigned bit_width() const;

  std::optional<Line> line_;
  std::vector<std::uint64_t> block_;
  std::uint64_t lowest_offset_ = ~std::uint64_t{0};
  std::uint64_t highest_offset_ = 0;
  std::uint32_t num_rows_ = 0;
};

struct LinearCodec {
  using Reader = LinearReader;
  using Estimator = LinearCodecEstimator;
  static IoResult<LinearReader> load(OwnedBytes bytes);
};

}  // namespace orvane
