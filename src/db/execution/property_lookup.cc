// Row property lookup: pseudo-properties, virtual and stored properties.
#include "db/execution/property_lookup.h"

#include <limits>
#include <utility>

#include "base/try.h"
#include "db/execution/execution_context.h"

namespace quarn::db::execution {

using encoding::v1::Property;

std::int64_t clamped_id(std::uint64_t id) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(id > kMax ? kMax : id);
}

std::optional<PropertyValue> property_value(const std::vector<Property>& properties,
                                            std::string_view name) {
  for (const Property& property : properties) {
    if (property.name == name) return property.value;
  }
  if (name.find('.') == std::string_view::npos || properties.empty()) return std::nullopt;
  const std::size_t first_dot = name.find('.');
  const std::string_view first = name.substr(0, first_dot);
  if (first.empty()) return std::nullopt;
  const PropertyValue* current = nullptr;
  for (const Property& property : properties) {
    if (property.name == first) {
      current = &property.value;
      break;
    }
  }
  if (current == nullptr) return std::nullopt;
  std::string_view rest = name.substr(first_dot + 1);
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (piece.empty() || current->kind() != PropertyValue::Kind::Object) return std::nullopt;
    const auto& object = current->as_object();
    const auto found = object.find(piece);
    if (found == object.end()) return std::nullopt;
    current = &found->second;
    if (dot == std::string_view::npos) return *current;
    rest = rest.substr(dot + 1);
  }
}

std::optional<EdgeEndpointProperty> edge_endpoint_property(std::string_view name) {
  if (name.size() > 5 && name.starts_with("$from."))
    return EdgeEndpointProperty{EdgeEndpointSide::From, name.substr(6)};
  if (name.starts_with("$to.")) return EdgeEndpointProperty{EdgeEndpointSide::To, name.substr(4)};
  return std::nullopt;
}

std::string label_property_name() { return "$label"; }

std::expected<std::vector<Property>, QuarnDbError> ExecutionContext::element_properties(
    ElementRef element) const {
  const base::Bytes key = element.kind == ElementRef::Kind::Node
                              ? storage_key(encoding::v1::NodePropertyKey{element.id})
                              : storage_key(encoding::v1::EdgePropertyByIdKey{element.id});
  const auto raw = QUARN_TRY(get_raw(key.view()));
  if (!raw) return std::vector<Property>{};
  auto decoded = encoding::v1::decode_properties(raw->view());
  if (!decoded) return std::unexpected(QuarnDbError(std::move(decoded).error()));
  return std::move(*decoded);
}

std::expected<std::vector<Property>, QuarnDbError> ExecutionContext::row_properties(
    const ExecutionRow& row) const {
  if (!row.current_element) return std::vector<Property>{};
  return element_properties(*row.current_element);
}

std::expected<std::optional<PropertyValue>, QuarnDbError> ExecutionContext::row_property(
    const ExecutionRow& row, std::string_view name) const {
  using Found = std::optional<PropertyValue>;
  if (row.current_element && row.current_element->kind == ElementRef::Kind::Edge) {
    const std::uint64_t edge = row.current_element->id;
    if (name == "$from" || name == "$to") {
      const auto endpoints = QUARN_TRY(get_edge_endpoints(edge));
      if (!endpoints) return Found();
      return Found(
          PropertyValue::i64(clamped_id(name == "$from" ? endpoints->source : endpoints->target)));
    }
    if (const auto endpoint = edge_endpoint_property(name)) {
      const auto endpoints = QUARN_TRY(get_edge_endpoints(edge));
      if (!endpoints) return Found();
      const std::uint64_t node =
          endpoint->side == EdgeEndpointSide::From ? endpoints->source : endpoints->target;
      if (endpoint->rest == "$id") return Found(PropertyValue::i64(clamped_id(node)));
      const auto list = QUARN_TRY(element_properties(ElementRef::node(node)));
      return property_value(list, endpoint->rest);
    }
  }
  if (name == "$id") {
    if (!row.current_element) return Found();
    return Found(PropertyValue::i64(clamped_id(row.current_element->id)));
  }
  if (auto virtual_value = row.virtual_properties.get(name)) return virtual_value;
  const auto list = QUARN_TRY(row_properties(row));
  return property_value(list, name);
}

}  // namespace quarn::db::execution
