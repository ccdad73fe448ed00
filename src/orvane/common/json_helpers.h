// JSON helpers shared by the engine's small JSON records.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/error.h"
#include "json/read.h"

namespace orvane {

// The short text of a JSON reading error inside the engine's messages: the
// reader's message, then " at line {} column {}" when it has a position.
inline std::string json_error_text(const quarn::json::Error& error) {
  std::string text = error.message();
  if (error.has_position()) text += fmt::format(" at line {} column {}", error.line(), error.column());
  return text;
}

// An unsigned 32-bit integer; a larger one fails with "invalid value:
// integer `n`, expected u32", positioned by the enclosing record.
inline quarn::json::Result<std::uint32_t> read_u32(quarn::json::Reader& reader) {
  auto value = quarn::json::read_u64(reader, "u32");
  if (!value) return std::unexpected(std::move(value).error());
  if (*value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(quarn::json::Error(quarn::json::invalid_value(quarn::json::found_unsigned(*value), "u32")));
  }
  return static_cast<std::uint32_t>(*value);
}

}  // namespace orvane
