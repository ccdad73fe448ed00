// IndexSpec: the index that an index statement creates or drops.
//
// Eight kinds, in this order: equality and range indexes over nodes or edges
// (the secondary kinds), and vector and text indexes over nodes or edges (the
// search kinds). Every kind names the label of the elements it covers and the
// indexed property. Reading checks the JSON shape only (any label and
// property, the empty string included, are kept), with one exception: a
// vector index's `dimension` is never 0.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ast/enums.h"

namespace quarn::ast {

// The kinds, declared outside IndexSpec so that their default member
// initializers are usable where IndexSpec itself is defined.
namespace index_kinds {

struct NodeEquality {
  std::string label;
  std::string property;
  bool unique = false;  // one value of the property identifies at most one node
  bool operator==(const NodeEquality&) const = default;
};
struct NodeRange {
  std::string label;
  std::string property;
  RangeIndexDirection direction = RangeIndexDirection::Asc;
  bool operator==(const NodeRange&) const = default;
};
struct EdgeEquality {
  std::string label;
  std::string property;
  bool operator==(const EdgeEquality&) const = default;
};
struct EdgeRange {
  std::string label;
  std::string property;
  RangeIndexDirection direction = RangeIndexDirection::Asc;
  bool operator==(const EdgeRange&) const = default;
};
struct NodeVector {
  std::string label;
  std::string property;
  std::uint64_t dimension = 1;  // never 0
  VectorDistanceMetric metric = VectorDistanceMetric::Cosine;
  std::optional<std::string> tenant_property;  // none: no tenant partitions
  bool operator==(const NodeVector&) const = default;
};
struct NodeText {
  std::string label;
  std::string property;
  std::optional<std::string> tenant_property;
  bool operator==(const NodeText&) const = default;
};
struct EdgeVector {
  std::string label;
  std::string property;
  std::uint64_t dimension = 1;  // never 0
  VectorDistanceMetric metric = VectorDistanceMetric::Cosine;
  std::optional<std::string> tenant_property;
  bool operator==(const EdgeVector&) const = default;
};
struct EdgeText {
  std::string label;
  std::string property;
  std::optional<std::string> tenant_property;
  bool operator==(const EdgeText&) const = default;
};

}  // namespace index_kinds

struct IndexSpec {
  using NodeEquality = index_kinds::NodeEquality;
  using NodeRange = index_kinds::NodeRange;
  using EdgeEquality = index_kinds::EdgeEquality;
  using EdgeRange = index_kinds::EdgeRange;
  using NodeVector = index_kinds::NodeVector;
  using NodeText = index_kinds::NodeText;
  using EdgeVector = index_kinds::EdgeVector;
  using EdgeText = index_kinds::EdgeText;

  enum class Kind : std::uint8_t {
    NodeEquality,
    NodeRange,
    EdgeEquality,
    EdgeRange,
    NodeVector,
    NodeText,
    EdgeVector,
    EdgeText,
  };
  using Form = std::variant<NodeEquality, NodeRange, EdgeEquality, EdgeRange, NodeVector, NodeText,
                            EdgeVector, EdgeText>;

  Form form;

  Kind kind() const { return static_cast<Kind>(form.index()); }
  bool operator==(const IndexSpec&) const = default;
};

}  // namespace quarn::ast
