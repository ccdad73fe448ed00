#include "base/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace quarn::base {

void Crc32::update(ByteView bytes) {
  // zlib takes a 32-bit length; feed larger inputs in pieces.
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMaxPiece);
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
}

std::uint32_t crc32(ByteView bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

}  // namespace quarn::base
