// A line through a run of u64 values, so that each value can be stored as
// its (non-negative) distance above the line.
//
// `slope` is a signed fixed-point number with 32 fraction bits, held in a
// u64 in two's complement; value_at(x) = intercept + ((slope * x) >> 32),
// the product wrapping to 64 bits and shifted as a signed number, the sum
// wrapping. Stored form: VInt slope, VInt intercept.
//
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_reader.h"
#include "orvane/common/io_error.h"
#include "orvane/common/writer.h"

namespace orvane {

// Values per block of the blockwise-linear codec and per training sample of
// the linear codec.
inline constexpr std::uint32_t kLineBlockLen = 512;

struct Line {
  std::uint64_t slope = 0;
  std::uint64_t intercept = 0;

  std::uint64_t value_at(std::uint32_t x) const {
    const auto rise = static_cast<std::int64_t>(slope * x) >> 32;
    return intercept + static_cast<std::uint64_t>(rise);
  }

  // The line under the values, with every residual value - value_at(p)
  // exact and non-negative (seen from an origin 2^32 - 1 below the first
  // value). REQUIRES: at least one value.
  static Line train(std::span<const std::uint64_t> values);

  std::uint64_t num_bytes() const;
  IoResult<void> serialize(Write& output) const;
  static IoResult<Line> deserialize(quarn::base::ByteReader& reader);

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace orvane
