// The stored property value: the value of every stored property and of every
// value in execution rows.
//
// Fourteen kinds in a fixed order (the order of their stored tags). An F32 is
// a 32-bit float held widened to 64 bits. Objects map UTF-8 names, ordered by
// their bytes, to values. Copies are deep.
//
// Thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.h"

namespace quarn::db::encoding::v1 {

class PropertyValue {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    I64,
    DateTime,
    F64,
    F32,
    String,
    Bytes,
    I64Array,
    F64Array,
    F32Array,
    StringArray,
    Array,
    Object,
  };
  static constexpr std::uint8_t kKindCount = 14;

  using Array = std::vector<PropertyValue>;
  // std::string orders its characters as unsigned bytes.
  using Object = std::map<std::string, PropertyValue, std::less<>>;

  PropertyValue() = default;  // Null

  static PropertyValue null() { return {}; }
  static PropertyValue boolean(bool v) { return PropertyValue(v); }
  static PropertyValue i64(std::int64_t v) { return PropertyValue(v); }
  // Milliseconds since 1970-01-01T00:00:00Z.
  static PropertyValue date_time(std::int64_t millis) { return PropertyValue(DateTimeMillis{millis}); }
  static PropertyValue f64(double v) { return PropertyValue(v); }
  static PropertyValue f32(float v) { return PropertyValue(F32Widened{static_cast<double>(v)}); }
  // An F32 as stored: already widened to 64 bits.
  static PropertyValue f32_widened(double v) { return PropertyValue(F32Widened{v}); }
  static PropertyValue string(std::string v) { return PropertyValue(std::move(v)); }
  static PropertyValue bytes(std::vector<std::uint8_t> v) { return PropertyValue(ByteString{std::move(v)}); }
  static PropertyValue i64_array(std::vector<std::int64_t> v) { return PropertyValue(std::move(v)); }
  static PropertyValue f64_array(std::vector<double> v) { return PropertyValue(std::move(v)); }
  static PropertyValue f32_array(std::vector<float> v) { return PropertyValue(std::move(v)); }
  static PropertyValue string_array(std::vector<std::string> v) { return PropertyValue(std::move(v)); }
  static PropertyValue array(Array v) { return PropertyValue(std::move(v)); }
  static PropertyValue object(Object v) { return PropertyValue(std::move(v)); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  // Accessors; calling one for another kind is a program fault.
  bool as_bool() const;
  std::int64_t as_i64() const;
  std::int64_t as_date_time() const;
  // The 64-bit value of an F64 or F32.
  double as_double() const;
  const std::string& as_string() const;
  const std::vector<std::uint8_t>& as_bytes() const;
  const std::vector<std::int64_t>& as_i64_array() const;
  const std::vector<double>& as_f64_array() const;
  const std::vector<float>& as_f32_array() const;
  const std::vector<std::string>& as_string_array() const;
  const Array& as_array() const;
  const Object& as_object() const;

  // The order of filters and sorting: numbers across I64/F64/F32, texts by
  // bytes, booleans, date-times; every other pair is equal.
  std::weak_ordering compare(const PropertyValue& other) const;
  // The equality of query filters.
  bool eq_value(const PropertyValue& other) const;
  // Structural equality: same kind and equal payload (floats as floats).
  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

  std::optional<double> as_f64() const;

  // The text used in messages, e.g. "<i64[3]>" for an I64Array.
  std::string to_display_string() const;
  // The debug text, e.g. Array([I64(1), Null]).
  std::string to_debug_string() const;
  // The JSON form of query responses; fails for a date-time outside the
  // calendar with "datetime millis '{}' cannot be rendered as RFC3339".
  std::expected<json::Value, std::string> to_json() const;
  // The canonical text that stands for this value in index keys.
  std::string to_index_string() const;

 private:
  struct DateTimeMillis {
    std::int64_t millis;
  };
  struct F32Widened {
    double value;
  };
  struct ByteString {
    std::vector<std::uint8_t> bytes;
  };
  using Variant = std::variant<std::monostate, bool, std::int64_t, DateTimeMillis, double, F32Widened,
                               std::string, ByteString, std::vector<std::int64_t>, std::vector<double>,
                               std::vector<float>, std::vector<std::string>, Array, Object>;

  template <typename T>
  explicit PropertyValue(T v) : value_(std::move(v)) {}

  Variant value_;
};

// A named stored value; a property list is a sequence of these.
struct Property {
  std::string name;
  PropertyValue value;

  friend bool operator==(const Property&, const Property&) = default;
};

// The text legacy secondary index entries carry (range keys) or hash
// (equality keys): that of `to_index_string`, except that an I64 is its
// signed decimal zero-padded to 20 characters (5 gives
// 00000000000000000005, -5 gives -0000000000000000005) and Bytes list
// their contents (<bytes:[1, 2]>). Never fails.
std::string property_value_to_index_string(const PropertyValue& value);

// Texts shared by the value forms.
std::string format_f64_display(double v);
std::string format_f64_debug(double v);
std::string format_f32_debug(float v);
// The 24-character scientific form of index texts.
std::string format_f64_index(double v);
// RFC 3339 in UTC with milliseconds, or nothing outside years 0000 to 9999.
std::optional<std::string> format_rfc3339_millis(std::int64_t millis);

}  // namespace quarn::db::encoding::v1
