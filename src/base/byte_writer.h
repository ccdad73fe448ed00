// Appends fixed-width integers and byte runs to a growing byte vector.
//
//   ByteWriter out;
//   out.put_be<std::uint32_t>(body.size());
//   out.put_bytes(body);
//   std::vector<std::uint8_t> encoded = std::move(out).take();
//
// Thread-safety: thread-compatible.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/endian.h"

namespace quarn::base {

class ByteWriter {
 public:
  ByteWriter() = default;
  // Appends after the bytes `buffer` already holds.
  explicit ByteWriter(std::vector<std::uint8_t> buffer) : buffer_(std::move(buffer)) {}

  std::size_t size() const { return buffer_.size(); }
  ByteView view() const { return buffer_; }
  void reserve(std::size_t capacity) { buffer_.reserve(capacity); }

  void put_u8(std::uint8_t value) { buffer_.push_back(value); }

  template <std::integral T>
  void put_be(T value) {
    std::uint8_t raw[sizeof(T)];
    store_be<T>(raw, value);
    buffer_.insert(buffer_.end(), raw, raw + sizeof(T));
  }

  template <std::integral T>
  void put_le(T value) {
    std::uint8_t raw[sizeof(T)];
    store_le<T>(raw, value);
    buffer_.insert(buffer_.end(), raw, raw + sizeof(T));
  }

  void put_bytes(ByteView bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

  std::vector<std::uint8_t> take() && { return std::move(buffer_); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace quarn::base
