// Writes unsigned values of a given bit width as one little-endian bit
// stream.
//
// Values are appended least significant bit first into a 64-bit accumulator;
// every full accumulator goes out as 8 little-endian bytes, and a value that
// does not fit the bits left puts its low bits there and its high bits at the
// start of the next one. `flush` writes the k bits still pending as
// ceil(k / 8) bytes, so bit j of the stream is bit j % 8 of byte j / 8 and
// the next stream starts on a byte boundary. Values are not masked: each must
// fit its width.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>

#include "orvane/common/writer.h"

namespace orvane {

class BitPacker {
 public:
  // REQUIRES: num_bits <= 64 and value < 2^num_bits.
  IoResult<void> write(std::uint64_t value, std::uint8_t num_bits, Write& output);
  IoResult<void> flush(Write& output);

 private:
  std::uint64_t mini_buffer_ = 0;
  std::uint8_t mini_buffer_written_ = 0;
};

}  // namespace orvane
