// Vector and text searches over nodes or edges. The query, the tenant value
// and `k` are kept as written and evaluated when the step runs.
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// Members: label, property, tenant_value (optional), query_vector or
// query_text, k.
template <Kind K>
ReadResult<AstNode> read_search(json::Reader& reader) {
  std::string label;
  std::string property;
  std::optional<PropertyInput> tenant_value;
  std::optional<PropertyInput> query;
  std::optional<StreamBound> k;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t m, json::Reader& r) -> json::Result<void> {
    switch (m) {
      case 0:
        return json::read_into(r, label);
      case 1:
        return json::read_into(r, property);
      case 2:
        tenant_value = QUARN_TRY(json::read_optional(r, read_property_input));
        return {};
      case 3: {
        auto parsed = QUARN_TRY(read_property_input(r));
        query.emplace(std::move(parsed));
        return {};
      }
      default: {
        auto bound = QUARN_TRY(read_stream_bound(r));
        k.emplace(std::move(bound));
        return {};
      }
    }
  }));
  return AstNode::PayloadOf<K>{std::move(label), std::move(property), std::move(tenant_value),
                               std::move(*query), std::move(*k)};
}

}  // namespace

ReadResult<AstNode> read_vector_search_nodes_body(json::Reader& reader) {
  return read_search<Kind::VectorSearchNodes>(reader);
}
ReadResult<AstNode> read_text_search_nodes_body(json::Reader& reader) {
  return read_search<Kind::TextSearchNodes>(reader);
}
ReadResult<AstNode> read_vector_search_edges_body(json::Reader& reader) {
  return read_search<Kind::VectorSearchEdges>(reader);
}
ReadResult<AstNode> read_text_search_edges_body(json::Reader& reader) {
  return read_search<Kind::TextSearchEdges>(reader);
}

}  // namespace quarn::ast
