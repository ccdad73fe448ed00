#include "graph_algorithms/loader.h"

#include <cmath>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/try.h"
#include "json/read.h"

namespace quarn::graph {
namespace {

constexpr std::string_view kReservedPrefix = "__quarn_graph_";

struct Response {
  std::vector<Row> nodes;
  std::vector<Row> edges;
  std::vector<Row> metadata;
};

constexpr json::Member kResponseMembers[] = {{"nodes", json::Presence::Required},
                                             {"edges", json::Presence::Required},
                                             {"metadata", json::Presence::Optional}};
constexpr json::RecordShape kResponseShape{"struct GraphResponse", kResponseMembers};

json::Result<Response> read_response(json::Reader& reader) {
  // The object form only: a response is never written as an array.
  if (reader.peek() != '{') return std::unexpected(reader.unexpected(kResponseShape.type_text));
  Response response;
  auto r = json::read_fields(reader, kResponseShape, response.nodes, response.edges, response.metadata);
  if (!r) return std::unexpected(std::move(r).error());
  return response;
}

std::string describe(const json::Error& error) {
  if (!error.has_position()) return error.message();
  return fmt::format("{} at line {} column {}", error.message(), error.line(), error.column());
}

GraphLoadError row_error(std::string_view kind, std::size_t row, std::string message) {
  return GraphLoadError::InvalidRow{std::string(kind), row, std::move(message)};
}

std::optional<json::Value> take(Row& row, std::string_view member) {
  auto it = row.find(member);
  if (it == row.end()) return std::nullopt;
  std::optional<json::Value> value(std::move(it->second));
  row.erase(it);
  return value;
}

std::string number_text(const json::Number& n) {
  char buffer[json::kMaxFloatText];
  switch (n.kind) {
    case json::Number::Kind::Unsigned: return std::to_string(n.u);
    case json::Number::Kind::Signed: return std::to_string(n.i);
    case json::Number::Kind::Float: return std::string(buffer, json::format_f64(buffer, n.f));
  }
  return {};
}

std::expected<ExternalId, GraphError> read_identity(json::Value value, IdentityEncoding encoding) {
  return encoding == IdentityEncoding::Scalar ? ExternalId::from_scalar(std::move(value))
                                              : ExternalId::from_tagged_value(std::move(value));
}

}  // namespace

std::string GraphLoadError::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Model>) {
          return e.error.to_string();
        } else if constexpr (std::is_same_v<T, InvalidResponse>) {
          return "invalid graph query response: " + e.message;
        } else if constexpr (std::is_same_v<T, InvalidRow>) {
          return fmt::format("invalid {} row {}: {}", e.kind, e.row, e.message);
        } else if constexpr (std::is_same_v<T, IncompleteSelection>) {
          return fmt::format("graph selection exceeded the {} safety limit of {}", e.kind, e.limit);
        } else if constexpr (std::is_same_v<T, DuplicateIdentity>) {
          return "duplicate external node identity: " + e.id.to_string();
        } else {
          return fmt::format("graph metadata selection returned {} rows; expected at most one", e.count);
        }
      },
      value);
}

std::expected<std::string, GraphLoadError> take_identity(Row& row, std::string_view member, std::string_view kind,
                                                         std::size_t row_number) {
  std::optional<json::Value> value = take(row, member);
  if (!value) return std::unexpected(row_error(kind, row_number, fmt::format("missing {}", member)));
  if (const std::string* text = value->if_string(); text != nullptr && !text->empty()) return *text;
  if (const json::Number* n = value->if_number(); n != nullptr) return number_text(*n);
  return std::unexpected(row_error(kind, row_number, fmt::format("invalid {}", member)));
}

std::expected<ExternalId, GraphLoadError> take_external_id(Row& row, std::string_view member,
                                                           std::string_view kind, std::size_t row_number,
                                                           IdentityEncoding encoding) {
  std::optional<json::Value> value = take(row, member);
  if (!value) return std::unexpected(row_error(kind, row_number, fmt::format("missing {}", member)));
  auto id = read_identity(std::move(*value), encoding);
  if (!id) return std::unexpected(row_error(kind, row_number, fmt::format("invalid {}: {}", member, id.error().to_string())));
  return std::move(*id);
}

std::expected<std::optional<ExternalId>, GraphLoadError> take_optional_external_id(Row& row, std::string_view member,
                                                                                   std::string_view kind,
                                                                                   std::size_t row_number,
                                                                                   IdentityEncoding encoding) {
  std::optional<json::Value> value = take(row, member);
  if (!value) return std::optional<ExternalId>();
  auto id = read_identity(std::move(*value), encoding);
  if (!id) return std::unexpected(row_error(kind, row_number, fmt::format("invalid {}: {}", member, id.error().to_string())));
  return std::optional<ExternalId>(std::move(*id));
}

std::expected<std::optional<std::string>, GraphLoadError> take_optional_string(Row& row, std::string_view member,
                                                                               std::string_view kind,
                                                                               std::size_t row_number) {
  std::optional<json::Value> value = take(row, member);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (const std::string* text = value->if_string(); text != nullptr) return std::optional<std::string>(*text);
  return std::unexpected(row_error(kind, row_number, fmt::format("invalid {}", member)));
}

