// Ids of `source` steps from request parameters and bound variables.
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "db/execution/access.h"

namespace quarn::db::execution {

namespace {

QuarnDbError not_an_id_shape(std::string_view name) {
  return QuarnDbError::query(fmt::format("parameter `{}` must be an integer id or array of integer ids", name));
}

// One element of an id list: I64 not below 0; the first bad element decides.
std::expected<std::uint64_t, QuarnDbError> list_element_id(std::optional<std::int64_t> element,
                                                           std::string_view name) {
  if (!element) return std::unexpected(QuarnDbError::query(fmt::format("parameter `{}` must contain integer ids", name)));
  if (*element < 0) {
    return std::unexpected(
        QuarnDbError::query(fmt::format("parameter `{}` contains negative id {}", name, *element)));
  }
  return static_cast<std::uint64_t>(*element);
}

template <class Element, class AsI64>
std::expected<IdList, QuarnDbError> list_ids(const std::vector<Element>& elements, std::string_view name,
                                             AsI64&& as_i64) {
  IdList ids;
  ids.reserve(elements.size());
  for (const Element& element : elements) {
    auto id = list_element_id(as_i64(element), name);
    if (!id) return std::unexpected(std::move(id).error());
    ids.push_back(*id);
  }
  return ids;
}

enum class StreamSide { Nodes, Edges };

// The ids of the rows on the side's element kind; an unbound name is
// `unbound`'s answer.
std::expected<IdList, QuarnDbError> stream_ids(const ExecutionContext& context, const planner::NonEmptyString& name,
                                               StreamSide side, bool unbound_is_error) {
  const auto found = context.variables.find(name);
  if (found == context.variables.end()) {
    if (unbound_is_error) return std::unexpected(missing_variable("variable", name));
    return IdList{};
  }
  const ExecutionValue& value = found->second;
  const std::vector<ExecutionRow>* rows = nullptr;
  if (value.kind() == ExecutionValue::Kind::Stream) rows = &value.as_stream();
  if (value.kind() == ExecutionValue::Kind::FoldedStream) rows = &value.as_folded_stream().rows;
  if (rows == nullptr) {
    std::string debug;
    append_debug(debug, value);
    return std::unexpected(QuarnDbError::query(fmt::format("variable `{}` is not {} stream: {}", name.view(),
                                                           side == StreamSide::Nodes ? "a node" : "an edge", debug)));
  }
  const ElementRef::Kind wanted = side == StreamSide::Nodes ? ElementRef::Kind::Node : ElementRef::Kind::Edge;
  IdList ids;
  for (const ExecutionRow& row : *rows) {
    if (row.current_element && row.current_element->kind == wanted) ids.push_back(row.current_element->id);
  }
  return ids;
}

}  // namespace

std::expected<IdList, QuarnDbError> ast_ids(const ast::PropertyValue& value, std::string_view name) {
  using Kind = ast::PropertyValue::Kind;
  switch (value.kind()) {
    case Kind::I64: {
      const std::int64_t id = value.get<Kind::I64>();
      if (id < 0) return std::unexpected(not_an_id_shape(name));
      return IdList{static_cast<std::uint64_t>(id)};
    }
    case Kind::I64Array:
      return list_ids(value.get<Kind::I64Array>(), name,
                      [](std::int64_t element) { return std::optional<std::int64_t>(element); });
    case Kind::Array:
      return list_ids(value.get<Kind::Array>(), name, [](const ast::PropertyValue& element) {
        const auto* id = element.get_if<Kind::I64>();
        return id ? std::optional<std::int64_t>(*id) : std::nullopt;
      });
    default:
      return std::unexpected(not_an_id_shape(name));
  }
}

std::expected<IdList, QuarnDbError> query_parameter_ids(const ast::QueryValue& value, std::string_view name) {
  if (const auto* id = std::get_if<std::int64_t>(&value.form())) {
    if (*id < 0) return std::unexpected(not_an_id_shape(name));
    return IdList{static_cast<std::uint64_t>(*id)};
  }
  if (const auto* elements = std::get_if<std::vector<ast::QueryValue>>(&value.form())) {
    return list_ids(*elements, name, [](const ast::QueryValue& element) {
      const auto* id = std::get_if<std::int64_t>(&element.form());
      return id ? std::optional<std::int64_t>(*id) : std::nullopt;
    });
  }
  return std::unexpected(not_an_id_shape(name));
}

std::expected<IdList, QuarnDbError> param_ids(const ExecutionContext& context, const planner::NonEmptyString& name) {
  // A name bound as a query-language value is never looked up among the
  // request parameters, even when its value is refused.
  if (const auto found = context.params.properties.find(name); found != context.params.properties.end()) {
    return ast_ids(found->second, name.view());
  }
  if (const auto found = context.params.values.find(name); found != context.params.values.end()) {
    return query_parameter_ids(found->second, name.view());
  }
  return std::unexpected(QuarnDbError::query(fmt::format("parameter `{}` is not bound", name.view())));
}

std::expected<IdList, QuarnDbError> variable_nodes(const ExecutionContext& context,
                                                   const planner::NonEmptyString& name) {
  return stream_ids(context, name, StreamSide::Nodes, true);
}

std::expected<IdList, QuarnDbError> access_variable_nodes(const ExecutionContext& context,
                                                          const planner::NonEmptyString& name) {
  return stream_ids(context, name, StreamSide::Nodes, false);
}

std::expected<IdList, QuarnDbError> access_variable_edges(const ExecutionContext& context,
                                                          const planner::NonEmptyString& name) {
  return stream_ids(context, name, StreamSide::Edges, false);
}

}  // namespace quarn::db::execution
