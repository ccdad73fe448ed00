// The binary encodings of the engine's files.
//
// | type               | form                                          |
// |--------------------|-----------------------------------------------|
// | u8 / u32 / u64     | 1 / 4 / 8 bytes, little-endian                |
// | VInt (u64)         | stop-bit varint, 1 to 10 bytes                |
// | VIntU128           | stop-bit varint, 1 to 19 bytes                |
// | text string        | VInt byte length, then the UTF-8 bytes        |
// | byte string        | VInt length, then the bytes                   |
// | list of T          | VInt element count, then each element         |
//
// A stop-bit varint splits the value into 7-bit groups, least significant
// first, and sets the high bit on the last byte only: 0 is 80, 128 is 00 81,
// 300 is 2C 82. (The sorted string tables use LEB128, the reverse; the two
// must not be mixed.)
//
// `BinarySerializable<T>` gives each type `serialize(value, writer)` and
// `deserialize(reader)`; decoders read stored bytes through a
// base::ByteReader and report every fault as an I/O error value:
// - a fixed-width value cut short: UnexpectedEof "failed to fill whole buffer";
// - a VInt cut short: InvalidData "Reach end of buffer while reading VInt";
// - a VInt of more than 10 bytes or above 2^64 - 1: InvalidData
//   "Corrupted data. Invalid VInt 64";
// - invalid UTF-8 in a text: InvalidData.
// Strings and lists never reserve more than the bytes left could hold.
//
// Thread-safety: stateless functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "base/varint.h"
#include "orvane/common/io_error.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"

namespace orvane {

using quarn::base::ByteReader;
using quarn::base::uint128;

inline constexpr std::string_view kVIntEndOfBuffer = "Reach end of buffer while reading VInt";
inline constexpr std::string_view kInvalidVInt32 = "Corrupted data. Invalid VInt 32";
inline constexpr std::string_view kInvalidVInt64 = "Corrupted data. Invalid VInt 64";

struct VInt {
  std::uint64_t value = 0;

  // Encodes into `buffer`; returns the length used (1 to 10).
  std::size_t serialize_into(std::span<std::uint8_t, 10> buffer) const;
  void serialize_into_vec(std::vector<std::uint8_t>& out) const;
  std::size_t num_bytes() const { return quarn::base::varint_size(value); }
  friend bool operator==(const VInt&, const VInt&) = default;
};

struct VIntU128 {
  uint128 value = 0;
  friend bool operator==(const VIntU128&, const VIntU128&) = default;
};

void serialize_vint_u128(uint128 value, std::vector<std::uint8_t>& out);

// A 32-bit VInt at the front of `data`, which is advanced past it. A value
// that has no end byte within five bytes, or does not fit 32 bits, is
// InvalidData "Corrupted data. Invalid VInt 32".
IoResult<std::uint32_t> read_u32_vint(ByteView& data);
IoResult<std::uint32_t> read_u32_vint(OwnedBytes& data);
// The same value and the number of bytes it takes, without advancing.
IoResult<std::pair<std::uint32_t, std::size_t>> read_u32_vint_no_advance(ByteView data);

template <typename T>
struct BinarySerializable;

template <typename T>
IoResult<void> serialize(const T& value, Write& writer) {
  return BinarySerializable<T>::serialize(value, writer);
}
template <typename T>
IoResult<T> deserialize(ByteReader& reader) {
  return BinarySerializable<T>::deserialize(reader);
}
// Reads one value from the front of `bytes` and advances past it; on failure
// `bytes` is left unchanged.
template <typename T>
IoResult<T> deserialize(OwnedBytes& bytes) {
  ByteReader reader(bytes.as_slice());
  auto value = BinarySerializable<T>::deserialize(reader);
  if (value) bytes.advance(reader.position());
  return value;
}
// The length of the binary form.
template <typename T>
std::uint64_t num_bytes(const T& value) {
  if constexpr (requires { BinarySerializable<T>::num_bytes(value); }) {
    return BinarySerializable<T>::num_bytes(value);
  } else {
    VecWriter counter;
    (void)BinarySerializable<T>::serialize(value, counter);
    return counter.bytes().size();
  }
}
// The binary form as a byte vector.
template <typename T>
std::vector<std::uint8_t> serialize_to_vec(const T& value) {
  VecWriter out;
  (void)BinarySerializable<T>::serialize(value, out);
  return out.take();
}

namespace detail {
template <typename U>
struct FixedLe {
  static IoResult<void> serialize(U value, Write& writer) {
    std::uint8_t raw[sizeof(U)];
    quarn::base::store_le<U>(raw, value);
    return writer.write_all(ByteView(raw, sizeof(U)));
  }
  static IoResult<U> deserialize(ByteReader& reader) {
    auto value = reader.read_le<U>();
    if (!value) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
    return *value;
  }
  static std::uint64_t num_bytes(U) { return sizeof(U); }
};
IoResult<std::uint64_t> read_vint(ByteReader& reader);
IoResult<ByteView> read_counted_bytes(ByteReader& reader);
}  // namespace detail

template <>
struct BinarySerializable<std::uint8_t> : detail::FixedLe<std::uint8_t> {};
template <>
struct BinarySerializable<std::uint32_t> : detail::FixedLe<std::uint32_t> {};
template <>
struct BinarySerializable<std::uint64_t> : detail::FixedLe<std::uint64_t> {};

template <>
struct BinarySerializable<VInt> {
  static IoResult<void> serialize(VInt value, Write& writer);
  static IoResult<VInt> deserialize(ByteReader& reader);
  static std::uint64_t num_bytes(VInt value) { return value.num_bytes(); }
};

template <>
struct BinarySerializable<VIntU128> {
  static IoResult<void> serialize(VIntU128 value, Write& writer);
  static IoResult<VIntU128> deserialize(ByteReader& reader);
};

// Borrowed and owned texts have one form.
template <>
struct BinarySerializable<std::string_view> {
  static IoResult<void> serialize(std::string_view text, Write& writer);
};
template <>
struct BinarySerializable<std::string> {
  static IoResult<void> serialize(const std::string& text, Write& writer) {
    return BinarySerializable<std::string_view>::serialize(text, writer);
  }
  // A text shorter than its length (the input ended) is kept as read.
  static IoResult<std::string> deserialize(ByteReader& reader);
};

// Byte strings (the same bytes as a list of u8).
template <>
struct BinarySerializable<std::vector<std::uint8_t>> {
  static IoResult<void> serialize(const std::vector<std::uint8_t>& bytes, Write& writer);
  static IoResult<std::vector<std::uint8_t>> deserialize(ByteReader& reader);
};

template <typename T>
struct BinarySerializable<std::vector<T>> {
  static IoResult<void> serialize(const std::vector<T>& items, Write& writer) {
    if (auto r = BinarySerializable<VInt>::serialize(VInt{items.size()}, writer); !r) return r;
    for (const T& item : items) {
      if (auto r = BinarySerializable<T>::serialize(item, writer); !r) return r;
    }
    return {};
  }
  static IoResult<std::vector<T>> deserialize(ByteReader& reader) {
    auto count = detail::read_vint(reader);
    if (!count) return std::unexpected(std::move(count).error());
    std::vector<T> items;
    // Every element takes at least one byte: never reserve beyond the input.
    items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, reader.remaining())));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto item = BinarySerializable<T>::deserialize(reader);
      if (!item) return std::unexpected(std::move(item).error());
      items.push_back(std::move(*item));
    }
    return items;
  }
};

}  // namespace orvane
