// Fixed-width readers and writers of the graph codecs, and the two bounded
// readers that the decoders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <vector>

#include "base/bytes.h"
#include "base/endian.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::encoding::v1 {

using base::load_be;
using base::load_le;
using base::store_be;
using base::store_le;

template <typename T>
inline void put_be(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  store_be(out.data() + at, v);
}
template <typename T>
inline void put_le(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  store_le(out.data() + at, v);
}
inline void put_bytes(std::vector<std::uint8_t>& out, base::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads `n` bytes at `cursor` and advances it. Fails with BufferTooShort
// (expected: cursor + n, or the largest size on overflow) and leaves the
// cursor unchanged.
std::expected<base::ByteView, EncodingError> take_slice(base::ByteView bytes, std::size_t& cursor,
                                                        std::size_t n);

// The big-endian u64 at `offset`; BufferTooShort { offset + 8, length } when
// the input is too short.
std::expected<std::uint64_t, EncodingError> read_u64(base::ByteView bytes, std::size_t offset);

}  // namespace quarn::db::encoding::v1
