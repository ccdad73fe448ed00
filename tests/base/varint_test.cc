#include "base/varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace quarn::base {
namespace {

// Keeps only success or the error of a read.
template <typename T>
std::expected<void, DecodeError> status(const std::expected<T, DecodeError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

using ByteVec = std::vector<std::uint8_t>;

ByteVec repeat(std::uint8_t byte, std::size_t count, std::uint8_t last) {
  ByteVec out(count, byte);
  out.push_back(last);
  return out;
}

TEST(Leb128, UnsignedEncodings) {
  struct Case {
    std::uint64_t value;
    ByteVec bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {624485, {0xE5, 0x8E, 0x26}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::uint64_t{1} << 63, repeat(0x80, 9, 0x01)},
      {UINT64_MAX, repeat(0xFF, 9, 0x01)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ByteWriter out;
    put_uleb128(out, c.value);
    EXPECT_EQ(out.view().size(), varint_size(c.value));
    EXPECT_EQ(std::move(out).take(), c.bytes);

    std::array<std::uint8_t, kMaxVarintSize64> buffer{};
    const std::size_t n = encode_uleb128(c.value, buffer);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + n), c.bytes);

    ByteVec padded = c.bytes;
    padded.push_back(0xEE);  // the next item
    ByteReader in(padded);
    EXPECT_EQ(read_uleb128_u64(in), c.value);
    EXPECT_EQ(in.position(), c.bytes.size());
    if (c.value <= UINT32_MAX) {
      ByteReader in32(c.bytes);
      EXPECT_EQ(read_uleb128_u32(in32), c.value);
    }
  }
}

TEST(Leb128, SignedEncodings) {
  struct Case {
    std::int64_t value;
    ByteVec bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {-1, {0x7F}},
      {63, {0x3F}},
      {64, {0xC0, 0x00}},
      {-64, {0x40}},
      {-65, {0xBF, 0x7F}},
      {-123456, {0xC0, 0xBB, 0x78}},
      {INT64_MAX, repeat(0xFF, 9, 0x00)},
      {INT64_MIN, repeat(0x80, 9, 0x7F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ByteWriter out;
    put_sleb128(out, c.value);
    EXPECT_EQ(out.view().size(), sleb128_size(c.value));
    EXPECT_EQ(std::move(out).take(), c.bytes);
    ByteReader in(c.bytes);
    EXPECT_EQ(read_sleb128_i64(in), c.value);
    EXPECT_TRUE(in.empty());
  }
}

TEST(StopBitVarint, Encodings) {
  struct Case {
    std::uint64_t value;
    ByteVec bytes;
  };
  const Case cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {0xFFFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
      {UINT64_MAX, repeat(0x7F, 9, 0x81)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ByteWriter out;
    put_stopbit_varint(out, c.value);
    EXPECT_EQ(out.view().size(), varint_size(c.value));
    EXPECT_EQ(std::move(out).take(), c.bytes);

    std::array<std::uint8_t, kMaxVarintSize64> buffer{};
    const std::size_t n = encode_stopbit_varint(c.value, buffer);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + n), c.bytes);

    ByteReader in(c.bytes);
    EXPECT_EQ(read_stopbit_varint_u64(in), c.value);
    EXPECT_TRUE(in.empty());
    if (c.value <= UINT32_MAX) {
      ByteReader in32(c.bytes);
      EXPECT_EQ(read_stopbit_varint_u32(in32), c.value);
    }
  }
}

TEST(StopBitVarint, Unsigned128) {
  const uint128 max = ~uint128{0};
  const uint128 values[] = {0, 1, 300, uint128{UINT64_MAX} + 1, max};
  for (uint128 value : values) {
    ByteWriter out;
    put_stopbit_varint_u128(out, value);
    const auto bytes = std::move(out).take();
    ByteReader in(bytes);
    auto back = read_stopbit_varint_u128(in);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == value);
    EXPECT_TRUE(in.empty());
  }
  ByteWriter out;
  put_stopbit_varint_u128(out, max);
  EXPECT_EQ(std::move(out).take(), repeat(0x7F, 18, 0x83));
}

TEST(Varint, SizeBoundaries) {
  for (int bits = 1; bits < 64; ++bits) {
    const std::uint64_t below = (std::uint64_t{1} << bits) - 1;
    EXPECT_EQ(varint_size(below), static_cast<std::size_t>((bits + 6) / 7)) << bits;
    EXPECT_EQ(varint_size(below + 1), static_cast<std::size_t>((bits + 7) / 7)) << bits;
  }
  EXPECT_EQ(varint_size(0), 1u);
}

// Malformed input: each reader reports the failure with the offset where the
// value began and leaves the reader there.
TEST(Varint, MalformedInputIsAnErrorValue) {
  using Reader = std::function<std::expected<void, DecodeError>(ByteReader&)>;
  auto v = [](auto read) -> Reader {
    return [read](ByteReader& in) { return status(read(in)); };
  };
  const Reader uleb32 = v(read_uleb128_u32), uleb64 = v(read_uleb128_u64),
               sleb64 = v(read_sleb128_i64), stop32 = v(read_stopbit_varint_u32),
               stop64 = v(read_stopbit_varint_u64), stop128 = v(read_stopbit_varint_u128);
  struct Case {
    const char* name;
    Reader read;
    ByteVec bytes;
    DecodeErrorKind kind;
  };
  const auto end = DecodeErrorKind::UnexpectedEnd;
  const auto overflow = DecodeErrorKind::Overflow;
  const Case cases[] = {
      {"uleb32 empty", uleb32, {}, end},
      {"uleb32 cut", uleb32, {0x80, 0x80}, end},
      {"uleb32 bits above 32", uleb32, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, overflow},
      {"uleb32 six bytes", uleb32, {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, overflow},
      {"uleb64 cut", uleb64, repeat(0xFF, 8, 0xFF), end},
      {"uleb64 bits above 64", uleb64, repeat(0xFF, 9, 0x02), overflow},
      {"uleb64 eleven bytes", uleb64, repeat(0x80, 10, 0x00), overflow},
      {"sleb64 empty", sleb64, {}, end},
      {"sleb64 cut", sleb64, {0xC0, 0xBB}, end},
      {"sleb64 tenth byte not a sign extension", sleb64, repeat(0x80, 9, 0x01), overflow},
      {"sleb64 eleven bytes", sleb64, repeat(0x80, 10, 0x00), overflow},
      {"stop32 empty", stop32, {}, end},
      {"stop32 no end byte", stop32, {0x00, 0x00}, end},
      {"stop32 five bytes without end", stop32, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, overflow},
      {"stop32 bits above 32", stop32, {0x7F, 0x7F, 0x7F, 0x7F, 0x9F}, overflow},
      {"stop64 no end byte", stop64, {0x00, 0x00}, end},
      {"stop64 bits above 64", stop64, repeat(0x7F, 9, 0x82), overflow},
      {"stop64 eleven bytes", stop64, repeat(0x00, 10, 0x80), overflow},
      {"stop128 bits above 128", stop128, repeat(0x7F, 18, 0x84), overflow},
      {"stop128 twenty bytes", stop128, repeat(0x00, 19, 0x80), overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVec bytes = {0xAA};  // one byte before the value, so offsets are not 0
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    ByteReader in(bytes);
    ASSERT_TRUE(in.skip(1));
    auto result = c.read(in);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().offset, 1u);
    EXPECT_EQ(in.position(), 1u);
  }
}

TEST(Varint, PaddedEncodingsDecode) {
  const ByteVec uleb = {0x80, 0x80, 0x00};  // zero in three bytes
  ByteReader in(uleb);
  EXPECT_EQ(read_uleb128_u32(in), 0u);
  const ByteVec stop = {0x01, 0x80};  // one in two bytes
  ByteReader in2(stop);
  EXPECT_EQ(read_stopbit_varint_u64(in2), 1u);
}

}  // namespace
}  // namespace quarn::base
