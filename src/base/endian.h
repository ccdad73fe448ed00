// Fixed-width integers in big- and little-endian byte order.
//
// `load_be` / `load_le` read an integer from memory the caller has already
// checked to hold sizeof(T) bytes; `store_be` / `store_le` write one. Decoders
// of outside bytes use `ByteReader` (base/byte_reader.h), which checks.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quarn::base {

template <std::integral T>
T load_le(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(value);
}

template <std::integral T>
T load_be(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | p[i]);
  return static_cast<T>(value);
}

template <std::integral T>
void store_le(std::uint8_t* p, T value) {
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

template <std::integral T>
void store_be(std::uint8_t* p, T value) {
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
  }
}

}  // namespace quarn::base
