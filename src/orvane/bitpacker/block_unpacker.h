// Decoding of one standard 32-value block: 32 values of width w (0 to 32)
// in w little-endian 32-bit words, least significant bit first, so value i
// occupies bits i*w to i*w + w - 1 of the 4*w bytes. This is the layout of
// 32 consecutive values of a packed stream that start on a multiple of 8.
//
// The scalar and the SSE2 form give identical results; `unpack_block32`
// picks the SSE2 form where the platform has it.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr unsigned kBlockLen32 = 32;

// REQUIRES: num_bits <= 32; `input` holds 4 * num_bits bytes; `output` holds
// 32 values.
void unpack_block32_scalar(const std::uint8_t* input, std::uint32_t* output, unsigned num_bits);
// Same result as the scalar form; falls back to it without SSE2.
void unpack_block32_sse2(const std::uint8_t* input, std::uint32_t* output, unsigned num_bits);

// Which form a range search decodes its blocks with.
enum class BlockKernel { Scalar, Simd };

inline void unpack_block32(BlockKernel kernel, const std::uint8_t* input, std::uint32_t* output, unsigned num_bits) {
  if (kernel == BlockKernel::Simd) {
    unpack_block32_sse2(input, output, num_bits);
  } else {
    unpack_block32_scalar(input, output, num_bits);
  }
}

}  // namespace orvane
