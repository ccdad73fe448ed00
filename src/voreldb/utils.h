// Small helpers shared by the engine's components.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace voreldb {

// A byte count for log lines: "999 B", "1.50 KB", "18.45 EB" (powers of 1000,
// two decimals, the unit chosen before rounding).
std::string format_bytes_si(std::uint64_t bytes);

// A copy of `bytes` in its own buffer of exactly its length, so a cached
// piece does not keep alive the larger buffer it was cut from.
quarn::base::Bytes clamp_allocated_size_bytes(const quarn::base::Bytes& bytes);


// An unsigned 64-bit decimal number: an optional leading "+", then one or
// more digits 0 to 9 and nothing else, without overflow. Nothing otherwise.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Raises `cell` to `value` (lowers it, for the minimum); a value that does
// not move it leaves it unchanged. Returns the value held before.
template <class T>
T atomic_fetch_max(std::atomic<T>& cell, T value) {
  T current = cell.load();
  while (current < value && !cell.compare_exchange_weak(current, value)) {
  }
  return current;
}
template <class T>
T atomic_fetch_min(std::atomic<T>& cell, T value) {
  T current = cell.load();
  while (current > value && !cell.compare_exchange_weak(current, value)) {
  }
  return current;
}

}  // namespace voreldb
