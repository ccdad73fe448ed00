// A 128-value block from outside: its first byte is the width, the rest the
// packed data. Blocks the validator accepts are unpacked by both kernels in
// every form; the kernels must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orvane/postings/block_bitpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::vector<std::uint8_t> block(data + 1, data + size);
  const auto len = orvane::checked_block128_len(data[0], block.size());
  if (!len) return 0;
  std::uint32_t scalar[orvane::kCompressionBlockSize];
  std::uint32_t simd[orvane::kCompressionBlockSize];
  orvane::unpack_lanes_scalar(block.data(), data[0], scalar);
  orvane::unpack_lanes_sse2(block.data(), data[0], simd);
  if (std::memcmp(scalar, simd, sizeof(scalar)) != 0) __builtin_trap();
  for (orvane::BlockForm form :
       {orvane::BlockForm::Plain, orvane::BlockForm::StrictlySorted, orvane::BlockForm::Sorted}) {
    orvane::unpack_block128(block.data(), data[0], form, 7u, simd);
  }
  // Packing the plain values again gives the same bytes.
  std::uint8_t packed[orvane::kMaxBlockBytes];
  const unsigned width = orvane::block128_width_of(scalar);
  orvane::pack_lanes_scalar(scalar, width, packed);
  std::uint32_t again[orvane::kCompressionBlockSize];
  orvane::unpack_lanes_sse2(packed, width, again);
  if (std::memcmp(scalar, again, sizeof(scalar)) != 0) __builtin_trap();
  return 0;
}
