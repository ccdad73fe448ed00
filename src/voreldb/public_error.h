// `Error`: the only error the storage engine's public interface returns.
//
// Every `VorelDBError` is converted exactly once, where it leaves the engine:
// it becomes a message, an `ErrorKind` and, for the nine variants that wrap
// one, the underlying cause. There is no way back to the `VorelDBError`.
//
// Thread-safety: a plain value; its source is immutable and shared.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "voreldb/error.h"
#include "voreldb/error_source.h"

namespace voreldb {

enum class CloseReason : std::uint8_t { Clean, Fenced, Panic };
std::string_view debug_name(CloseReason reason);

class ErrorKind {
 public:
  enum class Tag : std::uint8_t { Transaction, Closed, Unavailable, Invalid, Data, Internal };

  static constexpr ErrorKind transaction() { return ErrorKind(Tag::Transaction); }
  static constexpr ErrorKind closed(CloseReason reason) { return ErrorKind(Tag::Closed, reason); }
  static constexpr ErrorKind unavailable() { return ErrorKind(Tag::Unavailable); }
  static constexpr ErrorKind invalid() { return ErrorKind(Tag::Invalid); }
  static constexpr ErrorKind data() { return ErrorKind(Tag::Data); }
  static constexpr ErrorKind internal() { return ErrorKind(Tag::Internal); }

  constexpr Tag tag() const { return tag_; }
  // The close reason of a `Closed` kind; `Clean` for every other kind.
  constexpr CloseReason close_reason() const { return reason_; }

  // "Transaction error", "Closed error" (whatever the reason), ...
  std::string_view to_string() const;
  // The variant name; Closed(Fenced) for a closed kind.
  std::string debug_string() const;

  friend constexpr bool operator==(const ErrorKind&, const ErrorKind&) = default;

 private:
  constexpr explicit ErrorKind(Tag tag, CloseReason reason = CloseReason::Clean)
      : tag_(tag), reason_(reason) {}

  Tag tag_;
  CloseReason reason_;
};

inline std::ostream& operator<<(std::ostream& out, const ErrorKind& kind) {
  return out << kind.debug_string();
}

// The public kind of an internal error.
ErrorKind public_kind(const VorelDBError& error);

class [[nodiscard]] Error {
 public:
  Error(std::string msg, ErrorKind kind, SharedErrorSource source = nullptr)
      : msg_(std::move(msg)), kind_(kind), source_(std::move(source)) {}
  // The one conversion from the internal error.
  Error(const VorelDBError& error);  // NOLINT(google-explicit-constructor)

  const std::string& msg() const { return msg_; }
  ErrorKind kind() const { return kind_; }
  const SharedErrorSource& source() const { return source_; }

  // Replaces the source; the old one is released.
  Error with_source(SharedErrorSource source) &&;

  // "<kind>: <msg>", then " (<source>)" when a source is present.
  std::string to_string() const;
  // Error { msg: "...", kind: Closed(Fenced), source: None }
  std::string debug_string() const;

 private:
  std::string msg_;
  ErrorKind kind_;
  SharedErrorSource source_;
};

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.debug_string();
}

}  // namespace voreldb
