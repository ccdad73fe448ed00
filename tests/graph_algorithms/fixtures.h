// Small builders shared by the graph tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_algorithms/model.h"

namespace quarn::graph::testing {

inline ExternalId S(std::string text) { return ExternalId::string(std::move(text)); }
inline ExternalId I(std::string text) { return *ExternalId::integer(std::move(text)); }

inline Node node(ExternalId id, std::optional<std::string> label = std::nullopt) {
  return Node{std::move(id), std::move(label), {}};
}

inline Edge edge(std::string stored_id, ExternalId source, ExternalId target, std::uint64_t generation = 0) {
  Edge e;
  e.id = EdgeId{std::move(stored_id), generation};
  e.source = std::move(source);
  e.target = std::move(target);
  return e;
}

// String-named nodes and edges "id:src:tgt".
inline std::vector<Node> named_nodes(std::initializer_list<const char*> names) {
  std::vector<Node> out;
  for (const char* n : names) out.push_back(node(S(n)));
  return out;
}

inline Graph build(GraphKind kind, std::vector<Node> nodes, std::vector<Edge> edges) {
  auto g = Graph::with_attributes(kind, {}, std::move(nodes), std::move(edges));
  if (!g) ADD_FAILURE() << g.error().to_string();
  return g ? std::move(*g) : Graph();
}

inline std::vector<std::string> edge_names(const std::vector<EdgeId>& ids) {
  std::vector<std::string> out;
  for (const EdgeId& id : ids) out.push_back(id.to_string());
  return out;
}

inline std::string error_text(const auto& result) {
  return result.has_value() ? std::string("ok") : result.error().to_string();
}

}  // namespace quarn::graph::testing
