#include "db/execution/values.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "base/overloaded.h"

namespace quarn::db::execution {

using StoredValue = encoding::v1::PropertyValue;

StoredValue ast_to_db_value(ast::PropertyValue value) {
  using K = ast::PropertyValue::Kind;
  switch (value.kind()) {
    case K::Null:
      return StoredValue::null();
    case K::Bool:
      return StoredValue::boolean(value.get<K::Bool>());
    case K::I64:
      return StoredValue::i64(value.get<K::I64>());
    case K::DateTime:
      return StoredValue::date_time(value.get<K::DateTime>());
    case K::F64:
      return StoredValue::f64(value.get<K::F64>());
    case K::F32:
      return StoredValue::f32(value.get<K::F32>());
    case K::String:
      return StoredValue::string(std::move(value.get<K::String>()));
    case K::Bytes:
      return StoredValue::bytes(std::move(value.get<K::Bytes>()));
    case K::I64Array:
      return StoredValue::i64_array(std::move(value.get<K::I64Array>()));
    case K::F64Array:
      return StoredValue::f64_array(std::move(value.get<K::F64Array>()));
    case K::F32Array:
      return StoredValue::f32_array(std::move(value.get<K::F32Array>()));
    case K::StringArray:
      return StoredValue::string_array(std::move(value.get<K::StringArray>()));
    case K::Array: {
      StoredValue::Array out;
      auto& items = value.get<K::Array>();
      out.reserve(items.size());
      for (auto& item : items) out.push_back(ast_to_db_value(std::move(item)));
      return StoredValue::array(std::move(out));
    }
    case K::Object: {
      StoredValue::Object out;
      for (auto& [name, item] : value.get<K::Object>())
        out.emplace(name, ast_to_db_value(std::move(item)));
      return StoredValue::object(std::move(out));
    }
  }
  return StoredValue::null();
}

StoredValue query_value_to_db_value(ast::QueryValue value) {
  return std::visit(base::Overloaded{
                        [](std::monostate) { return StoredValue::null(); },
                        [](bool v) { return StoredValue::boolean(v); },
                        [](std::int64_t v) { return StoredValue::i64(v); },
                        [](double v) { return StoredValue::f64(v); },
                        [](float v) { return StoredValue::f32(v); },
                        [](const std::string& v) { return StoredValue::string(v); },
                        [](const std::vector<ast::QueryValue>& items) {
                          StoredValue::Array out;
                          out.reserve(items.size());
                          for (const auto& item : items)
                            out.push_back(query_value_to_db_value(item));
                          return StoredValue::array(std::move(out));
                        },
                        [](const ast::QueryValue::ObjectMap& members) {
                          StoredValue::Object out;
                          for (const auto& [name, item] : members)
                            out.emplace(name, query_value_to_db_value(item));
                          return StoredValue::object(std::move(out));
                        },
                    },
                    value.form());
}

std::expected<StoredValue, QuarnDbError> param_value_from(const planner::ParamBindings& bindings,
                                                          const planner::NonEmptyString& name) {
  if (const auto literal = bindings.properties.find(name); literal != bindings.properties.end()) {
    return ast_to_db_value(literal->second);
  }
  if (const auto param = bindings.values.find(name); param != bindings.values.end()) {
    return query_value_to_db_value(param->second);
  }
  return std::unexpected(
      QuarnDbError::query(fmt::format("parameter `{}` is not bound", name.view())));
}

}  // namespace quarn::db::execution
