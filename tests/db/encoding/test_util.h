#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include <ostream>

namespace quarn::db::encoding::v1 {

// Shows errors by their debug text in test failures.
inline void PrintTo(const EncodingError& error, std::ostream* os) { *os << error.debug(); }

}  // namespace quarn::db::encoding::v1

namespace quarn::db::encoding::v1::testing {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec bytes_of(base::ByteView view) { return {view.begin(), view.end()}; }
inline ByteVec concat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline ByteVec repeat(std::uint8_t byte, std::size_t n) { return ByteVec(n, byte); }
inline ByteVec text(std::string_view s) { return {s.begin(), s.end()}; }
inline ByteVec be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline ByteVec be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
// A byte string of a value: its u32 length, then its bytes.
inline ByteVec length_prefixed(std::string_view s) {
  return concat({be32(static_cast<std::uint32_t>(s.size())), text(s)});
}
inline ByteVec be64(std::uint64_t v) {
  ByteVec out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
  return out;
}

}  // namespace quarn::db::encoding::v1::testing
