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

#include <bit>
#include <cstdint>

#include "orvane/common/writer.h"

namespace orvane {

// The width the codecs pack a set of values at whose largest is `largest`:
// its significant bits (0 for 0) up to 56, and 64 beyond. Widths 57 to 63
// never occur, so one unaligned 8-byte load always reads a value.
constexpr std::uint8_t compute_bit_width(std::uint64_t largest) {
  if (largest >= (std::uint64_t{1} << 56)) return 64;
  return static_cast<std::uint8_t>(64 - std::countl_zero(largest));
}

class BitPacker {
 public:
  // REQUIRES: num_bits <= 64 and value < 2^num_bits.
  IoResult<void> write(std::uint64_t value, std::uint8_t num_bits, Write& output);
  IoResult<void> flush(Write& output);
  // Ends the stream: the same as `flush`, nothing else is written.
  IoResult<void> close(Write& output) { return flush(output); }

 private:
  std::uint64_t mini_buffer_ = 0;
  std::uint8_t mini_buffer_written_ = 0;
};

}  // namespace orvane
