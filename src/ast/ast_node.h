// AstNode: one traversal step of the query language.
//
// A traversal is a chain of steps. A step that continues a stream owns its
// predecessor in `input`, so the last step of a traversal owns the whole
// chain and destroying it destroys the chain. Steps without `input` start a
// stream (`nodes`, the searches, ...) or stand alone (index statements,
// `shortest_path`); `context` stands for the input that an enclosing step
// hands to a nested traversal.
//
// There are 76 step kinds in a fixed order: the order of `Kind`, of the
// alternatives of `Form`, and of the step names in the reader's
// unknown-step message. Each kind has a payload struct named after it whose
// members are in their JSON declaration order (the order of a step's array
// form). An optional `input` (`inject`, `add_n`, `drop_edge_by_id`) is a
// null AstNodePtr when absent; every other `input` is never null.
//
// JSON forms, read by read_ast_node (read.h): the bare string "context", or
// an object with exactly one member, named after the step, whose value holds
// the step's members as an object or as an array in declaration order. An
// object-form step costs two levels of the reader's nesting budget (its
// object and its members' object or array), so a chain's length is bounded
// by the budget: read_ast_node fails with the nesting error, never by
// exhausting the stack.
//
// Equality is structural: two steps are equal when they are of the same kind
// with equal members, chains and nested traversals included.
//
// Thread-safety: thread-compatible; a step is built once and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ast/element_ref.h"
#include "ast/enums.h"
#include "ast/expr.h"
#include "ast/index_spec.h"
#include "ast/operand.h"
#include "ast/projection.h"
#include "ast/property_value.h"
#include "ast/step.h"
#include "ast/traversal.h"
#include "ast/variant_util.h"

namespace quarn::ast {

// One (name, value) pair of the property list of `add_n` and `add_e`; the
// list keeps the pairs in request order, repeated names included.
struct PropertyAssignment {
  std::string name;
  PropertyInput value;
  bool operator==(const PropertyAssignment&) const = default;
};

// One key of `order_by_multiple`: a property and a direction.
struct OrderKey {
  std::string property;
  Order order = Order::Asc;
  bool operator==(const OrderKey&) const = default;
};

class AstNode {
 public:
  enum class Kind : std::uint8_t {
    Context,
    Nodes,
    NodesWhere,
    Edges,
    EdgesWhere,
    VectorSearchNodes,
    TextSearchNodes,
    VectorSearchEdges,
    TextSearchEdges,
    Out,
    In,
    Both,
    OutE,
    InE,
    BothE,
    OutN,
    InN,
    OtherN,
    Has,
    HasLabel,
    HasKey,
    Where,
    Dedup,
    Within,
    Without,
    EdgeHas,
    EdgeHasLabel,
    Limit,
    Skip,
    Range,
    As,
    Store,
    Select,
    Bind,
    Inject,
    Count,
    Exists,
    Id,
    Label,
    Values,
    ValueMap,
    Project,
    ProjectBindings,
    EdgeProperties,
    CreateIndex,
    DropIndex,
    GetIndexOperation,
    RetryIndexOperation,
    AbortIndexOperation,
    AddN,
    AddE,
    SetProperty,
    RemoveProperty,
    Drop,
    DropEdge,
    DropEdgeLabeled,
    DropEdgeById,
    OrderBy,
    OrderByMultiple,
    Repeat,
    Union,
    Choose,
    Coalesce,
    Optional,
    Group,
    GroupCount,
    AggregateBy,
    Fold,
    Unfold,
    Path,
    SimplePath,
    WithSack,
    SackSet,
    SackAdd,
    SackGet,
    ShortestPath,
  };
  static constexpr std::size_t kKindCount = 76;

  // The payloads share a few layouts; the kind tag keeps each one a type of
  // its own, so the variant's alternatives are distinct.

