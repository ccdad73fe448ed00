// Helpers of the vector index tests: component bytes and program fault texts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/program_fault.h"
#include "support/fault_text.h"

namespace quarn::db::search::vector::testing {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec bytes_of(const std::vector<float>& components) {
  ByteVec out(components.size() * 4);
  if (!components.empty()) std::memcpy(out.data(), components.data(), out.size());
  return out;
}

inline ByteVec bytes_of_bits(const std::vector<std::uint32_t>& bits) {
  ByteVec out;
  for (const std::uint32_t b : bits) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(b >> (8 * k)));
  }
  return out;
}

inline std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

using testing_support::fault_text;

}  // namespace quarn::db::search::vector::testing
