#include "orvane/bitpacker/bit_packer.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "support/python_oracle.h"

namespace orvane {
namespace {

// Python's integers place each value at its bit offset, least significant
// first, and give the little-endian bytes of the whole stream.
constexpr const char* kOracle = R"(
import sys
for line in sys.stdin:
    fields = line.split()
    acc, pos = 0, 0
    for item in fields:
        value, width = (int(x) for x in item.split(':'))
        acc |= value << pos
        pos += width
    print(acc.to_bytes((pos + 7) // 8, 'little').hex())
)";

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(BitPacker, MatchesAnIntegerOracle) {
  std::mt19937_64 rng(3);
  std::ostringstream input;
  std::string expected;
  for (int stream = 0; stream < 40; ++stream) {
    VecWriter out;
    BitPacker packer;
    const int count = std::uniform_int_distribution<int>(0, 50)(rng);
    for (int i = 0; i < count; ++i) {
      // Widths 0 to 64, the full 64 included.
      const auto width = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 64)(rng));
      const std::uint64_t value = width == 0 ? 0 : rng() >> (64 - width);
      ASSERT_TRUE(packer.write(value, width, out));
      input << value << ':' << int{width} << ' ';
    }
    ASSERT_TRUE(packer.flush(out));
    input << '\n';
    expected += hex(out.bytes()) + '\n';
  }
  EXPECT_EQ(quarn::testing::run_python_code(kOracle, input.str()), expected);
}

TEST(BitPacker, FlushStartsTheNextStreamOnAByte) {
  VecWriter out;
  BitPacker packer;
  ASSERT_TRUE(packer.write(0b101, 3, out));
  ASSERT_TRUE(packer.flush(out));
  ASSERT_TRUE(packer.write(0x1ff, 9, out));
  ASSERT_TRUE(packer.flush(out));
  ASSERT_TRUE(packer.flush(out));
  EXPECT_EQ(out.bytes(), (std::vector<std::uint8_t>{0x05, 0xff, 0x01}));
}

}  // namespace
}  // namespace orvane
