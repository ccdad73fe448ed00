// ConfigError: a refused setting or index definition from a request.
//
// The runtime definition builders (indexes.h) refuse with a message; callers
// that handle user input wrap it here, and the database error shows it as
// "Configuration error: {}".
//
// Thread-safety: a plain value.
#pragma once

#include <string>
#include <utility>

namespace quarn::db::config {

struct [[nodiscard]] ConfigError {
  std::string message;

  explicit ConfigError(std::string text) : message(std::move(text)) {}

  // The message alone.
  const std::string& to_string() const { return message; }
  // ConfigError { message: "..." }
  std::string debug() const;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace quarn::db::config
