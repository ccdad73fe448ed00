#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/endian.h"
#include "orvane/postings/block_bitpacker.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using Block = std::array<std::uint32_t, kCompressionBlockSize>;

struct Packed {
  unsigned width;
  std::vector<std::uint8_t> bytes;
};

// Packs with both kernels, checks they agree, and that both read back.
Packed pack_both(const Block& values, BlockForm form, std::optional<std::uint32_t> initial) {
  Block packed{};
  block128_deltas(values.data(), form, initial, packed.data());
  const unsigned width = block128_width_of(packed.data());
  std::vector<std::uint8_t> scalar(kMaxBlockBytes, 0xCC);
  std::vector<std::uint8_t> simd(kMaxBlockBytes, 0xCC);
  pack_lanes_scalar(packed.data(), width, scalar.data());
  pack_lanes_sse2(packed.data(), width, simd.data());
  EXPECT_EQ(scalar, simd) << "width " << width;
  std::vector<std::uint8_t> dispatched(kMaxBlockBytes, 0xCC);
  EXPECT_EQ(pack_block128(values.data(), form, initial, dispatched.data()), width);
  EXPECT_EQ(dispatched, scalar);
  // Nothing is written past 16 * width bytes.
  for (std::size_t i = block128_num_bytes(width); i < kMaxBlockBytes; ++i) EXPECT_EQ(scalar[i], 0xCC) << i;
  scalar.resize(block128_num_bytes(width));

  Block scalar_out{};
  Block simd_out{};
  unpack_lanes_scalar(scalar.data(), width, scalar_out.data());
  unpack_lanes_sse2(scalar.data(), width, simd_out.data());
  EXPECT_EQ(scalar_out, packed);
  EXPECT_EQ(simd_out, packed);
  Block round{};
  unpack_block128(scalar.data(), width, form, initial, round.data());
  EXPECT_EQ(round, values);
  return {width, scalar};
}

Block iota_from(std::uint32_t first) {
  Block b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = first + static_cast<std::uint32_t>(i);
  return b;
}

TEST(BlockBitPacker, ExamplesAndForms) {
  struct Case {
    const char* name;
    Block values;
    BlockForm form;
    std::optional<std::uint32_t> initial;
    unsigned width;
  };
  Block max_at_5{};
  max_at_5[5] = 0xFFFFFFFFu;
  Block gaps{};  // doc ids 3, 5, 7, ...: strictly sorted gaps of 1
  for (std::size_t i = 0; i < gaps.size(); ++i) gaps[i] = 3 + 2 * static_cast<std::uint32_t>(i);
  const Case cases[] = {
      {"zeros", Block{}, BlockForm::Plain, std::nullopt, 0},
      {"ids 0-127 strictly sorted", iota_from(0), BlockForm::StrictlySorted, std::nullopt, 0},
      {"ids 128-255 after 127", iota_from(128), BlockForm::StrictlySorted, 127u, 0},
      {"ids 128-255 without initial", iota_from(128), BlockForm::StrictlySorted, std::nullopt, 8},
      {"plain 0-127", iota_from(0), BlockForm::Plain, std::nullopt, 7},
      {"width 32", max_at_5, BlockForm::Plain, std::nullopt, 32},
      {"gaps of two", gaps, BlockForm::StrictlySorted, 2u, 1},
      {"sorted from 0", iota_from(0), BlockForm::Sorted, std::nullopt, 1},
      {"sorted after 127", iota_from(128), BlockForm::Sorted, 127u, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Packed p = pack_both(c.values, c.form, c.initial);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.bytes.size(), 16u * c.width);
    EXPECT_EQ(block128_width(c.values.data(), c.form, c.initial), c.width);
  }
}

