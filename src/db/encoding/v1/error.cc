#include "db/encoding/v1/error.h"

#include <fmt/format.h>

#include <utility>

#include "db/encoding/v1/utf8.h"

namespace quarn::db::encoding::v1 {

EncodingError EncodingError::with_message(Kind kind, std::string message) {
  EncodingError e(kind);
  e.message_ = std::move(message);
  return e;
}
EncodingError EncodingError::with_byte(Kind kind, std::uint8_t byte) {
  EncodingError e(kind);
  e.byte_ = byte;
  return e;
}

EncodingError EncodingError::invalid_tenant_id(std::string message) {
  return with_message(Kind::InvalidTenantId, std::move(message));
}
EncodingError EncodingError::buffer_too_short(std::size_t expected, std::size_t actual) {
  EncodingError e(Kind::BufferTooShort);
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}
EncodingError EncodingError::invalid_encoding_type(std::uint8_t byte) {
  return with_byte(Kind::InvalidEncodingType, byte);
}
EncodingError EncodingError::io(std::string message) {
  return with_message(Kind::Io, std::move(message));
}
EncodingError EncodingError::invalid_utf8(std::string message) {
  return with_message(Kind::InvalidUtf8, std::move(message));
}
EncodingError EncodingError::invalid_key_prefix(std::uint8_t byte) {
  return with_byte(Kind::InvalidKeyPrefix, byte);
}
EncodingError EncodingError::invalid_index_prefix(std::uint8_t byte) {
  return with_byte(Kind::InvalidIndexPrefix, byte);
}
EncodingError EncodingError::invalid_key(std::string message) {
  return with_message(Kind::InvalidKey, std::move(message));
}
EncodingError EncodingError::invalid_index_key(std::string message) {
  return with_message(Kind::InvalidIndexKey, std::move(message));
}
EncodingError EncodingError::invalid_range_index_direction(std::uint8_t byte) {
  return with_byte(Kind::InvalidRangeIndexDirection, byte);
}
EncodingError EncodingError::invalid_edge_index_direction(std::uint8_t byte) {
  return with_byte(Kind::InvalidEdgeIndexDirection, byte);
}
EncodingError EncodingError::property_serialization(std::string message) {
  return with_message(Kind::PropertySerialization, std::move(message));
}
EncodingError EncodingError::custom(std::string message) {
  return with_message(Kind::Custom, std::move(message));
}

std::string EncodingError::to_string() const {
  switch (kind_) {
    case Kind::InvalidTenantId: return fmt::format("Invalid tenant ID: {}", message_);
    case Kind::BufferTooShort:
      return fmt::format("Buffer too short: expected at least {} bytes, got {}", expected_, actual_);
    case Kind::InvalidEncodingType: return fmt::format("Invalid encoding type: {:#04x}", byte_);
    case Kind::Io: return fmt::format("IO error: {}", message_);
    case Kind::InvalidUtf8: return fmt::format("Invalid UTF-8 in property: {}", message_);
    case Kind::InvalidKeyPrefix: return fmt::format("Invalid key prefix: {}", byte_);
    case Kind::InvalidIndexPrefix: return fmt::format("Invalid index prefix: {}", byte_);
    case Kind::InvalidKey: return fmt::format("Invalid key: {}", message_);
    case Kind::InvalidIndexKey: return fmt::format("Invalid index key: {}", message_);
    case Kind::InvalidRangeIndexDirection:
      return fmt::format("Invalid range index direction: {}", byte_);
    case Kind::InvalidEdgeIndexDirection:
      return fmt::format("Invalid edge equality direction: {}", byte_);
    case Kind::PropertySerialization:
      return fmt::format("Property serialization error: {}", message_);
    case Kind::Custom: return message_;
  }
  return {};
}

std::string EncodingError::debug() const {
  const std::string_view name = kind_name(kind_);
  switch (kind_) {
    case Kind::BufferTooShort:
      return fmt::format("{} {{ expected: {}, actual: {} }}", name, expected_, actual_);
    case Kind::InvalidEncodingType:
    case Kind::InvalidKeyPrefix:
    case Kind::InvalidIndexPrefix:
    case Kind::InvalidRangeIndexDirection:
    case Kind::InvalidEdgeIndexDirection:
      return fmt::format("{}({})", name, byte_);
    default:
      return fmt::format("{}({})", name, debug_quoted(message_));
  }
}

std::string_view kind_name(EncodingError::Kind kind) {
  using K = EncodingError::Kind;
  switch (kind) {
    case K::InvalidTenantId: return "InvalidTenantId";
    case K::BufferTooShort: return "BufferTooShort";
    case K::InvalidEncodingType: return "InvalidEncodingType";
    case K::Io: return "Io";
    case K::InvalidUtf8: return "InvalidUtf8";
    case K::InvalidKeyPrefix: return "InvalidKeyPrefix";
    case K::InvalidIndexPrefix: return "InvalidIndexPrefix";
    case K::InvalidKey: return "InvalidKey";
    case K::InvalidIndexKey: return "InvalidIndexKey";
    case K::InvalidRangeIndexDirection: return "InvalidRangeIndexDirection";
    case K::InvalidEdgeIndexDirection: return "InvalidEdgeIndexDirection";
    case K::PropertySerialization: return "PropertySerialization";
    case K::Custom: return "Custom";
  }
  return "Unknown";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = decode_utf8_char(text, i);
    if (!decoded) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const char32_t c = decoded->code_point;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(c)) {
          out.append(text.substr(i, decoded->length));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    i += decoded->length;
  }
  out += '"';
  return out;
}

}  // namespace quarn::db::encoding::v1
