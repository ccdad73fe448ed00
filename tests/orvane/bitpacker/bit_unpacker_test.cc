#include "orvane/bitpacker/bit_unpacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "orvane/bitpacker/bit_packer.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

constexpr unsigned kValidWidths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                     48, 49, 50, 51, 52, 53, 54, 55, 56, 64};

std::uint64_t random_value(std::mt19937_64& rng, unsigned num_bits) { return num_bits == 0 ? 0 : rng() >> (64 - num_bits); }

std::vector<std::uint8_t> pack(const std::vector<std::uint64_t>& values, unsigned num_bits) {
  VecWriter out;
  BitPacker packer;
  for (std::uint64_t v : values) EXPECT_TRUE(packer.write(v, static_cast<std::uint8_t>(num_bits), out));
  EXPECT_TRUE(packer.close(out));
  return out.take();
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(BitUnpacker, EveryWidthMatchesAPythonModelAndReadsBack) {
  // Python's model: the stream is the values as one little-endian integer,
  // value i shifted to bit i * w, in exactly ceil(n * w / 8) bytes.
  constexpr const char* kModel = R"(
import sys
for line in sys.stdin:
    width, *values = (int(x) for x in line.split())
    acc = 0
    for i, v in enumerate(values):
        acc |= v << (i * width)
    print(acc.to_bytes((len(values) * width + 7) // 8, 'little').hex())
)";
  std::mt19937_64 rng(70);
  std::ostringstream input;
  std::string expected_hex;
  for (unsigned width = 0; width <= 64; ++width) {
    for (int stream = 0; stream < 3; ++stream) {
      std::vector<std::uint64_t> values(std::uniform_int_distribution<std::size_t>(0, 70)(rng));
      for (auto& v : values) v = random_value(rng, width);
      const std::vector<std::uint8_t> bytes = pack(values, width);
      input << width;
      for (auto v : values) input << ' ' << v;
      input << '\n';
      expected_hex += hex(bytes) + '\n';
      if (!BitUnpacker::is_valid_width(width)) continue;
      const BitUnpacker unpacker(static_cast<std::uint8_t>(width));
      // Zero-extended data reads through the fast path only: the tail path
      // must agree with it.
      std::vector<std::uint8_t> padded = bytes;
      padded.resize(bytes.size() + 8);
      for (std::uint32_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(unpacker.get(i, bytes), values[i]) << "width " << width << " index " << i;
        ASSERT_EQ(unpacker.get(i, padded), values[i]) << "width " << width << " index " << i;
      }
    }
  }
  EXPECT_EQ(quarn::testing::run_python_code(kModel, input.str()), expected_hex);
}

TEST(BitUnpacker, ComputeBitWidth) {
  struct Case {
    std::uint64_t largest;
    unsigned width;
  };
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {255, 8},
                        {256, 9},
                        {(std::uint64_t{1} << 56) - 1, 56},
                        {std::uint64_t{1} << 56, 64},
                        {~std::uint64_t{0}, 64}};
  for (const Case& c : cases) EXPECT_EQ(compute_bit_width(c.largest), c.width) << c.largest;
}

TEST(BitUnpacker, EdgeWidths) {
  // Width 0: nothing is written, every value reads 0, even from no data.
  EXPECT_TRUE(pack({0, 0, 0}, 0).empty());
  const BitUnpacker zero(0);
  EXPECT_EQ(zero.get(1'000'000, {}), 0u);
  std::vector<std::uint32_t> positions{99};
  zero.get_ids_for_value_range(0, 5, 3, 7, {}, positions);
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{3, 4, 5, 6}));
  zero.get_ids_for_value_range(1, 5, 3, 7, {}, positions);
  EXPECT_TRUE(positions.empty());

  // Width 64: each value takes 8 whole bytes and reads back unshifted.
  const std::vector<std::uint64_t> wide = {~std::uint64_t{0}, 1, 0x0123456789abcdef};
  const auto wide_bytes = pack(wide, 64);
  ASSERT_EQ(wide_bytes.size(), 24u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(BitUnpacker(64).get(i, wide_bytes), wide[i]);

  // A 56-bit value at bit shift 7 still fits one 8-byte load.
  VecWriter out;
  BitPacker packer;
  const std::uint64_t value56 = 0xfedcba98765432;
  ASSERT_TRUE(packer.write(0x7f, 7, out));
  ASSERT_TRUE(packer.write(value56, 56, out));
  ASSERT_TRUE(packer.close(out));
  ASSERT_EQ(out.bytes().size(), 8u);
  EXPECT_EQ(BitUnpacker(56).get_slow_path(0, 7, out.bytes()), value56);

  // close writes the partial word only: 3 values of 5 bits take 2 bytes,
  // 2 values of 32 bits take exactly one word and nothing more.
  EXPECT_EQ(pack({31, 1, 17}, 5), (std::vector<std::uint8_t>{0x3f, 0x44}));
  EXPECT_EQ(pack({1, 2}, 32).size(), 8u);
}

