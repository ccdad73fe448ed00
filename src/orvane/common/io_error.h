// The I/O error of the full-text engine: a kind, a message and, for errors
// that come from the operating system, its error number.
//
// Formats report bad or short stored bytes as I/O errors of kind InvalidData
// or UnexpectedEof with fixed texts ("failed to fill whole buffer", "Reach
// end of buffer while reading VInt"); the engine's error types hold them
// shared (`SharedIoError`) so every error stays copyable.
//
// Thread-safety: a value type; thread-compatible.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  WriteZero,
  UnexpectedEof,
  Other,
};

std::string_view to_string(IoErrorKind kind);

class [[nodiscard]] IoError {
 public:
  IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  // An error reported by the operating system with `errno` value `os_error`;
  // the message is the system's description.
  static IoError from_errno(int os_error);

  IoErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::optional<int> os_error() const { return os_error_; }

  // Display form: the message, with " (os error N)" for system errors.
  std::string to_string() const;
  // Debug form: Custom { kind: InvalidData, error: "..." } or
  // Os { code: 2, kind: NotFound, message: "..." }.
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoErrorKind kind_;
  std::string message_;
  std::optional<int> os_error_;
};

using SharedIoError = std::shared_ptr<const IoError>;

inline SharedIoError share(IoError error) { return std::make_shared<const IoError>(std::move(error)); }

template <typename T>
using IoResult = std::expected<T, IoError>;

// Shorthands for the engine's own errors.
inline std::unexpected<IoError> invalid_data(std::string message) {
  return std::unexpected(IoError(IoErrorKind::InvalidData, std::move(message)));
}
inline std::unexpected<IoError> unexpected_eof(std::string message) {
  return std::unexpected(IoError(IoErrorKind::UnexpectedEof, std::move(message)));
}
inline std::unexpected<IoError> invalid_input(std::string message) {
  return std::unexpected(IoError(IoErrorKind::InvalidInput, std::move(message)));
}

// The text of a fixed-width read cut off by the end of the input.
inline constexpr std::string_view kFailedToFillWholeBuffer = "failed to fill whole buffer";

// Debug form of a text or path: double quotes, with quotes, backslashes and
// control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace orvane
