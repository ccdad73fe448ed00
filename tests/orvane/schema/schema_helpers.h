// Helpers shared by the schema, term and document tests.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/program_fault.h"

namespace orvane::schema_testing {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The message of the program fault `call` raises, or "no fault".
template <typename F>
std::string fault_text(F&& call) {
  try {
    call();
  } catch (const quarn::base::ProgramFault& fault) {
    return fault.what();
  }
  return "no fault";
}

}  // namespace orvane::schema_testing