TEST(BitUnpacker, InvalidWidthsAreProgramFaults) {
  for (unsigned width : {57u, 60u, 63u, 65u, 255u}) {
    EXPECT_THROW(BitUnpacker(static_cast<std::uint8_t>(width)), quarn::base::ProgramFault) << width;
  }
}

TEST(BitUnpacker, BlockUnpackersAgreeWithGet) {
  std::mt19937_64 rng(7);
  for (unsigned width = 0; width <= 32; ++width) {
    std::vector<std::uint64_t> values(32);
    for (auto& v : values) v = random_value(rng, width);
    const auto bytes = pack(values, width);
    ASSERT_EQ(bytes.size(), 4 * width);
    std::uint32_t scalar[32];
    std::uint32_t simd[32];
    unpack_block32_scalar(bytes.data(), scalar, width);
    unpack_block32_sse2(bytes.data(), simd, width);
    for (std::size_t i = 0; i < 32; ++i) {
      ASSERT_EQ(scalar[i], values[i]) << "width " << width << " index " << i;
      ASSERT_EQ(simd[i], values[i]) << "width " << width << " index " << i;
    }
  }
}

TEST(BitUnpacker, RangeSearchEqualsBruteForce) {
  std::mt19937_64 rng(11);
  const auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
  for (int round = 0; round < 3000; ++round) {
    const unsigned width = kValidWidths[pick(std::size(kValidWidths) - 1)];
    const std::uint32_t n = static_cast<std::uint32_t>(pick(round % 10 == 0 ? 600 : 90));
    std::vector<std::uint64_t> values(n);
    // Few distinct values make hits likely.
    const bool few = pick(2) == 0;
    for (auto& v : values) v = few ? random_value(rng, width) % 4 : random_value(rng, width);
    const auto bytes = pack(values, width);
    const std::uint32_t begin = static_cast<std::uint32_t>(pick(n));
    // Begins on a multiple of 8 read a full entrance of 8 values.
    const std::uint32_t aligned_begin = pick(1) == 0 ? begin / 8 * 8 : begin;
    const std::uint32_t end = aligned_begin + static_cast<std::uint32_t>(pick(n - aligned_begin));
    std::uint64_t low = values.empty() ? pick(10) : values[pick(n - 1)];
    std::uint64_t high = values.empty() ? pick(10) : values[pick(n - 1)];
    if (pick(4) == 0) std::swap(low, high);
    if (pick(8) == 0) high = ~std::uint64_t{0};
    if (pick(16) == 0) low = std::uint64_t{1} << 32;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = aligned_begin; i < end; ++i) {
      if (low <= values[i] && values[i] <= high) expected.push_back(i);
    }
    const BitUnpacker unpacker(static_cast<std::uint8_t>(width));
    for (BlockKernel kernel : {BlockKernel::Scalar, BlockKernel::Simd}) {
      std::vector<std::uint32_t> positions{12345, 1};
      unpacker.get_ids_for_value_range(low, high, aligned_begin, end, bytes, positions, kernel);
      ASSERT_EQ(positions, expected) << "width " << width << " rows " << aligned_begin << ".." << end << " range "
                                     << low << ".." << high;
    }
  }
}

TEST(BitUnpacker, RangeSearchBoundsAbove32Bits) {
  const std::vector<std::uint64_t> values = {0, 7, 0xffffffff, 5, 0xfffffffe};
  const auto bytes = pack(values, 32);
  const BitUnpacker unpacker(32);
  std::vector<std::uint32_t> positions;
  // A high bound from 2^32 on acts as 2^32 - 1; a low bound there matches
  // nothing at width 32.
  unpacker.get_ids_for_value_range(5, std::uint64_t{1} << 40, 0, 5, bytes, positions);
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  unpacker.get_ids_for_value_range(std::uint64_t{1} << 32, ~std::uint64_t{0}, 0, 5, bytes, positions);
  EXPECT_TRUE(positions.empty());
  // An empty row range leaves nothing.
  positions = {1, 2};
  unpacker.get_ids_for_value_range(0, 10, 3, 3, bytes, positions);
  EXPECT_TRUE(positions.empty());
}

}  // namespace
}  // namespace orvane
