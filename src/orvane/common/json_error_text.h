// The short text of a JSON reading error inside the engine's messages: the
// reader's message, then " at line {} column {}" when it has a position.
#pragma once

#include <fmt/format.h>

#include <string>

#include "json/error.h"

namespace orvane {

inline std::string json_error_text(const quarn::json::Error& error) {
  std::string text = error.message();
  if (error.has_position()) text += fmt::format(" at line {} column {}", error.line(), error.column());
  return text;
}

}  // namespace orvane
