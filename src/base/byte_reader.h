// A bounds-checked cursor over borrowed bytes.
//
// Every read checks the bytes left first; running out is a `DecodeError`
// value naming the item and its offset, and a failed read leaves the cursor
// where it was. Views returned by `read_bytes` borrow the reader's input.
//
//   ByteReader in(bytes);
//   auto length = QUARN_TRY(in.read_be<std::uint32_t>());
//   auto body = QUARN_TRY(in.read_bytes(length));
//
// Thread-safety: thread-compatible.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/bytes.h"
#include "base/decode_error.h"
#include "base/endian.h"

namespace quarn::base {

class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return data_.size() - position_; }
  bool empty() const { return remaining() == 0; }
  // The unread bytes.
  ByteView rest() const { return data_.subspan(position_); }

  std::expected<std::uint8_t, DecodeError> read_u8() {
    if (empty()) return std::unexpected(end_error("u8"));
    return data_[position_++];
  }

  template <std::integral T>
  std::expected<T, DecodeError> read_be() {
    if (remaining() < sizeof(T)) return std::unexpected(end_error(type_name<T>()));
    T value = load_be<T>(data_.data() + position_);
    position_ += sizeof(T);
    return value;
  }

  template <std::integral T>
  std::expected<T, DecodeError> read_le() {
    if (remaining() < sizeof(T)) return std::unexpected(end_error(type_name<T>()));
    T value = load_le<T>(data_.data() + position_);
    position_ += sizeof(T);
    return value;
  }

  // The next `count` bytes, borrowed from the input.
  std::expected<ByteView, DecodeError> read_bytes(std::size_t count) {
    if (remaining() < count) return std::unexpected(end_error("bytes"));
    ByteView out = data_.subspan(position_, count);
    position_ += count;
    return out;
  }

  std::expected<void, DecodeError> skip(std::size_t count) {
    if (remaining() < count) return std::unexpected(end_error("bytes"));
    position_ += count;
    return {};
  }

  // The byte at `position() + ahead` without consuming anything.
  std::expected<std::uint8_t, DecodeError> peek(std::size_t ahead = 0) const {
    if (remaining() <= ahead) return std::unexpected(end_error("u8"));
    return data_[position_ + ahead];
  }

  // For decoders built on top (varints): consumes `count` bytes the caller has
  // already examined through peek(). REQUIRES: count <= remaining().
  void advance(std::size_t count);

  DecodeError end_error(std::string_view item) const {
    return {DecodeErrorKind::UnexpectedEnd, position_, item};
  }

 private:
  template <typename T>
  static constexpr std::string_view type_name() {
    if constexpr (std::same_as<T, std::uint16_t>) return "u16";
    else if constexpr (std::same_as<T, std::uint32_t>) return "u32";
    else if constexpr (std::same_as<T, std::uint64_t>) return "u64";
    else if constexpr (std::same_as<T, std::int16_t>) return "i16";
    else if constexpr (std::same_as<T, std::int32_t>) return "i32";
    else if constexpr (std::same_as<T, std::int64_t>) return "i64";
    else if constexpr (std::same_as<T, std::uint8_t>) return "u8";
    else if constexpr (std::same_as<T, std::int8_t>) return "i8";
    else return "integer";
  }

  ByteView data_;
  std::size_t position_ = 0;
};

}  // namespace quarn::base
