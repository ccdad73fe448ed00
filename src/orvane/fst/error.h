// The errors of the transducer package.
//
// `Error` has six kinds with fixed display texts (the debug text is the
// same). Opening a transducer raises `BadFormat` and `VersionMismatch`, and
// walking one over damaged bytes raises `BadFormat`; the builder raises
// `DuplicateKey` and `KeyOutOfOrder`. `TransducerTypeMismatch` and
// `InvalidUtf8` exist for callers that check the type field or convert keys
// to text; the engine does neither. Operations that write fail with
// `BuildError`: the output's I/O error or an `Error`.
//
// Thread-safety: value types; thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "orvane/common/io_error.h"

namespace orvane::fst {

using quarn::base::ByteView;

class [[nodiscard]] Error {
 public:
  enum class Kind : std::uint8_t {
    VersionMismatch,
    BadFormat,
    DuplicateKey,
    KeyOutOfOrder,
    TransducerTypeMismatch,
    InvalidUtf8,
  };

  static Error version_mismatch(std::uint64_t expected, std::uint64_t got);
  static Error bad_format();
  static Error duplicate_key(ByteView key);
  static Error key_out_of_order(ByteView previous, ByteView got);
  static Error transducer_type_mismatch(std::uint64_t expected, std::uint64_t got);
  // `message`: the text of the failed conversion, this error's cause.
  static Error invalid_utf8(std::string message);

  Kind kind() const { return kind_; }
  // VersionMismatch and TransducerTypeMismatch: what was expected and found.
  std::uint64_t expected() const { return expected_; }
  std::uint64_t got() const { return got_; }
  // DuplicateKey: the key; KeyOutOfOrder: the new key.
  const std::vector<std::uint8_t>& key() const { return key_; }
  // KeyOutOfOrder: the key inserted before.
  const std::vector<std::uint8_t>& previous_key() const { return previous_key_; }

  std::string to_string() const;
  std::string debug() const { return to_string(); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint64_t expected_ = 0;
  std::uint64_t got_ = 0;
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> previous_key_;
  std::string message_;
};

// A key as shown in messages: its text when the bytes are valid UTF-8, else
// its byte values in decimal, "[255, 0]".
std::string format_bytes(ByteView key);

using BuildError = std::variant<IoError, Error>;

template <typename T>
using BuildResult = std::expected<T, BuildError>;

std::string to_string(const BuildError& error);

}  // namespace orvane::fst
