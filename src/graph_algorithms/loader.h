// Projection of a query response into a Graph.
//
// The response is a JSON object with the row lists `nodes` and `edges`
// (required) and `metadata` (optional, at most one row). Rows carry their
// element under reserved members:
//
//   node: __quarn_graph_node_id, __quarn_graph_external_id,
//         __quarn_graph_node_label
//   edge: __quarn_graph_edge_id, __quarn_graph_edge_source,
//         __quarn_graph_edge_target, __quarn_graph_edge_key,
//         __quarn_graph_edge_label, __quarn_graph_edge_weight
//
// Each reserved member is taken out of its row; the rest of the row becomes
// the element's attributes. Node and edge ids given as numbers stand for the
// number's JSON text. The whole response is read keeping the sign of an
// integer -0, so a -0 identity or weight stays -0.0.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "graph_algorithms/model.h"

namespace quarn::graph {

enum class IdentityEncoding : std::uint8_t { Scalar, Tagged };

struct GraphLoadSpec {
  GraphKind kind = GraphKind::Graph;
  IdentityEncoding node_identity = IdentityEncoding::Scalar;
  std::optional<IdentityEncoding> edge_key_identity;  // absent: keys are not projected
  std::optional<std::uint64_t> node_limit;
  std::optional<std::uint64_t> edge_limit;
};

struct [[nodiscard]] GraphLoadError {
  struct Model {
    GraphError error;
  };
  struct InvalidResponse {
    std::string message;
  };
  struct InvalidRow {
    std::string kind;  // "node", "edge" or "metadata"
    std::size_t row = 0;
    std::string message;
  };
  struct IncompleteSelection {
    std::string kind;  // "node" or "edge"
    std::uint64_t limit = 0;
  };
  struct DuplicateIdentity {
    ExternalId id;
  };
  struct MultipleGraphMetadataRows {
    std::size_t count = 0;
  };
  using Variant = std::variant<Model, InvalidResponse, InvalidRow, IncompleteSelection, DuplicateIdentity,
                               MultipleGraphMetadataRows>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  GraphLoadError(T&& value) : value(std::forward<T>(value)) {}
  GraphLoadError(GraphError error) : value(Model{std::move(error)}) {}

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  std::string to_string() const;

  Variant value;
};

std::expected<Graph, GraphLoadError> graph_from_response(GraphLoadSpec spec, std::string_view response);

// Row readers: each takes its member out of `row`.
using Row = json::Value::Object;
std::expected<std::string, GraphLoadError> take_identity(Row& row, std::string_view member, std::string_view kind,
                                                         std::size_t row_number);
std::expected<ExternalId, GraphLoadError> take_external_id(Row& row, std::string_view member,
                                                           std::string_view kind, std::size_t row_number,
                                                           IdentityEncoding encoding);
std::expected<std::optional<ExternalId>, GraphLoadError> take_optional_external_id(Row& row, std::string_view member,
                                                                                   std::string_view kind,
                                                                                   std::size_t row_number,
                                                                                   IdentityEncoding encoding);
std::expected<std::optional<std::string>, GraphLoadError> take_optional_string(Row& row, std::string_view member,
                                                                               std::string_view kind,
                                                                               std::size_t row_number);
std::expected<std::optional<double>, GraphLoadError> take_optional_weight(Row& row, std::string_view member,
                                                                          std::size_t row_number);

}  // namespace quarn::graph
