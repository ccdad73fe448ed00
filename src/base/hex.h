// Lower-case hexadecimal text of bytes, two digits per byte.
#pragma once

#include <string>

#include "base/bytes.h"

namespace quarn::base {

inline std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace quarn::base
