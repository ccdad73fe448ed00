#include "ast/property_value.h"

#include <array>
#include <cstddef>

namespace quarn::ast {
namespace {

using Kind = PropertyValue::Kind;

constexpr std::array<std::string_view, PropertyValue::kKindCount> kJsonNames = {
    "null",    "bool",      "i64",       "date_time",    "f64",   "f32",   "string",
    "bytes",   "i64_array", "f64_array", "f32_array", "string_array", "array", "object",
};
constexpr std::array<std::string_view, PropertyValue::kKindCount> kDebugNames = {
    "Null",  "Bool",     "I64",      "DateTime", "F64",         "F32",   "String",
    "Bytes", "I64Array", "F64Array", "F32Array", "StringArray", "Array", "Object",
};

// Element-wise equality; floats by IEEE 754, so a list holding a NaN is not
// equal to itself.
template <class T>
bool equal_lists(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.get<Kind::Bool>() == b.get<Kind::Bool>();
    case Kind::I64:
      return a.get<Kind::I64>() == b.get<Kind::I64>();
    case Kind::DateTime:
      return a.get<Kind::DateTime>() == b.get<Kind::DateTime>();
    case Kind::F64:
      return a.get<Kind::F64>() == b.get<Kind::F64>();
    case Kind::F32:
      return a.get<Kind::F32>() == b.get<Kind::F32>();
    case Kind::String:
      return a.get<Kind::String>() == b.get<Kind::String>();
    case Kind::Bytes:
      return equal_lists(a.get<Kind::Bytes>(), b.get<Kind::Bytes>());
    case Kind::I64Array:
      return equal_lists(a.get<Kind::I64Array>(), b.get<Kind::I64Array>());
    case Kind::F64Array:
      return equal_lists(a.get<Kind::F64Array>(), b.get<Kind::F64Array>());
    case Kind::F32Array:
      return equal_lists(a.get<Kind::F32Array>(), b.get<Kind::F32Array>());
    case Kind::StringArray:
      return equal_lists(a.get<Kind::StringArray>(), b.get<Kind::StringArray>());
    case Kind::Array:
      return equal_lists(a.get<Kind::Array>(), b.get<Kind::Array>());
    case Kind::Object: {
      const auto& x = a.get<Kind::Object>();
      const auto& y = b.get<Kind::Object>();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !(i->second == j->second)) return false;
      }
      return true;
    }
  }
  base::program_fault("PropertyValue holds an unknown kind");
}

std::string_view kind_json_name(PropertyValue::Kind kind) {
  return kJsonNames[static_cast<std::size_t>(kind)];
}

std::string_view kind_debug_name(PropertyValue::Kind kind) {
  return kDebugNames[static_cast<std::size_t>(kind)];
}

}  // namespace quarn::ast
