#include "db/encoding/v1/property/query_value_conversion.h"

namespace quarn::db::encoding::v1 {

namespace {
using QK = ast::PropertyValue::Kind;
using SK = PropertyValue::Kind;
static_assert(static_cast<int>(QK::Object) == static_cast<int>(SK::Object) && ast::PropertyValue::kKindCount == 14);
}  // namespace

PropertyValue from_query_value(const ast::PropertyValue& v) {
  switch (v.kind()) {
    case QK::Null: return PropertyValue::null();
    case QK::Bool: return PropertyValue::boolean(v.get<QK::Bool>());
    case QK::I64: return PropertyValue::i64(v.get<QK::I64>());
    case QK::DateTime: return PropertyValue::date_time(v.get<QK::DateTime>());
    case QK::F64: return PropertyValue::f64(v.get<QK::F64>());
    case QK::F32: return PropertyValue::f32(v.get<QK::F32>());
    case QK::String: return PropertyValue::string(v.get<QK::String>());
    case QK::Bytes: return PropertyValue::bytes(v.get<QK::Bytes>());
    case QK::I64Array: return PropertyValue::i64_array(v.get<QK::I64Array>());
    case QK::F64Array: return PropertyValue::f64_array(v.get<QK::F64Array>());
    case QK::F32Array: return PropertyValue::f32_array(v.get<QK::F32Array>());
    case QK::StringArray: return PropertyValue::string_array(v.get<QK::StringArray>());
    case QK::Array: {
      PropertyValue::Array items;
      items.reserve(v.get<QK::Array>().size());
      for (const auto& item : v.get<QK::Array>()) items.push_back(from_query_value(item));
      return PropertyValue::array(std::move(items));
    }
    case QK::Object: {
      PropertyValue::Object object;
      for (const auto& [name, item] : v.get<QK::Object>()) object.emplace(name, from_query_value(item));
      return PropertyValue::object(std::move(object));
    }
  }
  return PropertyValue::null();
}

ast::PropertyValue to_query_value(const PropertyValue& v) {
  switch (v.kind()) {
    case SK::Null: return ast::PropertyValue::null();
    case SK::Bool: return ast::PropertyValue::boolean(v.as_bool());
    case SK::I64: return ast::PropertyValue::i64(v.as_i64());
    case SK::DateTime: return ast::PropertyValue::date_time(v.as_date_time());
    case SK::F64: return ast::PropertyValue::f64(v.as_double());
    case SK::F32: return ast::PropertyValue::f32(static_cast<float>(v.as_double()));
    case SK::String: return ast::PropertyValue::string(v.as_string());
    case SK::Bytes: return ast::PropertyValue::bytes(v.as_bytes());
    case SK::I64Array: return ast::PropertyValue::i64_array(v.as_i64_array());
    case SK::F64Array: return ast::PropertyValue::f64_array(v.as_f64_array());
    case SK::F32Array: return ast::PropertyValue::f32_array(v.as_f32_array());
    case SK::StringArray: return ast::PropertyValue::string_array(v.as_string_array());
    case SK::Array: {
      std::vector<ast::PropertyValue> items;
      items.reserve(v.as_array().size());
      for (const auto& item : v.as_array()) items.push_back(to_query_value(item));
      return ast::PropertyValue::array(std::move(items));
    }
    case SK::Object: {
      ast::PropertyValue::ObjectMap object;
      for (const auto& [name, item] : v.as_object()) object.emplace(name, to_query_value(item));
      return ast::PropertyValue::object(std::move(object));
    }
  }
  return ast::PropertyValue::null();
}

}  // namespace quarn::db::encoding::v1
