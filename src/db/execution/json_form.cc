#include "db/execution/json_form.h"

#include "base/try.h"

namespace quarn::db::execution {
namespace {

std::expected<json::Value, QueryServiceError> property_value_to_json(const PropertyValue& value) {
  auto converted = value.to_json();
  if (!converted)
    return std::unexpected(QueryServiceError::value_serialization(std::move(converted.error())));
  return std::move(*converted);
}

json::Value rows_to_json(const std::vector<ExecutionRow>& rows) {
  json::Value::Array array;
  array.reserve(rows.size());
  for (const ExecutionRow& row : rows) array.push_back(execution_row_to_json(row));
  return array;
}

}  // namespace

json::Value element_ref_to_json(ElementRef element) {
  json::Value::Object object;
  object.emplace(element.kind == ElementRef::Kind::Node ? "node" : "edge", element.id);
  return object;
}

json::Value execution_row_to_json(const ExecutionRow& row) {
  json::Value::Object bindings;
  for (const auto& [name, element] : row.bindings)
    bindings.emplace(name.value(), element_ref_to_json(element));
  json::Value::Object object;
  object.emplace("bindings", std::move(bindings));
  if (row.current_element) {
    object.emplace("current", element_ref_to_json(*row.current_element));
  } else {
    object.emplace("current", nullptr);
  }
  return object;
}

std::expected<json::Value, QueryServiceError> execution_scalar_to_json(
    const ExecutionScalar& scalar) {
  switch (scalar.kind()) {
    case ExecutionScalar::Kind::NodeId:
    case ExecutionScalar::Kind::EdgeId:
      return json::Value(scalar.id());
    case ExecutionScalar::Kind::String:
      return json::Value(scalar.as_string());
    case ExecutionScalar::Kind::Value:
      return property_value_to_json(scalar.as_value());
    case ExecutionScalar::Kind::Object: {
      json::Value::Object object;
      for (const auto& [key, value] : scalar.as_object()) {
        json::Value converted = QUARN_TRY(property_value_to_json(value));
        object.emplace(key, std::move(converted));
      }
      std::expected<json::Value, QueryServiceError> result(std::in_place, std::move(object));
      return result;
    }
  }
  return json::Value(nullptr);
}

std::expected<json::Value, QueryServiceError> execution_value_to_json(const ExecutionValue& value) {
  using Kind = ExecutionValue::Kind;
  switch (value.kind()) {
    case Kind::Stream:
      return rows_to_json(value.as_stream());
    case Kind::FoldedStream:
      return rows_to_json(value.as_folded_stream().rows);
    case Kind::Count:
      return json::Value(value.as_count());
    case Kind::Bool:
      return json::Value(value.as_bool());
    case Kind::Scalars: {
      json::Value::Array array;
      array.reserve(value.as_scalars().size());
      for (const ExecutionScalar& item : value.as_scalars()) {
        json::Value converted = QUARN_TRY(execution_scalar_to_json(item));
        array.push_back(std::move(converted));
      }
      return json::Value(std::move(array));
    }
    case Kind::IndexDdlReceipt:
      return value.as_index_ddl_receipt().to_json();
    case Kind::IndexOperationStatus:
      return value.as_index_operation_status().to_json();
  }
  return json::Value(nullptr);
}

}  // namespace quarn::db::execution
