// The optimizer's logical model: `LogicalExpr` (22 kinds) holds every batch
// root and every rewrite; root streams are the nested form of its
// stream-shaped kinds, the input of root pipelines and terminals.
//
// Every type is a plain value that owns its whole tree: copies are deep,
// equality is structural (text byte by byte, lists in order, boxed children
// by content) and `write_canonical` writes the one canonical compact JSON
// form. Copies, comparisons and writers recurse once per tree level; trees
// come from requests within the reader's nesting budget.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ast/box.h"
#include "ast/expr.h"
#include "planner/digest/canonical.h"
#include "planner/ir/contracts.h"
#include "planner/ir/control_flow.h"
#include "planner/ir/expr.h"
#include "planner/ir/index_ddl.h"
#include "planner/ir/mutation.h"
#include "planner/ir/projection.h"
#include "planner/ir/stream.h"
#include "planner/logical/access_stream.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

enum class BarrierKind : std::uint8_t { Mutation, IndexDdl, StateWrite, TraversalControl };
std::string_view kind_name(BarrierKind kind);  // "mutation", ..., "traversal_control"
void write_canonical(CanonicalSink& sink, BarrierKind kind);

enum class PureLogicalOpKind : std::uint8_t {
  NoOp,
  Empty,
  Source,
  Filter,
  Limit,
  Order,
  Skip,
  Range,
  Distinct,
  Expand,
  Project,
  Aggregate,
  Variable,
  Reserved,
};
inline constexpr std::size_t kPureLogicalOpKindCount = 14;
std::string_view kind_name(PureLogicalOpKind kind);  // "no_op", ..., "reserved"

