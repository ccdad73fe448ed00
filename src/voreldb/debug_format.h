// Text forms shared by the engine's display and debug output: quoted strings,
// byte strings, lists, optional values, bounds, durations and bit patterns.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace voreldb::debug_form {

// "text" with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);
// b"..." : printable ASCII as itself (quote and backslash escaped), \0 \t \n
// \r, every other byte as \xNN in lower-case hex.
std::string byte_string(quarn::base::ByteView bytes);
// [104, 105]
std::string byte_list(quarn::base::ByteView bytes);
// [1, 2]
std::string u16_list(std::span<const std::uint16_t> values);
// 1.5s, 30s, 100ms, 1.000001ms, 250µs, 7ns: the largest unit whose whole part
// is not zero, fractional digits without trailing zeros.
std::string duration(std::chrono::nanoseconds value);
// 0b101
std::string bits(std::uint64_t value);
// None or Some(<quoted>)
std::string optional_quoted(const std::optional<std::string>& value);
// None or Some(<decimal>)
std::string optional_i64(const std::optional<std::int64_t>& value);

// A bound of a key range over byte strings.
struct Bound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::vector<std::uint8_t> key;

  static Bound included(std::vector<std::uint8_t> key) { return {Kind::Included, std::move(key)}; }
  static Bound excluded(std::vector<std::uint8_t> key) { return {Kind::Excluded, std::move(key)}; }
  static Bound unbounded() { return {}; }
  friend bool operator==(const Bound&, const Bound&) = default;
};
// Included([1, 2]), Excluded([3]) or Unbounded.
std::string bound_as_list(const Bound& bound);
// Included(b"a"), Excluded(b"z") or Unbounded.
std::string bound_as_byte_string(const Bound& bound);

}  // namespace voreldb::debug_form