std::expected<std::optional<double>, GraphLoadError> take_optional_weight(Row& row, std::string_view member,
                                                                          std::size_t row_number) {
  std::optional<json::Value> value = take(row, member);
  if (!value || value->is_null()) return std::optional<double>();
  if (const json::Number* n = value->if_number(); n != nullptr) {
    const double weight = n->to_f64();
    if (std::isfinite(weight) && weight >= 0) return std::optional<double>(weight);
  }
  return std::unexpected(row_error("edge", row_number, fmt::format("invalid {}", member)));
}

std::expected<Graph, GraphLoadError> graph_from_response(GraphLoadSpec spec, std::string_view response) {
  auto read = json::read_document(response, json::ReaderOptions{.keep_integer_negative_zero = true}, read_response);
  if (!read) return std::unexpected(GraphLoadError::InvalidResponse{describe(read.error())});
  Response& body = *read;

  if (spec.node_limit && body.nodes.size() > *spec.node_limit) {
    return std::unexpected(GraphLoadError::IncompleteSelection{"node", *spec.node_limit});
  }
  if (spec.edge_limit && body.edges.size() > *spec.edge_limit) {
    return std::unexpected(GraphLoadError::IncompleteSelection{"edge", *spec.edge_limit});
  }
  if (body.metadata.size() > 1) return std::unexpected(GraphLoadError::MultipleGraphMetadataRows{body.metadata.size()});
  Attributes graph_attributes;
  if (!body.metadata.empty()) {
    for (const auto& [name, value] : body.metadata.front()) {
      if (name.starts_with(kReservedPrefix)) {
        return std::unexpected(row_error("metadata", 0, fmt::format("reserved projection alias {}", name)));
      }
    }
    graph_attributes = std::move(body.metadata.front());
  }

  std::vector<Node> nodes;
  nodes.reserve(body.nodes.size());
  std::unordered_map<std::string, std::size_t> by_internal_id;  // internal id -> position in `nodes`
  by_internal_id.reserve(body.nodes.size());
  auto identity_less = [&](std::size_t a, std::size_t b) { return nodes[a].id < nodes[b].id; };
  std::set<std::size_t, decltype(identity_less)> seen(identity_less);
  for (std::size_t i = 0; i < body.nodes.size(); ++i) {
    Row& row = body.nodes[i];
    std::string internal = QUARN_TRY(take_identity(row, "__quarn_graph_node_id", "node", i));
    ExternalId id = QUARN_TRY(take_external_id(row, "__quarn_graph_external_id", "node", i, spec.node_identity));
    if (by_internal_id.contains(internal)) {
      return std::unexpected(row_error("node", i, fmt::format("duplicate internal ID {}", internal)));
    }
    nodes.push_back(Node{std::move(id), std::nullopt, {}});
    if (!seen.insert(nodes.size() - 1).second) {
      return std::unexpected(GraphLoadError::DuplicateIdentity{std::move(nodes.back().id)});
    }
    by_internal_id.emplace(std::move(internal), nodes.size() - 1);
    nodes.back().label = QUARN_TRY(take_optional_string(row, "__quarn_graph_node_label", "node", i));
    nodes.back().attributes = std::move(row);
  }

  std::vector<Edge> edges;
  edges.reserve(body.edges.size());
  for (std::size_t i = 0; i < body.edges.size(); ++i) {
    Row& row = body.edges[i];
    Edge edge;
    edge.id.stored_id = QUARN_TRY(take_identity(row, "__quarn_graph_edge_id", "edge", i));
    const std::string source = QUARN_TRY(take_identity(row, "__quarn_graph_edge_source", "edge", i));
    const std::string target = QUARN_TRY(take_identity(row, "__quarn_graph_edge_target", "edge", i));
    auto s = by_internal_id.find(source);
    if (s == by_internal_id.end()) {
      return std::unexpected(row_error("edge", i, fmt::format("source {} is outside the node selection", source)));
    }
    auto t = by_internal_id.find(target);
    if (t == by_internal_id.end()) {
      return std::unexpected(row_error("edge", i, fmt::format("target {} is outside the node selection", target)));
    }
    edge.source = nodes[s->second].id;
    edge.target = nodes[t->second].id;
    if (spec.edge_key_identity) {
      edge.edge_key = QUARN_TRY(take_optional_external_id(row, "__quarn_graph_edge_key", "edge", i,
                                                          *spec.edge_key_identity));
    } else {
      if (auto key = row.find("__quarn_graph_edge_key"); key != row.end()) row.erase(key);
    }
    edge.label = QUARN_TRY(take_optional_string(row, "__quarn_graph_edge_label", "edge", i));
    edge.weight = QUARN_TRY(take_optional_weight(row, "__quarn_graph_edge_weight", i));
    edge.attributes = std::move(row);
    edges.push_back(std::move(edge));
  }

  auto graph = Graph::with_attributes(spec.kind, std::move(graph_attributes), std::move(nodes), std::move(edges));
  if (!graph) return std::unexpected(GraphLoadError::Model{std::move(graph).error()});
  return std::move(*graph);
}

}  // namespace quarn::graph
