// The codecs of u64 column values blocks and their size estimators.
//
// A block is one codec byte (0 bitpacked, 1 linear, 2 blockwise linear)
// followed by the codec's data, which opens with the ColumnStats. Writing
// makes two passes: the first feeds every candidate's estimator, the
// smallest estimate wins (the earlier candidate on ties), the second pass
// writes the winner's data.
//
// Thread-safety: estimators are used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/columnar/column_values/column_values.h"
#include "orvane/columnar/column_values/stats.h"
#include "orvane/common/io_error.h"
#include "orvane/common/writer.h"

namespace orvane {

enum class CodecType : std::uint8_t { Bitpacked = 0, Linear = 1, BlockwiseLinear = 2 };

// The codec of a stored byte; bytes 3 to 255 are none.
std::optional<CodecType> codec_type_from_code(std::uint8_t code);

class ColumnCodecEstimator {
 public:
  virtual ~ColumnCodecEstimator() = default;
  virtual void collect(std::uint64_t value) = 0;
  virtual void finalize() = 0;
  // The size in bytes of the codec's data, or none when it does not apply.
  virtual std::optional<std::uint64_t> estimate(const ColumnStats& stats) const = 0;
  // Writes the codec's data (statistics first); `values` is a fresh pass over
  // the same values that were collected.
  virtual IoResult<void> serialize(const ColumnStats& stats, Iter<std::uint64_t>& values, Write& output) const = 0;
};

std::unique_ptr<ColumnCodecEstimator> estimator(CodecType codec);

// The packed size of `num_rows` values of `num_bits`: ceil(n * w / 8).
inline std::uint64_t packed_len(std::uint64_t num_rows, unsigned num_bits) { return (num_rows * num_bits + 7) / 8; }

// Loaders' checks, so that later reads never leave the data: a stored width
// must be one BitUnpacker takes, and the packed data must hold every row.
IoResult<void> check_bit_width(unsigned num_bits);
IoResult<void> check_packed_len(std::uint64_t available, std::uint64_t num_rows, unsigned num_bits);

// A block that ends with a u32 little-endian length L of the part before
// it: the offset where that part starts (bytes.size() - 4 - L). Fewer than 4
// bytes, or L beyond the bytes before the trailer, is invalid data.
IoResult<std::size_t> start_of_trailed_part(ByteView bytes, std::string_view part);

}  // namespace orvane
