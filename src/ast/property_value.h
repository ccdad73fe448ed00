// PropertyValue: the value model of the query language.
//
// Every literal inside a traversal is a PropertyValue of one of 14 kinds. The
// kind is the index of the payload, so `I64` and `DateTime` (both a signed
// 64-bit integer) stay apart. Objects keep their names in byte order.
//
// Equality is strict by kind: `I64` 1 never equals `F64` 1.0, floats compare
// by IEEE 754 (NaN equals nothing, -0.0 equals 0.0). Copies are deep and keep
// float bits exactly.
//
// Thread-safety: thread-compatible; a value is built once and then only read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/program_fault.h"

namespace quarn::ast {

class PropertyValue {
 public:
  // Declaration order fixes the kind index and the order of the kind names.
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    I64,
    DateTime,  // milliseconds since the Unix epoch, UTC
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
  static constexpr std::size_t kKindCount = 14;

  using ObjectMap = std::map<std::string, PropertyValue>;  // byte order of names
  using Payload = std::variant<std::monostate, bool, std::int64_t, std::int64_t, double, float,
                               std::string, std::vector<std::uint8_t>, std::vector<std::int64_t>,
                               std::vector<double>, std::vector<float>,
                               std::vector<std::string>, std::vector<PropertyValue>, ObjectMap>;

  // Payload type of a kind, e.g. PayloadOf<Kind::F32> is float.
  template <Kind K>
  using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;

  PropertyValue() = default;  // Null

  template <Kind K>
  static PropertyValue make(PayloadOf<K> payload) {
    return PropertyValue(Payload(std::in_place_index<static_cast<std::size_t>(K)>,
                                 std::move(payload)));
  }
  static PropertyValue null() { return {}; }
  static PropertyValue boolean(bool v) { return make<Kind::Bool>(v); }
  static PropertyValue i64(std::int64_t v) { return make<Kind::I64>(v); }
  static PropertyValue date_time(std::int64_t millis) { return make<Kind::DateTime>(millis); }
  static PropertyValue f64(double v) { return make<Kind::F64>(v); }
  static PropertyValue f32(float v) { return make<Kind::F32>(v); }
  static PropertyValue string(std::string v) { return make<Kind::String>(std::move(v)); }
  static PropertyValue bytes(std::vector<std::uint8_t> v) { return make<Kind::Bytes>(std::move(v)); }
  static PropertyValue i64_array(std::vector<std::int64_t> v) {
    return make<Kind::I64Array>(std::move(v));
  }
  static PropertyValue f64_array(std::vector<double> v) { return make<Kind::F64Array>(std::move(v)); }
  static PropertyValue f32_array(std::vector<float> v) { return make<Kind::F32Array>(std::move(v)); }
  static PropertyValue string_array(std::vector<std::string> v) {
    return make<Kind::StringArray>(std::move(v));
  }
  static PropertyValue array(std::vector<PropertyValue> v) { return make<Kind::Array>(std::move(v)); }
  static PropertyValue object(ObjectMap v) { return make<Kind::Object>(std::move(v)); }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }

  // The payload of kind K. REQUIRES: kind() == K (else a program fault).
  template <Kind K>
  const PayloadOf<K>& get() const {
    base::check_invariant(kind() == K, "PropertyValue accessed as the wrong kind");
    return std::get<static_cast<std::size_t>(K)>(payload_);
  }
  template <Kind K>
  PayloadOf<K>& get() {
    base::check_invariant(kind() == K, "PropertyValue accessed as the wrong kind");
    return std::get<static_cast<std::size_t>(K)>(payload_);
  }
  // The payload of kind K, or null when the value is of another kind.
  template <Kind K>
  const PayloadOf<K>* get_if() const {
    return std::get_if<static_cast<std::size_t>(K)>(&payload_);
  }

  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

 private:
  explicit PropertyValue(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

// The JSON name of a kind ("null", "bool", ..., "object").
std::string_view kind_json_name(PropertyValue::Kind kind);
// The debug name of a kind ("Null", "Bool", ..., "Object").
std::string_view kind_debug_name(PropertyValue::Kind kind);

}  // namespace quarn::ast
