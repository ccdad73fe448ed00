// Bit packing of blocks of 128 unsigned 32-bit values, the unit of posting
// lists and positions.
//
// A block of width w (0 to 32) takes exactly 16 * w bytes. Value i belongs
// to lane i mod 4, as that lane's value i div 4; each lane writes its 32
// values as w-bit fields, least significant bit first, into w 32-bit words,
// and word k of lane l is stored little-endian at byte 16 * k + 4 * l. So
// the four lanes advance together, one 16-byte group per word.
//
// The packed values come in three forms:
// - Plain: the values themselves (term frequencies, positions).
// - StrictlySorted: x_i - x_{i-1} - 1 (wrapping), x_{-1} being the initial
//   value, or 2^32 - 1 without one so that the first packed value is x_0
//   (document ids as written).
// - Sorted: x_i - x_{i-1}, x_{-1} being the initial value or 0 (document ids
//   of older files, read only).
//
// The scalar and the SSE2 kernels produce and read the same bytes; the
// dispatching functions take the SSE2 kernel where the platform has it.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "orvane/common/io_error.h"

namespace orvane {

inline constexpr std::size_t kCompressionBlockSize = 128;
// Bytes of a block of the widest width.
inline constexpr std::size_t kMaxBlockBytes = 16 * 32;

enum class BlockForm { Plain, StrictlySorted, Sorted };

// Bytes a block of `width` bits takes.
constexpr std::size_t block128_num_bytes(unsigned width) { return 16u * width; }

// The packed values of `values` in `form` (128 of each).
void block128_deltas(const std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial,
                     std::uint32_t* packed);
// Significant bits of the OR of the 128 values (0 when all are 0).
unsigned block128_width_of(const std::uint32_t* packed);

// Width of the block `values` packs to in `form`.
unsigned block128_width(const std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial);

// Packs 128 values; writes 16 * width bytes to `out` (room for
// kMaxBlockBytes) and returns the width.
unsigned pack_block128(const std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial,
                       std::uint8_t* out);

// REQUIRES: width <= 32 and `in` holds 16 * width bytes. Callers reading
// stored bytes check both before calling.
void unpack_block128(const std::uint8_t* in, unsigned width, BlockForm form, std::optional<std::uint32_t> initial,
                     std::uint32_t* out);

// Validates a stored block before unpacking: the width byte is at most 32
// and `available` bytes hold the block. Answers the block's byte length, or
// an InvalidData error.
IoResult<std::size_t> checked_block128_len(std::uint32_t width, std::size_t available);

// The raw lane kernels over already-formed values.
void pack_lanes_scalar(const std::uint32_t* packed, unsigned width, std::uint8_t* out);
void unpack_lanes_scalar(const std::uint8_t* in, unsigned width, std::uint32_t* packed);
void pack_lanes_sse2(const std::uint32_t* packed, unsigned width, std::uint8_t* out);
void unpack_lanes_sse2(const std::uint8_t* in, unsigned width, std::uint32_t* packed);

}  // namespace orvane
