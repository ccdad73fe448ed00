#include "base/varint.h"

#include <bit>

namespace quarn::base {
namespace {

// Decodes an unsigned value of `bits` bits whose last byte is the first one
// for which `is_last(byte)` holds. Groups beyond the width must be zero.
template <typename U, bool kStopBit>
std::expected<U, DecodeError> read_unsigned(ByteReader& in, std::size_t max_size,
                                            std::string_view item) {
  constexpr unsigned kBits = sizeof(U) * 8;
  const std::size_t start = in.position();
  U value = 0;
  for (std::size_t i = 0;; ++i) {
    if (i == max_size) return std::unexpected(DecodeError{DecodeErrorKind::Overflow, start, item});
    auto byte = in.peek(i);
    if (!byte) return std::unexpected(DecodeError{DecodeErrorKind::UnexpectedEnd, start, item});
    const U group = *byte & 0x7F;
    const unsigned shift = static_cast<unsigned>(7 * i);
    if (shift + 7 > kBits && (group >> (kBits - shift)) != 0) {
      return std::unexpected(DecodeError{DecodeErrorKind::Overflow, start, item});
    }
    value |= group << shift;
    const bool last = kStopBit ? (*byte & 0x80) != 0 : (*byte & 0x80) == 0;
    if (last) {
      in.advance(i + 1);
      return value;
    }
  }
}

template <typename U, bool kStopBit>
std::size_t encode_unsigned(U value, std::uint8_t* out) {
  std::size_t n = 0;
  while (value >= 0x80) {
    const auto group = static_cast<std::uint8_t>(value & 0x7F);
    out[n++] = kStopBit ? group : static_cast<std::uint8_t>(group | 0x80);
    value >>= 7;
  }
  const auto group = static_cast<std::uint8_t>(value);
  out[n++] = kStopBit ? static_cast<std::uint8_t>(group | 0x80) : group;
  return n;
}

}  // namespace

std::size_t varint_size(std::uint64_t value) {
  const int bits = 64 - std::countl_zero(value | 1);
  return static_cast<std::size_t>((bits + 6) / 7);
}

std::size_t encode_uleb128(std::uint64_t value, std::span<std::uint8_t, kMaxVarintSize64> out) {
  return encode_unsigned<std::uint64_t, false>(value, out.data());
}

void put_uleb128(ByteWriter& out, std::uint64_t value) {
  std::uint8_t raw[kMaxVarintSize64];
  out.put_bytes({raw, encode_unsigned<std::uint64_t, false>(value, raw)});
}

std::expected<std::uint32_t, DecodeError> read_uleb128_u32(ByteReader& in) {
  return read_unsigned<std::uint32_t, false>(in, kMaxVarintSize32, "LEB128 u32");
}

std::expected<std::uint64_t, DecodeError> read_uleb128_u64(ByteReader& in) {
  return read_unsigned<std::uint64_t, false>(in, kMaxVarintSize64, "LEB128 u64");
}

std::size_t sleb128_size(std::int64_t value) {
  // Groups needed for the value's significant bits plus its sign bit.
  const auto u = static_cast<std::uint64_t>(value);
  const int significant = 64 - std::countl_zero(value < 0 ? ~u : u);
  return static_cast<std::size_t>((significant + 1 + 6) / 7);
}

void put_sleb128(ByteWriter& out, std::int64_t value) {
  for (;;) {
    const auto group = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0x7F);
    value >>= 7;  // arithmetic shift
    const bool done = (value == 0 && (group & 0x40) == 0) || (value == -1 && (group & 0x40) != 0);
    if (done) {
      out.put_u8(group);
      return;
    }
    out.put_u8(static_cast<std::uint8_t>(group | 0x80));
  }
}

std::expected<std::int64_t, DecodeError> read_sleb128_i64(ByteReader& in) {
  constexpr std::string_view kItem = "LEB128 i64";
  const std::size_t start = in.position();
  std::uint64_t value = 0;
  for (std::size_t i = 0;; ++i) {
    if (i == kMaxVarintSize64) {
      return std::unexpected(DecodeError{DecodeErrorKind::Overflow, start, kItem});
    }
    auto byte = in.peek(i);
    if (!byte) return std::unexpected(DecodeError{DecodeErrorKind::UnexpectedEnd, start, kItem});
    const std::uint64_t group = *byte & 0x7F;
    const unsigned shift = static_cast<unsigned>(7 * i);
    const bool last = (*byte & 0x80) == 0;
    if (shift == 63) {
      // The tenth byte holds bit 63 and must repeat it in the six bits above.
      if (!last || (group != 0 && group != 0x7F)) {
        return std::unexpected(DecodeError{DecodeErrorKind::Overflow, start, kItem});
      }
    }
    value |= group << shift;
    if (last) {
      if (shift + 7 < 64 && (group & 0x40) != 0) value |= ~std::uint64_t{0} << (shift + 7);
      in.advance(i + 1);
      return static_cast<std::int64_t>(value);
    }
  }
}

std::size_t encode_stopbit_varint(std::uint64_t value,
                                  std::span<std::uint8_t, kMaxVarintSize64> out) {
  return encode_unsigned<std::uint64_t, true>(value, out.data());
}

void put_stopbit_varint(ByteWriter& out, std::uint64_t value) {
  std::uint8_t raw[kMaxVarintSize64];
  out.put_bytes({raw, encode_unsigned<std::uint64_t, true>(value, raw)});
}

void put_stopbit_varint_u128(ByteWriter& out, uint128 value) {
  std::uint8_t raw[kMaxVarintSize128];
  out.put_bytes({raw, encode_unsigned<uint128, true>(value, raw)});
}

std::expected<std::uint32_t, DecodeError> read_stopbit_varint_u32(ByteReader& in) {
  return read_unsigned<std::uint32_t, true>(in, kMaxVarintSize32, "stop-bit varint u32");
}

std::expected<std::uint64_t, DecodeError> read_stopbit_varint_u64(ByteReader& in) {
  return read_unsigned<std::uint64_t, true>(in, kMaxVarintSize64, "stop-bit varint u64");
}

std::expected<uint128, DecodeError> read_stopbit_varint_u128(ByteReader& in) {
  return read_unsigned<uint128, true>(in, kMaxVarintSize128, "stop-bit varint u128");
}

}  // namespace quarn::base
