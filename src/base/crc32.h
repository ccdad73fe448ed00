// CRC-32 (ISO-HDLC: the checksum of zlib, gzip and PNG; "123456789" gives
// 0xCBF43926).
//
// Thread-safety: `Crc32` is thread-compatible; the free function is pure.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace quarn::base {

std::uint32_t crc32(ByteView bytes);

// Incremental form: feeding the bytes in any number of pieces gives the same
// value as one call of crc32() over all of them.
class Crc32 {
 public:
  void update(ByteView bytes);
  std::uint32_t value() const { return crc_; }

 private:
  std::uint32_t crc_ = 0;
};

}  // namespace quarn::base
