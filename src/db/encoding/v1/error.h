// The error of every graph key and value codec.
//
// Decoders of stored keys and values never fail hard: every malformed input
// is one `EncodingError` value naming what was wrong. The database wraps it as
// "Encoding error: {}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::db::encoding::v1 {

class [[nodiscard]] EncodingError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    InvalidTenantId,
    BufferTooShort,
    InvalidEncodingType,
    Io,
    InvalidUtf8,
    InvalidKeyPrefix,
    InvalidIndexPrefix,
    InvalidKey,
    InvalidIndexKey,
    InvalidRangeIndexDirection,
    InvalidEdgeIndexDirection,
    PropertySerialization,
    Custom,
  };

  static EncodingError invalid_tenant_id(std::string message);
  static EncodingError buffer_too_short(std::size_t expected, std::size_t actual);
  static EncodingError invalid_encoding_type(std::uint8_t byte);
  // An input/output error of a reader; `message` is that error's text.
  static EncodingError io(std::string message);
  // A UTF-8 decoding error; `message` is that error's text.
  static EncodingError invalid_utf8(std::string message);
  static EncodingError invalid_key_prefix(std::uint8_t byte);
  static EncodingError invalid_index_prefix(std::uint8_t byte);
  static EncodingError invalid_key(std::string message);
  static EncodingError invalid_index_key(std::string message);
  static EncodingError invalid_range_index_direction(std::uint8_t byte);
  static EncodingError invalid_edge_index_direction(std::uint8_t byte);
  static EncodingError property_serialization(std::string message);
  static EncodingError custom(std::string message);

  Kind kind() const { return kind_; }
  // BufferTooShort only.
  std::size_t expected() const { return expected_; }
  std::size_t actual() const { return actual_; }
  // The byte of InvalidEncodingType, InvalidKeyPrefix, InvalidIndexPrefix and
  // the two direction variants.
  std::uint8_t byte() const { return byte_; }
  // The message of the variants that carry one; empty for the others.
  const std::string& message() const { return message_; }

  // The display text, e.g. "Buffer too short: expected at least 9 bytes, got 8".
  std::string to_string() const;
  // The debug text, e.g. BufferTooShort { expected: 9, actual: 8 }.
  std::string debug() const;

  friend bool operator==(const EncodingError&, const EncodingError&) = default;

 private:
  EncodingError(Kind kind) : kind_(kind) {}
  static EncodingError with_message(Kind kind, std::string message);
  static EncodingError with_byte(Kind kind, std::uint8_t byte);

  Kind kind_;
  std::uint8_t byte_ = 0;
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
  std::string message_;
};

std::string_view kind_name(EncodingError::Kind kind);

// The debug text of a string: double quotes, with \" \\ \n \r \t \0 and
// \u{..} for other non-printable characters. Invalid UTF-8 bytes show as
// \x.. escapes.
std::string debug_quoted(std::string_view text);

}  // namespace quarn::db::encoding::v1
