#include "orvane/bitpacker/block_unpacker.h"

#include <cstring>

#include "base/endian.h"
#include "base/program_fault.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {

namespace {

std::uint64_t low_mask(unsigned num_bits) {
  return num_bits == 0 ? 0 : (~std::uint64_t{0} >> (64 - num_bits));
}

}  // namespace

void unpack_block32_scalar(const std::uint8_t* input, std::uint32_t* output, unsigned num_bits) {
  quarn::base::check_invariant(num_bits <= 32, "block unpacker: width above 32 bits");
  const std::uint64_t mask = low_mask(num_bits);
  // Words enter the accumulator as they are needed: exactly num_bits of them.
  std::uint64_t acc = 0;
  unsigned have = 0;
  for (unsigned i = 0; i < kBlockLen32; ++i) {
    if (have < num_bits) {
      acc |= std::uint64_t{quarn::base::load_le<std::uint32_t>(input)} << have;
      input += 4;
      have += 32;
    }
    output[i] = static_cast<std::uint32_t>(acc & mask);
    acc >>= num_bits;
    have -= num_bits;
  }
}

#if defined(__SSE2__)

void unpack_block32_sse2(const std::uint8_t* input, std::uint32_t* output, unsigned num_bits) {
  quarn::base::check_invariant(num_bits <= 32, "block unpacker: width above 32 bits");
  // Values j, j + 8, j + 16 and j + 24 start at the same bit within their
  // byte, w bytes apart, so each pair shares one shift count. The block is
  // copied into a padded buffer so that every 8-byte load stays inside it.
  alignas(16) std::uint8_t buffer[4 * 32 + 8] = {};
  if (num_bits > 0) std::memcpy(buffer, input, 4u * num_bits);
  const __m128i mask = _mm_set1_epi64x(static_cast<long long>(low_mask(num_bits)));
  const auto load = [&](unsigned byte) {
    std::uint64_t word;
    std::memcpy(&word, buffer + byte, 8);
    return static_cast<long long>(word);
  };
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned bit = j * num_bits;
    const unsigned byte = bit / 8;
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(bit % 8));
    __m128i low = _mm_set_epi64x(load(byte + num_bits), load(byte));
    __m128i high = _mm_set_epi64x(load(byte + 3 * num_bits), load(byte + 2 * num_bits));
    low = _mm_and_si128(_mm_srl_epi64(low, shift), mask);
    high = _mm_and_si128(_mm_srl_epi64(high, shift), mask);
    output[j] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low));
    output[j + 8] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(low, 8)));
    output[j + 16] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(high));
    output[j + 24] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(high, 8)));
  }
}

#else

void unpack_block32_sse2(const std::uint8_t* input, std::uint32_t* output, unsigned num_bits) {
  unpack_block32_scalar(input, output, num_bits);
}

#endif

}  // namespace orvane