  // A step whose only member is its input (`count`, `dedup`, `fold`, ...).
  template <Kind K>
  struct InputOnly {
    AstNodePtr input;
    bool operator==(const InputOnly&) const = default;
  };
  // Steps with their input and one text member.
  template <Kind K>
  struct InputLabel {
    AstNodePtr input;
    std::string label;
    bool operator==(const InputLabel&) const = default;
  };
  template <Kind K>
  struct InputProperty {
    AstNodePtr input;
    std::string property;
    bool operator==(const InputProperty&) const = default;
  };
  template <Kind K>
  struct InputVariable {
    AstNodePtr input;
    std::string variable;  // a request variable
    bool operator==(const InputVariable&) const = default;
  };
  template <Kind K>
  struct InputName {
    AstNodePtr input;
    std::string name;
    bool operator==(const InputName&) const = default;
  };

  // Stream sources.
  struct Context {
    bool operator==(const Context&) const = default;
  };
  struct Nodes {
    NodeRef reference;
    bool operator==(const Nodes&) const = default;
  };
  struct NodesWhere {
    Predicate predicate;
    bool operator==(const NodesWhere&) const = default;
  };
  struct Edges {
    EdgeRef reference;
    bool operator==(const Edges&) const = default;
  };
  struct EdgesWhere {
    Predicate predicate;
    bool operator==(const EdgesWhere&) const = default;
  };
  // Index searches over the index on `property` of the elements labelled
  // `label`, returning `k` results; kept as written, evaluated when run.
  template <Kind K>
  struct VectorSearch {
    std::string label;
    std::string property;
    std::optional<PropertyInput> tenant_value;
    PropertyInput query_vector;
    StreamBound k;
    bool operator==(const VectorSearch&) const = default;
  };
  template <Kind K>
  struct TextSearch {
    std::string label;
    std::string property;
    std::optional<PropertyInput> tenant_value;
    PropertyInput query_text;
    StreamBound k;
    bool operator==(const TextSearch&) const = default;
  };
  using VectorSearchNodes = VectorSearch<Kind::VectorSearchNodes>;
  using TextSearchNodes = TextSearch<Kind::TextSearchNodes>;
  using VectorSearchEdges = VectorSearch<Kind::VectorSearchEdges>;
  using TextSearchEdges = TextSearch<Kind::TextSearchEdges>;

  // Navigation along edges; no label follows edges of every label.
  template <Kind K>
  struct Navigate {
    AstNodePtr input;
    std::optional<std::string> label;
    bool operator==(const Navigate&) const = default;
  };
  using Out = Navigate<Kind::Out>;
  using In = Navigate<Kind::In>;
  using Both = Navigate<Kind::Both>;
  using OutE = Navigate<Kind::OutE>;
  using InE = Navigate<Kind::InE>;
  using BothE = Navigate<Kind::BothE>;
  using OutN = InputOnly<Kind::OutN>;
  using InN = InputOnly<Kind::InN>;
  using OtherN = InputOnly<Kind::OtherN>;

  // Filters.
  struct Has {
    AstNodePtr input;
    std::string property;
    PropertyValue value;
    bool operator==(const Has&) const = default;
  };
  using HasLabel = InputLabel<Kind::HasLabel>;
  using HasKey = InputProperty<Kind::HasKey>;
  struct Where {
    AstNodePtr input;
    Predicate predicate;
    bool operator==(const Where&) const = default;
  };
  using Dedup = InputOnly<Kind::Dedup>;
  using Within = InputVariable<Kind::Within>;
  using Without = InputVariable<Kind::Without>;
  struct EdgeHas {
    AstNodePtr input;
    std::string property;
    PropertyInput value;
    bool operator==(const EdgeHas&) const = default;
  };
  using EdgeHasLabel = InputLabel<Kind::EdgeHasLabel>;

