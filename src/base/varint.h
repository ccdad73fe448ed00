// Variable-length integers.
//
// Two byte layouts, both with 7-bit groups, least significant group first:
//
// - LEB128: the high bit (0x80) is set on every byte except the last.
//   Unsigned: 0 is 00, 300 is AC 02, 2^32 - 1 is FF FF FF FF 0F. Signed
//   values are two's complement, sign-extended from bit 6 of the last byte:
//   -1 is 7F, 64 is C0 00.
// - Stop-bit: the reverse; the high bit is set on the last byte only, so it
//   marks the end of the value. 0 is 80, 128 is 00 81, 300 is 2C 82.
//
// Decoders read from a `ByteReader` and report a value cut off by the end of
// the input as `UnexpectedEnd`, and a value longer than its type allows (more
// bytes than the type's maximum, or bits set above the type's width) as
// `Overflow`. Both errors carry the offset where the value started, and the
// reader is left there. Encodings padded with zero groups are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/decode_error.h"

namespace quarn::base {

using uint128 = unsigned __int128;

inline constexpr std::size_t kMaxVarintSize32 = 5;
inline constexpr std::size_t kMaxVarintSize64 = 10;
inline constexpr std::size_t kMaxVarintSize128 = 19;

// Bytes that either layout takes for `value`: 1 below 2^7, 2 below 2^14, ...,
// 10 from 2^63.
std::size_t varint_size(std::uint64_t value);

// Unsigned LEB128.
std::size_t encode_uleb128(std::uint64_t value, std::span<std::uint8_t, kMaxVarintSize64> out);
void put_uleb128(ByteWriter& out, std::uint64_t value);
std::expected<std::uint32_t, DecodeError> read_uleb128_u32(ByteReader& in);
std::expected<std::uint64_t, DecodeError> read_uleb128_u64(ByteReader& in);

// Signed LEB128.
std::size_t sleb128_size(std::int64_t value);
void put_sleb128(ByteWriter& out, std::int64_t value);
std::expected<std::int64_t, DecodeError> read_sleb128_i64(ByteReader& in);

// Stop-bit varints.
std::size_t encode_stopbit_varint(std::uint64_t value,
                                  std::span<std::uint8_t, kMaxVarintSize64> out);
void put_stopbit_varint(ByteWriter& out, std::uint64_t value);
void put_stopbit_varint_u128(ByteWriter& out, uint128 value);
std::expected<std::uint32_t, DecodeError> read_stopbit_varint_u32(ByteReader& in);
std::expected<std::uint64_t, DecodeError> read_stopbit_varint_u64(ByteReader& in);
std::expected<uint128, DecodeError> read_stopbit_varint_u128(ByteReader& in);

}  // namespace quarn::base
