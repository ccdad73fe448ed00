#include "orvane/postings/block_bitpacker.h"

#include <bit>
#include <cstring>

#include "base/endian.h"
#include "base/program_fault.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {

namespace {

constexpr unsigned kLanes = 4;
constexpr unsigned kPerLane = kCompressionBlockSize / kLanes;

std::uint32_t low_mask(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFu : ((std::uint32_t{1} << width) - 1);
}

void check_width(unsigned width) { quarn::base::check_invariant(width <= 32, "block width above 32 bits"); }

// Undoes the form in place.
void integrate(std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial) {
  switch (form) {
    case BlockForm::Plain:
      return;
    case BlockForm::StrictlySorted: {
      std::uint32_t prev = initial.value_or(0xFFFFFFFFu);
      for (std::size_t i = 0; i < kCompressionBlockSize; ++i) {
        prev = prev + values[i] + 1;
        values[i] = prev;
      }
      return;
    }
    case BlockForm::Sorted: {
      std::uint32_t prev = initial.value_or(0);
      for (std::size_t i = 0; i < kCompressionBlockSize; ++i) {
        prev = prev + values[i];
        values[i] = prev;
      }
      return;
    }
  }
}

}  // namespace

void block128_deltas(const std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial,
                     std::uint32_t* packed) {
  switch (form) {
    case BlockForm::Plain:
      std::memcpy(packed, values, kCompressionBlockSize * 4);
      return;
    case BlockForm::StrictlySorted: {
      std::uint32_t prev = initial.value_or(0xFFFFFFFFu);
      for (std::size_t i = 0; i < kCompressionBlockSize; ++i) {
        packed[i] = values[i] - prev - 1;
        prev = values[i];
      }
      return;
    }
    case BlockForm::Sorted: {
      std::uint32_t prev = initial.value_or(0);
      for (std::size_t i = 0; i < kCompressionBlockSize; ++i) {
        packed[i] = values[i] - prev;
        prev = values[i];
      }
      return;
    }
  }
}

unsigned block128_width_of(const std::uint32_t* packed) {
  std::uint32_t all = 0;
  for (std::size_t i = 0; i < kCompressionBlockSize; ++i) all |= packed[i];
  return static_cast<unsigned>(std::bit_width(all));
}

unsigned block128_width(const std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial) {
  std::uint32_t packed[kCompressionBlockSize];
  block128_deltas(values, form, initial, packed);
  return block128_width_of(packed);
}

void pack_lanes_scalar(const std::uint32_t* packed, unsigned width, std::uint8_t* out) {
  check_width(width);
  if (width == 0) return;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    std::uint64_t acc = 0;
    unsigned have = 0;
    unsigned word = 0;
    for (unsigned j = 0; j < kPerLane; ++j) {
      acc |= std::uint64_t{packed[j * kLanes + lane] & low_mask(width)} << have;
      have += width;
      if (have >= 32) {
        quarn::base::store_le<std::uint32_t>(out + 16 * word + 4 * lane, static_cast<std::uint32_t>(acc));
        ++word;
        acc >>= 32;
        have -= 32;
      }
    }
  }
}

void unpack_lanes_scalar(const std::uint8_t* in, unsigned width, std::uint32_t* packed) {
  check_width(width);
  if (width == 0) {
    std::memset(packed, 0, kCompressionBlockSize * 4);
    return;
  }
  const std::uint32_t mask = low_mask(width);
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    std::uint64_t acc = 0;
    unsigned have = 0;
    unsigned word = 0;
    for (unsigned j = 0; j < kPerLane; ++j) {
      if (have < width) {
        acc |= std::uint64_t{quarn::base::load_le<std::uint32_t>(in + 16 * word + 4 * lane)} << have;
        ++word;
        have += 32;
      }
      packed[j * kLanes + lane] = static_cast<std::uint32_t>(acc) & mask;
      acc >>= width;
      have -= width;
    }
  }
}

#if defined(__SSE2__)

void pack_lanes_sse2(const std::uint32_t* packed, unsigned width, std::uint8_t* out) {
  check_width(width);
  if (width == 0) return;
  const __m128i mask = _mm_set1_epi32(static_cast<int>(low_mask(width)));
  __m128i acc = _mm_setzero_si128();
  unsigned have = 0;
  for (unsigned j = 0; j < kPerLane; ++j) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + j * kLanes)), mask);
    acc = _mm_or_si128(acc, _mm_sll_epi32(v, _mm_cvtsi32_si128(static_cast<int>(have))));
    have += width;
    if (have >= 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), acc);
      out += 16;
      have -= 32;
      // The bits of v that did not fit; a shift by 32 gives zero.
      acc = _mm_srl_epi32(v, _mm_cvtsi32_si128(static_cast<int>(width - have)));
    }
  }
}

void unpack_lanes_sse2(const std::uint8_t* in, unsigned width, std::uint32_t* packed) {
  check_width(width);
  if (width == 0) {
    std::memset(packed, 0, kCompressionBlockSize * 4);
    return;
  }
  const __m128i mask = _mm_set1_epi32(static_cast<int>(low_mask(width)));
  __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  in += 16;
  unsigned used = 0;  // bits of `word` already consumed
  for (unsigned j = 0; j < kPerLane; ++j) {
    __m128i v = _mm_srl_epi32(word, _mm_cvtsi32_si128(static_cast<int>(used)));
    used += width;
    if (used >= 32 && j + 1 < kPerLane) {
      used -= 32;
      word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      in += 16;
      // The high part of a value that continues in the next word.
      v = _mm_or_si128(v, _mm_sll_epi32(word, _mm_cvtsi32_si128(static_cast<int>(width - used))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + j * kLanes), _mm_and_si128(v, mask));
  }
}

#else

void pack_lanes_sse2(const std::uint32_t* packed, unsigned width, std::uint8_t* out) {
  pack_lanes_scalar(packed, width, out);
}

void unpack_lanes_sse2(const std::uint8_t* in, unsigned width, std::uint32_t* packed) {
  unpack_lanes_scalar(in, width, packed);
}

#endif

IoResult<std::size_t> checked_block128_len(std::uint32_t width, std::size_t available) {
  if (width > 32) return invalid_data("block width above 32 bits");
  if (block128_num_bytes(width) > available) return invalid_data("packed block past the end of its data");
  return block128_num_bytes(width);
}

unsigned pack_block128(const std::uint32_t* values, BlockForm form, std::optional<std::uint32_t> initial,
                       std::uint8_t* out) {
  std::uint32_t packed[kCompressionBlockSize];
  block128_deltas(values, form, initial, packed);
  const unsigned width = block128_width_of(packed);
  pack_lanes_sse2(packed, width, out);
  return width;
}

void unpack_block128(const std::uint8_t* in, unsigned width, BlockForm form, std::optional<std::uint32_t> initial,
                     std::uint32_t* out) {
  unpack_lanes_sse2(in, width, out);
  integrate(out, form, initial);
}

}  // namespace orvane