  // Windows and names.
  template <Kind K>
  struct Window {
    AstNodePtr input;
    StreamBound count;
    bool operator==(const Window&) const = default;
  };
  using Limit = Window<Kind::Limit>;
  using Skip = Window<Kind::Skip>;
  struct Range {
    AstNodePtr input;
    StreamBound start;
    StreamBound end;
    bool operator==(const Range&) const = default;
  };
  using As = InputName<Kind::As>;
  using Store = InputName<Kind::Store>;
  using Select = InputName<Kind::Select>;
  using Bind = InputName<Kind::Bind>;
  struct Inject {
    AstNodePtr input;  // null: the step starts the traversal
    std::string variable;
    bool operator==(const Inject&) const = default;
  };

  // Projections.
  using Count = InputOnly<Kind::Count>;
  using Exists = InputOnly<Kind::Exists>;
  using Id = InputOnly<Kind::Id>;
  using Label = InputOnly<Kind::Label>;
  struct Values {
    AstNodePtr input;
    std::vector<std::string> properties;
    bool operator==(const Values&) const = default;
  };
  struct ValueMap {
    AstNodePtr input;
    std::optional<std::vector<std::string>> properties;  // none differs from an empty list
    bool operator==(const ValueMap&) const = default;
  };
  struct Project {
    AstNodePtr input;
    std::vector<Projection> projections;
    bool operator==(const Project&) const = default;
  };
  struct ProjectBindings {
    AstNodePtr input;
    std::vector<BindingProjection> projections;
    bool distinct = false;
    bool operator==(const ProjectBindings&) const = default;
  };
  using EdgeProperties = InputOnly<Kind::EdgeProperties>;

  // Index statements.
  struct CreateIndex {
    IndexSpec spec;
    bool if_not_exists = false;
    bool operator==(const CreateIndex&) const = default;
  };
  struct DropIndex {
    IndexSpec spec;
    bool operator==(const DropIndex&) const = default;
  };
  // An index operation named by its id, kept as written.
  template <Kind K>
  struct IndexOperation {
    std::string operation_id;
    bool operator==(const IndexOperation&) const = default;
  };
  using GetIndexOperation = IndexOperation<Kind::GetIndexOperation>;
  using RetryIndexOperation = IndexOperation<Kind::RetryIndexOperation>;
  using AbortIndexOperation = IndexOperation<Kind::AbortIndexOperation>;

  // Mutations.
  struct AddN {
    AstNodePtr input;  // null: one node is added without a stream before it
    std::string label;
    std::vector<PropertyAssignment> properties;
    bool operator==(const AddN&) const = default;
  };
  struct AddE {
    AstNodePtr input;
    std::string label;
    NodeRef to;
    std::vector<PropertyAssignment> properties;
    bool operator==(const AddE&) const = default;
  };
  struct SetProperty {
    AstNodePtr input;
    std::string name;
    PropertyInput value;
    bool operator==(const SetProperty&) const = default;
  };
  using RemoveProperty = InputName<Kind::RemoveProperty>;
  using Drop = InputOnly<Kind::Drop>;
  struct DropEdge {
    AstNodePtr input;
    NodeRef to;
    bool operator==(const DropEdge&) const = default;
  };
  struct DropEdgeLabeled {
    AstNodePtr input;
    NodeRef to;
    std::string label;
    bool operator==(const DropEdgeLabeled&) const = default;
  };
  struct DropEdgeById {
    AstNodePtr input;  // null: the edges are named without a stream before it
    EdgeRef edges;
    bool operator==(const DropEdgeById&) const = default;
  };

  // Ordering.
  struct OrderBy {
    AstNodePtr input;
    std::string property;
    Order order = Order::Asc;
    bool operator==(const OrderBy&) const = default;
  };
  struct OrderByMultiple {
    AstNodePtr input;
    std::vector<OrderKey> orderings;  // request order; may be empty
    bool operator==(const OrderByMultiple&) const = default;
  };

