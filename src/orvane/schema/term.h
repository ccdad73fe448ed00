// Terms: a field and one typed value, encoded so that comparing the bytes
// orders the values the way their type orders them. The bytes are a type
// code followed by the value (multi-byte integers big-endian); a JSON term
// holds its path (segments joined by 0x01), 0x00, then a nested typed value.
//
// Thread-safety: value types; ValueBytes views bytes it does not own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/common/bounds.h"
#include "orvane/common/date_time.h"
#include "orvane/schema/facet.h"
#include "orvane/schema/field.h"
#include "orvane/schema/ip_addr.h"
#include "orvane/schema/value_type.h"

namespace orvane {

class Schema;

// The order-preserving 64-bit images of the 8-byte types (i64_to_u64 is
// the column helper of bounds.h).
std::int64_t u64_to_i64(std::uint64_t value);
std::uint64_t f64_to_u64(double value);
double u64_to_f64(std::uint64_t value);
// A date as its term value: nanoseconds truncated toward zero to seconds.
std::int64_t date_term_nanos(DateTime date);

// A type code followed by an encoded value. Accessors answer none on a
// type or length mismatch and never read past the bytes.
class ValueBytes {
 public:
  explicit ValueBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> as_slice() const { return bytes_; }
  // The type of the first byte; an empty value or an unknown code stops the
  // process ("The term has an invalid type code").
  Type typ() const;
  // The type of the first byte, or none.
  std::optional<Type> try_typ() const;
  // The encoded value without its type code; for a JSON value, the nested
  // value's encoding (none when its path has no nested type code after the
  // 0x00; everything after the type code when there is no 0x00).
  std::optional<std::vector<std::uint8_t>> value_bytes_payload() const;

  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;
  std::optional<DateTime> as_date() const;
  // Valid UTF-8 only.
  std::optional<std::string_view> as_str() const;
  std::optional<Facet> as_facet() const;
  std::optional<std::span<const std::uint8_t>> as_bytes() const;
  std::optional<Ipv6Addr> as_ip_addr() const;
  // A JSON value: its path bytes (0x01 separators kept) and the nested
  // value; none without the 0x00 or without a known nested type code.
  std::optional<std::pair<std::string_view, ValueBytes>> as_json() const;

  // "type={}, " then the value; a value that does not decode is left out.
  void debug_value_bytes(std::string& out) const;

 private:
  std::optional<std::uint64_t> fixed8(Type type) const;
  std::span<const std::uint8_t> bytes_;
};

class Term {
 public:
  static Term from_field_u64(Field field, std::uint64_t value);
  static Term from_field_i64(Field field, std::int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  static Term from_field_date(Field field, DateTime value);
  static Term from_field_text(Field field, std::string_view text);
  static Term from_facet(Field field, const Facet& facet);
  static Term from_field_bytes(Field field, std::span<const std::uint8_t> bytes);
  static Term from_field_ip_addr(Field field, const Ipv6Addr& addr);
  // A JSON term: `path` with its segments joined by 0x01 (no 0x00 inside),
  // then the nested typed value (type code and encoding, never 'j').
  static Term from_field_json(Field field, std::string_view path, ValueBytes nested);
  // A term of the given type whose value bytes are `value` as they stand.
  static Term from_field_typed_bytes(Field field, Type type, std::span<const std::uint8_t> value);

  Field field() const { return field_; }
  const std::vector<std::uint8_t>& serialized_term() const { return bytes_; }
  ValueBytes value() const { return ValueBytes(bytes_); }
  // Both stop the process on a term without bytes; typ() also on an
  // unknown code.
  Type typ() const { return value().typ(); }
  std::span<const std::uint8_t> serialized_value_bytes() const;
  // The path of a JSON term up to its 0x00, separators kept.
  std::optional<std::string_view> get_json_path() const;
  // The field's name, and for a JSON term with a path "." and the path.
  std::string get_full_path(const Schema& schema) const;
  // "Term(field={}, type={}, {value})".
  std::string debug() const;

  friend bool operator==(const Term&, const Term&) = default;
  friend auto operator<=>(const Term&, const Term&) = default;

 private:
  Term(Field field, Type type, std::size_t value_size) : field_(field) {
    bytes_.reserve(1 + value_size);
    bytes_.push_back(type_code(type));
  }
  Field field_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace orvane