// A stream operation described without its input stream.
class PureLogicalOp {
 public:
  // The operations without payload, by kind.
  template <PureLogicalOpKind K>
  struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
  };
  using NoOp = Unit<PureLogicalOpKind::NoOp>;
  using Empty = Unit<PureLogicalOpKind::Empty>;
  using Distinct = Unit<PureLogicalOpKind::Distinct>;
  using Project = Unit<PureLogicalOpKind::Project>;
  using Aggregate = Unit<PureLogicalOpKind::Aggregate>;
  using Variable = Unit<PureLogicalOpKind::Variable>;
  using Reserved = Unit<PureLogicalOpKind::Reserved>;
  struct Source {
    ElementKind element;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Filter {
    ast::Predicate predicate;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  struct Limit {
    StreamBoundPlan count;
    friend bool operator==(const Limit&, const Limit&) = default;
  };
  struct Order {
    RequiredOrdering ordering;
    friend bool operator==(const Order&, const Order&) = default;
  };
  struct Skip {
    StreamBoundPlan count;
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  struct Range {
    StreamRangePlan range;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Expand {
    ElementKind element;
    friend bool operator==(const Expand&, const Expand&) = default;
  };
  // In declaration order; the index of a variant is its kind.
  using Form = std::variant<NoOp, Empty, Source, Filter, Limit, Order, Skip, Range, Distinct, Expand, Project,
                            Aggregate, Variable, Reserved>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  PureLogicalOp(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&form_);
  }
  PureLogicalOpKind kind() const { return static_cast<PureLogicalOpKind>(form_.index()); }
  friend bool operator==(const PureLogicalOp&, const PureLogicalOp&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const PureLogicalOp& op);

// The operation a filter is moved in front of: "distinct" or
// {"order":{"ordering":...}}.
struct FilterPushdownOp {
  struct Distinct {
    friend bool operator==(const Distinct&, const Distinct&) = default;
  };
  struct Order {
    RequiredOrdering ordering;
    friend bool operator==(const Order&, const Order&) = default;
  };
  std::variant<Distinct, Order> form;
  friend bool operator==(const FilterPushdownOp&, const FilterPushdownOp&) = default;
};
void write_canonical(CanonicalSink& sink, const FilterPushdownOp& op);

struct FilterPushdown {
  FilterPushdownOp op;
  ast::Predicate predicate;

  // [filter, distinct] or [filter, order]: the filter runs first.
  AtLeast<PureLogicalOp, 1> into_pipeline_ops() &&;
  friend bool operator==(const FilterPushdown&, const FilterPushdown&) = default;
};
void write_canonical(CanonicalSink& sink, const FilterPushdown& pushdown);

class LogicalExpr;
class RootStream;

namespace detail {
template <class T, class Variant>
struct is_alternative_of : std::false_type {};
template <class T, class... Ts>
struct is_alternative_of<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
}  // namespace detail

// Exactly one alternative of the variant, so that the recursive types never
// ask whether they can be built from themselves.
template <class F, class Variant>
concept AlternativeOf = detail::is_alternative_of<std::remove_cvref_t<F>, Variant>::value;

struct VariableSource {
  std::string variable;
  friend bool operator==(const VariableSource&, const VariableSource&) = default;
};
void write_canonical(CanonicalSink& sink, const VariableSource& source);

struct RootMutation {
  MutationPlan<LogicalExpr> plan;
  friend bool operator==(const RootMutation&, const RootMutation&) = default;
};
void write_canonical(CanonicalSink& sink, const RootMutation& mutation);

// An input expression followed by a branch step.
struct RootBranch {
  ast::Box<LogicalExpr> input;
  BranchPlan<LogicalExpr> plan;

  // Boxes the input and pairs it with the plan; checks nothing.
  static RootBranch make(LogicalExpr input, BranchPlan<LogicalExpr> plan);
  friend bool operator==(const RootBranch&, const RootBranch&) = default;
};
void write_canonical(CanonicalSink& sink, const RootBranch& branch);

// An input expression followed by a repeat step; built field by field.
struct RootRepeat {
  ast::Box<LogicalExpr> input;
  RepeatPlan<LogicalExpr> plan;
  friend bool operator==(const RootRepeat&, const RootRepeat&) = default;
};
void write_canonical(CanonicalSink& sink, const RootRepeat& repeat);

// A root stream followed by a canonical list of stream operations.
class RootPipeline {
 public:
  // The pipeline, or nothing when `ops` is not canonical (the test of
  // `AccessPipeline::try_new`). Never reorders or merges operations.
  static std::optional<RootPipeline> try_new(RootStream input, AtLeast<StreamPipelineOp, 1> ops);

  const RootStream& input() const { return *input_; }
  const AtLeast<StreamPipelineOp, 1>& ops() const { return ops_; }
  // The input and the ops, moved out (extending a pipeline copies neither).
  static std::pair<RootStream, AtLeast<StreamPipelineOp, 1>> into_parts(RootPipeline pipeline);
  friend bool operator==(const RootPipeline&, const RootPipeline&) = default;

 private:
  RootPipeline(ast::Box<RootStream> input, AtLeast<StreamPipelineOp, 1> ops);

  ast::Box<RootStream> input_;
  AtLeast<StreamPipelineOp, 1> ops_;
};
void write_canonical(CanonicalSink& sink, const RootPipeline& pipeline);

// The four terminals: a root stream ended by one operation.
struct StreamReserved {
  ast::Box<RootStream> input;
  ReservedOp op;
  friend bool operator==(const StreamReserved&, const StreamReserved&) = default;
};
struct StreamProject {
  ast::Box<RootStream> input;
  ProjectionPlan projection;
  friend bool operator==(const StreamProject&, const StreamProject&) = default;
};
struct StreamAggregate {
  ast::Box<RootStream> input;
  AggregatePlan aggregate;
  friend bool operator==(const StreamAggregate&, const StreamAggregate&) = default;
};
struct StreamVariableWrite {
  ast::Box<RootStream> input;
  StreamVariableWriteOp op;
  friend bool operator==(const StreamVariableWrite&, const StreamVariableWrite&) = default;
};
void write_canonical(CanonicalSink& sink, const StreamReserved& terminal);
void write_canonical(CanonicalSink& sink, const StreamProject& terminal);
void write_canonical(CanonicalSink& sink, const StreamAggregate& terminal);
void write_canonical(CanonicalSink& sink, const StreamVariableWrite& terminal);

// The stream-shaped input of root pipelines and terminals. Every payload but
// those of "access" and "variable_source" is boxed.
class RootStream {
 public:
  using Form = std::variant<AccessStream, VariableSource, ast::Box<RootMutation>, ast::Box<RootBranch>,
                            ast::Box<RootRepeat>, ast::Box<RootPipeline>, ast::Box<StreamReserved>,
                            ast::Box<StreamProject>, ast::Box<StreamAggregate>, ast::Box<StreamVariableWrite>>;

  template <AlternativeOf<Form> F>
  RootStream(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design
  RootStream(const RootStream&);
  RootStream(RootStream&&) noexcept;
  RootStream& operator=(const RootStream&);
  RootStream& operator=(RootStream&&) noexcept;
  ~RootStream();

  // The stream form of a stream-shaped expression, or nothing for the kinds
  // that have none (pure, pure_pipeline, filter_chain, filter_pushdown,
  // root_index_ddl, root_shortest_path, barrier).
  static std::optional<RootStream> from_expr(LogicalExpr expr);

  const Form& form() const { return form_; }
  // The payload, moved out.
  Form into_form() &&;
  friend bool operator==(const RootStream&, const RootStream&);

 private:
  friend class LogicalExpr;  // moves the payload out in from_root_stream

  Form form_;
};
// In external form: {"access":{"path":...}}, {"pipeline":...}, ...
void write_canonical(CanonicalSink& sink, const RootStream& stream);

enum class LogicalExprKind : std::uint8_t {
  Pure,
  VariableSource,
  PurePipeline,
  FilterChain,
  FilterPushdown,
  AccessPath,
  AccessFilter,
  AccessWindow,
  AccessOrder,
  AccessDistinct,
  AccessPipeline,
  RootPipeline,
  StreamReserved,
  StreamProject,
  StreamAggregate,
  StreamVariableWrite,
  RootMutation,
  RootIndexDdl,
  RootBranch,
  RootRepeat,
  RootShortestPath,
  Barrier,
};
inline constexpr std::size_t kLogicalExprKindCount = 22;
std::string_view kind_name(LogicalExprKind kind);  // "pure", ..., "barrier"

struct PurePipeline {
  std::vector<PureLogicalOp> ops;
  friend bool operator==(const PurePipeline&, const PurePipeline&) = default;
};
struct FilterChain {
  std::vector<PredicatePlan> predicates;
  friend bool operator==(const FilterChain&, const FilterChain&) = default;
};
struct RootIndexDdl {
  IndexDdlPlan plan;
  friend bool operator==(const RootIndexDdl&, const RootIndexDdl&) = default;
};
struct RootShortestPath {
  ShortestPathPlan plan;
  friend bool operator==(const RootShortestPath&, const RootShortestPath&) = default;
};
void write_canonical(CanonicalSink& sink, const PurePipeline& pipeline);
void write_canonical(CanonicalSink& sink, const FilterChain& chain);
void write_canonical(CanonicalSink& sink, const RootIndexDdl& ddl);
void write_canonical(CanonicalSink& sink, const RootShortestPath& path);

// The optimizer's logical operator.
class LogicalExpr {
 public:
  // In declaration order; the index of a variant is its kind.
  using Form = std::variant<PureLogicalOp, VariableSource, PurePipeline, FilterChain, FilterPushdown, AccessPath,
                            AccessFilter, AccessWindow, AccessOrder, AccessDistinct, AccessPipeline, RootPipeline,
                            StreamReserved, StreamProject, StreamAggregate, StreamVariableWrite, RootMutation,
                            RootIndexDdl, RootBranch, RootRepeat, RootShortestPath, BarrierKind>;

  template <AlternativeOf<Form> F>
  LogicalExpr(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design
  LogicalExpr(const LogicalExpr&);
  LogicalExpr(LogicalExpr&&) noexcept;
  LogicalExpr& operator=(const LogicalExpr&);
  LogicalExpr& operator=(LogicalExpr&&) noexcept;
  ~LogicalExpr();

  // The expression of the same payload; an access stream becomes the access
  // kind named by its variant.
  static LogicalExpr from_root_stream(RootStream stream);

  const Form& form() const { return form_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&form_);
  }
  LogicalExprKind kind() const { return static_cast<LogicalExprKind>(form_.index()); }
  // Deep copies of the inputs that become child groups in the memo, in
  // order: the root-stream child of a pipeline or terminal, a mutation's
  // input, a branch's input then its sub-plans, a repeat's input then body.
  std::vector<LogicalExpr> memo_children() const;
  friend bool operator==(const LogicalExpr&, const LogicalExpr&);

 private:
  friend class RootStream;  // moves the payload out in from_expr

  Form form_;
};
// {"<kind>":payload}; a barrier is {"barrier":"<kind>"}.
void write_canonical(CanonicalSink& sink, const LogicalExpr& expr);

// The expression a root stream's input becomes as a child group: none for
// access streams and variable sources, which stay inside their parent.
std::optional<LogicalExpr> root_stream_child(const RootStream& stream);

}  // namespace quarn::planner