  // Branches and repetition.
  struct Repeat {
    AstNodePtr input;
    RepeatConfig config;
    bool operator==(const Repeat&) const = default;
  };
  template <Kind K>
  struct Branches {
    AstNodePtr input;
    std::vector<SubTraversal> traversals;  // request order; may be empty
    bool operator==(const Branches&) const = default;
  };
  using Union = Branches<Kind::Union>;
  struct Choose {
    AstNodePtr input;
    Predicate condition;
    SubTraversal then_traversal;
    std::optional<SubTraversal> else_traversal;
    bool operator==(const Choose&) const = default;
  };
  using Coalesce = Branches<Kind::Coalesce>;
  struct Optional {
    AstNodePtr input;
    SubTraversal traversal;
    bool operator==(const Optional&) const = default;
  };

  // Grouping and aggregation.
  using Group = InputProperty<Kind::Group>;
  using GroupCount = InputProperty<Kind::GroupCount>;
  struct AggregateBy {
    AstNodePtr input;
    AggregateFunction function = AggregateFunction::Count;
    std::string property;
    bool operator==(const AggregateBy&) const = default;
  };
  using Fold = InputOnly<Kind::Fold>;
  using Unfold = InputOnly<Kind::Unfold>;

  // Paths.
  using Path = InputOnly<Kind::Path>;
  using SimplePath = InputOnly<Kind::SimplePath>;
  struct ShortestPath {
    NodeRef source;
    NodeRef target;
    std::optional<std::string> label;
    ShortestPathDirection direction = ShortestPathDirection::Out;
    std::uint64_t max_depth = 0;
    bool operator==(const ShortestPath&) const = default;
  };

  // Sacks.
  struct WithSack {
    AstNodePtr input;
    PropertyValue initial;
    bool operator==(const WithSack&) const = default;
  };
  using SackSet = InputProperty<Kind::SackSet>;
  using SackAdd = InputProperty<Kind::SackAdd>;
  using SackGet = InputOnly<Kind::SackGet>;

  using Form =
      std::variant<Context, Nodes, NodesWhere, Edges, EdgesWhere, VectorSearchNodes,
                   TextSearchNodes, VectorSearchEdges, TextSearchEdges, Out, In, Both, OutE, InE,
                   BothE, OutN, InN, OtherN, Has, HasLabel, HasKey, Where, Dedup, Within, Without,
                   EdgeHas, EdgeHasLabel, Limit, Skip, Range, As, Store, Select, Bind, Inject,
                   Count, Exists, Id, Label, Values, ValueMap, Project, ProjectBindings,
                   EdgeProperties, CreateIndex, DropIndex, GetIndexOperation, RetryIndexOperation,
                   AbortIndexOperation, AddN, AddE, SetProperty, RemoveProperty, Drop, DropEdge,
                   DropEdgeLabeled, DropEdgeById, OrderBy, OrderByMultiple, Repeat, Union, Choose,
                   Coalesce, Optional, Group, GroupCount, AggregateBy, Fold, Unfold, Path,
                   SimplePath, WithSack, SackSet, SackAdd, SackGet, ShortestPath>;
  static_assert(std::variant_size_v<Form> == kKindCount);

  // The payload type of a kind, e.g. PayloadOf<Kind::Out> is Out.
  template <Kind K>
  using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Form>;

  // Any payload converts implicitly, e.g. `AstNode s = AstNode::Dedup{...};`.
  template <class F>
  requires is_alternative_v<std::remove_cvref_t<F>, Form> AstNode(F&& form)
      : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }
  Form& form() { return form_; }

  // The step's input: null for the steps without one and for an absent
  // optional input.
  const AstNode* input() const;

  friend bool operator==(const AstNode&, const AstNode&) = default;

 private:
  Form form_;
};

// A step in an allocation of its own, e.g. make_step(AstNode::Dedup{...}).
template <class F>
AstNodePtr make_step(F&& form) {
  return AstNodePtr(new AstNode(std::forward<F>(form)));
}

// The step's JSON name ("nodes", "out_e", ...) and its variant name
// ("Nodes", "OutE", ...).
std::string_view json_name(AstNode::Kind kind);
std::string_view variant_name(AstNode::Kind kind);

}  // namespace quarn::ast
