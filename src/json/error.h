// The reading error of the JSON reader and the texts it carries.
//
// An error is a message and, once positioned, the byte offset of the fault
// with its 1-based line and byte column and an excerpt of the input around
// it. Shown positioned it reads
//
//   <message> at line <l> column <c>\n\n\t<excerpt>\n\t<marker>\n
//
// where the marker line has one '.' per excerpt byte and a '^' under the
// fault. An error without a position (only the input-length error leaves the
// reader so) is shown as its message alone.
//
// Thread-safety: a value type; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarn::json {

class [[nodiscard]] Error {
 public:
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  // An error without a position yet; the enclosing reader positions it.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A positioned error: computes line, column and excerpt from `input`.
  Error(std::string message, std::string_view input, std::size_t offset);

  const std::string& message() const { return message_; }
  bool has_position() const { return offset_ != kNoPosition; }
  std::size_t offset() const { return offset_; }
  std::uint32_t line() const { return line_; }      // 0 without a position
  std::uint32_t column() const { return column_; }  // 0 without a position
  // The excerpt (invalid UTF-8 shown as U+FFFD) and its marker line.
  const std::string& excerpt() const { return excerpt_; }
  const std::string& marker() const { return marker_; }

  // The display form described above.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t offset_ = kNoPosition;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  std::string excerpt_;
  std::string marker_;
};

// The syntax messages of the reader.
namespace msg {
inline constexpr std::string_view kEof = "EOF while parsing";
inline constexpr std::string_view kExpectedColon = "Expected this character to be a ':' while parsing";
inline constexpr std::string_view kExpectedArrayCommaOrEnd =
    "Expected this character to be either a ',' or a ']' while parsing";
inline constexpr std::string_view kExpectedObjectCommaOrEnd =
    "Expected this character to be either a ',' or a '}' while parsing";
inline constexpr std::string_view kExpectedObjectKeyOrEnd = "Expected this character to be '\"' or '}'";
inline constexpr std::string_view kTrailingComma = "JSON has a comma after the last value in an array or object";
inline constexpr std::string_view kInvalidLiteral = "Invalid literal (`true`, `false`, or a `null`) while parsing";
inline constexpr std::string_view kInvalidValue = "Invalid JSON value";
inline constexpr std::string_view kInvalidEscape = "Invalid escape chars";
inline constexpr std::string_view kInvalidUnicodeCodePoint = "Invalid unicode code point";
inline constexpr std::string_view kInvalidSurrogate = "Invalid surrogate Unicode code point";
inline constexpr std::string_view kControlCharacter = "Control character found while parsing a string";
inline constexpr std::string_view kInvalidNumber = "Invalid number";
inline constexpr std::string_view kFloatNotFinite = "Float number must be finite, not be Infinity or NaN";
inline constexpr std::string_view kInvalidUtf8 = "Invalid UTF-8 characters in json";
inline constexpr std::string_view kTrailingCharacters = "JSON has non-whitespace trailing characters after the value";
inline constexpr std::string_view kNesting = "Encountered nesting of JSON maps and arrays more than 128 layers deep";
}  // namespace msg

// "Only support JSON less than 4 GB, ...": the one error without a position.
std::string input_too_large_message(std::uint64_t length);

// Found parts of the invalid-type and invalid-value messages.
std::string found_bool(bool value);                      // boolean `true`
std::string found_unsigned(std::uint64_t value);         // integer `7`
std::string found_signed(std::int64_t value);            // integer `-7`
std::string found_float(double value);                   // floating point `1.0`
std::string found_string(std::string_view decoded);      // string "a\tb"
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundUnitVariant = "unit variant";

// The typed templates.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" (one name, two, "one of ..."),
// or "..., there are no variants".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "<type text> with N elements" (" element" for one).
std::string length_text(std::string_view type_text, std::size_t members);

}  // namespace quarn::json
