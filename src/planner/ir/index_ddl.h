// Payload of the index statements: create and drop an index, and look up,
// retry or abort an index operation by its id.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ast/enums.h"
#include "planner/catalog/catalog.h"
#include "planner/error/planner_error.h"
#include "planner/ir/contracts.h"

namespace quarn::planner {

enum class IndexDdlMode : std::uint8_t { ErrorIfExists, IfNotExists };
void write_canonical(CanonicalSink& sink, IndexDdlMode mode);  // "error_if_exists", "if_not_exists"

// The distance of a vector index: the request's metric, written by its JSON
// name ("cosine", "euclidean", "manhattan").
using VectorIndexMetric = ast::VectorDistanceMetric;

// The number of components of an index's vectors; never zero.
class VectorIndexDimension {
 public:
  static std::optional<VectorIndexDimension> create(std::uint64_t value);

  std::uint64_t value() const { return value_; }
  friend bool operator==(const VectorIndexDimension&, const VectorIndexDimension&) = default;

 private:
  explicit VectorIndexDimension(std::uint64_t value) : value_(value) {}

  std::uint64_t value_;
};
void write_canonical(CanonicalSink& sink, VectorIndexDimension dimension);

// The id of an index operation: a canonical lowercase non-nil UUID.
class IndexOperationId {
 public:
  // Exactly 36 bytes: hyphens at 8, 13, 18 and 23, lowercase hex digits
  // elsewhere, not all zero. Anything else is refused with the planner's
  // "invalid index operation ID" error naming the text.
  static std::expected<IndexOperationId, PlannerError> create(std::string_view text);

  const std::string& text() const { return text_; }
  friend bool operator==(const IndexOperationId&, const IndexOperationId&) = default;

 private:
  explicit IndexOperationId(std::string text) : text_(std::move(text)) {}

  std::string text_;
};
void write_canonical(CanonicalSink& sink, const IndexOperationId& id);

// Index spec kinds that hold only their key; the tag keeps node and edge
// kinds apart.
template <class Key, int Tag>
struct KeyedIndexSpec {
  Key key;
  friend bool operator==(const KeyedIndexSpec&, const KeyedIndexSpec&) = default;
};

struct NodeEqualityIndexSpec {
  catalog::ScopedPropertyKey key;
  catalog::IndexUniqueness uniqueness;
  friend bool operator==(const NodeEqualityIndexSpec&, const NodeEqualityIndexSpec&) = default;
};

template <int Tag>
struct VectorIndexSpec {
  catalog::ScopedPropertyKey key;
  VectorIndexDimension dimension;
  VectorIndexMetric metric;
  catalog::SearchIndexScope scope;
  friend bool operator==(const VectorIndexSpec&, const VectorIndexSpec&) = default;
};

template <int Tag>
struct TextIndexSpec {
  catalog::ScopedPropertyKey key;
  catalog::SearchIndexScope scope;
  friend bool operator==(const TextIndexSpec&, const TextIndexSpec&) = default;
};

// What a new index needs. Only a node equality index has a uniqueness.
struct IndexDdlCreateSpec {
  using NodeEquality = NodeEqualityIndexSpec;
  using NodeRange = KeyedIndexSpec<catalog::ScopedPropertyDirectionKey, 1>;
  using EdgeEquality = KeyedIndexSpec<catalog::ScopedPropertyKey, 2>;
  using EdgeRange = KeyedIndexSpec<catalog::ScopedPropertyDirectionKey, 3>;
  using NodeVector = VectorIndexSpec<4>;
  using NodeText = TextIndexSpec<5>;
  using EdgeVector = VectorIndexSpec<6>;
  using EdgeText = TextIndexSpec<7>;
  using Form = std::variant<NodeEquality, NodeRange, EdgeEquality, EdgeRange, NodeVector, NodeText, EdgeVector, EdgeText>;

  Form form;
  friend bool operator==(const IndexDdlCreateSpec&, const IndexDdlCreateSpec&) = default;
};
// {"<kind>":{"key":..,...}} with the kind's members in order.
void write_canonical(CanonicalSink& sink, const IndexDdlCreateSpec& spec);

// The index to drop: the same kinds, holding only the key (and the
// uniqueness of a node equality index).
struct IndexDdlDropSpec {
  using NodeEquality = NodeEqualityIndexSpec;
  using NodeRange = IndexDdlCreateSpec::NodeRange;
  using EdgeEquality = IndexDdlCreateSpec::EdgeEquality;
  using EdgeRange = IndexDdlCreateSpec::EdgeRange;
  using NodeVector = KeyedIndexSpec<catalog::ScopedPropertyKey, 4>;
  using NodeText = KeyedIndexSpec<catalog::ScopedPropertyKey, 5>;
  using EdgeVector = KeyedIndexSpec<catalog::ScopedPropertyKey, 6>;
  using EdgeText = KeyedIndexSpec<catalog::ScopedPropertyKey, 7>;
  using Form = std::variant<NodeEquality, NodeRange, EdgeEquality, EdgeRange, NodeVector, NodeText, EdgeVector, EdgeText>;

  Form form;
  friend bool operator==(const IndexDdlDropSpec&, const IndexDdlDropSpec&) = default;
};
void write_canonical(CanonicalSink& sink, const IndexDdlDropSpec& spec);

class IndexDdlPlan {
 public:
  struct Create {
    IndexDdlCreateSpec spec;
    IndexDdlMode mode;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Drop {
    IndexDdlDropSpec spec;
    friend bool operator==(const Drop&, const Drop&) = default;
  };
  // The three operation statements share one layout; the tag keeps them
  // apart (0 get, 1 retry, 2 abort).
  template <int Tag>
  struct Operation {
    IndexOperationId operation_id;
    friend bool operator==(const Operation&, const Operation&) = default;
  };
  using GetOperation = Operation<0>;
  using RetryOperation = Operation<1>;
  using AbortOperation = Operation<2>;
  using Form = std::variant<Create, Drop, GetOperation, RetryOperation, AbortOperation>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  IndexDdlPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const IndexDdlPlan&, const IndexDdlPlan&) = default;

 private:
  Form form_;
};
// {"create":{"spec":..,"mode":..}}, {"drop":{"spec":..}},
// {"get_operation":{"operation_id":S}}, {"retry_operation":..}, {"abort_operation":..}
void write_canonical(CanonicalSink& sink, const IndexDdlPlan& plan);

}  // namespace quarn::planner