TEST(BlockBitPacker, PlainZeroTo127SitsInLanes) {
  const Packed p = pack_both(iota_from(0), BlockForm::Plain, std::nullopt);
  ASSERT_EQ(p.bytes.size(), 112u);
  // Word 0 of lane l holds that lane's first values 7 bits apart: l, l+4, ...
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    const std::uint32_t word0 = quarn::base::load_le<std::uint32_t>(p.bytes.data() + 4 * lane);
    std::uint32_t expected = 0;
    // The fifth value only has room for its low 4 bits.
    for (unsigned j = 0; j < 5; ++j) expected |= (lane + 4 * j) << (7 * j);
    EXPECT_EQ(word0, expected) << lane;
  }
}

TEST(BlockBitPacker, Width32StoresTheValuesInLaneOrder) {
  Block values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0x80000000u | static_cast<std::uint32_t>(i * 977);
  const Packed p = pack_both(values, BlockForm::Plain, std::nullopt);
  ASSERT_EQ(p.width, 32u);
  // Word k of lane l is value 4k + l: the values in their own order.
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(quarn::base::load_le<std::uint32_t>(p.bytes.data() + 4 * i), values[i]);
  }
}

// A model of the layout written from its description, in Python.
constexpr const char* kLayoutModel = R"PY(
import struct, sys
for line in sys.stdin:
    vals = [int(x) for x in line.split()]
    w = max(vals).bit_length()
    words = [[0] * w for _ in range(4)]
    for lane in range(4):
        bit = 0
        for j in range(32):
            v = vals[4 * j + lane]
            for b in range(w):
                if v >> b & 1:
                    words[lane][(bit + b) // 32] |= 1 << ((bit + b) % 32)
            bit += w
    out = bytearray(16 * w)
    for k in range(w):
        for lane in range(4):
            struct.pack_into('<I', out, 16 * k + 4 * lane, words[lane][k])
    print(w, out.hex())
)PY";

TEST(BlockBitPacker, AgreesWithAPythonModelAtEveryWidth) {
  std::mt19937 rng(51);
  std::vector<Block> blocks;
  std::ostringstream input;
  for (unsigned width = 0; width <= 32; ++width) {
    for (int rep = 0; rep < 3; ++rep) {
      Block b{};
      const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
      for (auto& v : b) v = static_cast<std::uint32_t>(rng()) & mask;
      if (width > 0) b[rng() % 128] |= 1u << (width - 1);  // make the width exact
      blocks.push_back(b);
      for (std::size_t i = 0; i < b.size(); ++i) input << (i ? " " : "") << b[i];
      input << "\n";
    }
  }
  const std::string python = quarn::testing::python_with({"struct"});
  ASSERT_FALSE(python.empty());
  std::istringstream answer(quarn::testing::run_python(python, {"-c", kLayoutModel}, input.str()));
  for (const Block& b : blocks) {
    unsigned width = 0;
    std::string hex;
    ASSERT_TRUE(answer >> width);
    if (width > 0) {
      ASSERT_TRUE(answer >> hex);
    }
    const Packed p = pack_both(b, BlockForm::Plain, std::nullopt);
    EXPECT_EQ(p.width, width);
    std::string ours;
    for (std::uint8_t byte : p.bytes) {
      static constexpr char kHex[] = "0123456789abcdef";
      ours += kHex[byte >> 4];
      ours += kHex[byte & 15];
    }
    EXPECT_EQ(ours, hex) << "width " << width;
  }
}

TEST(BlockBitPacker, SortedFormsRoundTripRandomIds) {
  std::mt19937 rng(7);
  for (unsigned spread : {1u, 3u, 1000u, 1u << 20}) {
    Block ids{};
    std::uint32_t doc = static_cast<std::uint32_t>(rng() % 50);
    for (auto& id : ids) {
      id = doc;
      doc += 1 + static_cast<std::uint32_t>(rng() % spread);
    }
    pack_both(ids, BlockForm::StrictlySorted, std::nullopt);
    pack_both(ids, BlockForm::StrictlySorted, ids[0] - 0);  // first gap wraps to 2^32 - 1
    if (ids[0] > 0) {
      pack_both(ids, BlockForm::StrictlySorted, ids[0] - 1);
    }
    pack_both(ids, BlockForm::Sorted, std::nullopt);
  }
}

}  // namespace
}  // namespace orvane
