// Access streams: an access path (which nodes or edges are read, and how),
// possibly followed by one filter, window, order or distinct, or by a
// canonical pipeline of stream operations. Also the stream pipeline
// operations shared with root pipelines, and the candidate tests that tell
// the rule schedule whether a set, window or order rewrite can apply.
//
// Every type is a plain value: copies are deep, equality is structural (same
// variant, all fields equal in order) and `write_canonical` writes the one
// canonical compact JSON form.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ast/box.h"
#include "ast/expr.h"
#include "planner/digest/canonical.h"
#include "planner/ir/access.h"
#include "planner/ir/contracts.h"
#include "planner/ir/order.h"
#include "planner/ir/stream.h"

namespace quarn::planner {

// Where an access stream starts: a boxed node or edge access plan, which may
// be `scan_then_filter`.
class AccessPath {
 public:
  struct Node {
    ast::Box<NodeAccessPlan> source;
    friend bool operator==(const Node&, const Node&) = default;
  };
  struct Edge {
    ast::Box<EdgeAccessPlan> source;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  using Form = std::variant<Node, Edge>;

  static AccessPath node(NodeAccessPlan plan) { return AccessPath(Node{ast::Box<NodeAccessPlan>(std::move(plan))}); }
  static AccessPath edge(EdgeAccessPlan plan) { return AccessPath(Edge{ast::Box<EdgeAccessPlan>(std::move(plan))}); }

  const Form& form() const { return form_; }

  // Whether a set-canonicalization rewrite of the access's union or
  // intersection can apply: a member that is empty or a set of the same
  // kind, or two equal members.
  bool has_set_canonicalization_candidate() const;
  // A bound on the rows the access yields, whatever the data, or none.
  std::optional<std::uint64_t> hard_cardinality_upper_bound() const;

  friend bool operator==(const AccessPath&, const AccessPath&) = default;

 private:
  explicit AccessPath(Form form) : form_(std::move(form)) {}

  Form form_;
};

// {"node":{"source":...}} or {"edge":{"source":...}}
void write_canonical(CanonicalSink& sink, const AccessPath& path);

// Rows at positions start (inclusive) to end (exclusive); no end keeps every
// row from start on.
struct AccessWindowRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;

  bool is_identity() const { return start == 0 && !end; }
  friend bool operator==(const AccessWindowRange&, const AccessWindowRange&) = default;
};
void write_canonical(CanonicalSink& sink, const AccessWindowRange& range);

struct AccessFilter {
  AccessPath access;
  ast::Predicate predicate;
  friend bool operator==(const AccessFilter&, const AccessFilter&) = default;
};
void write_canonical(CanonicalSink& sink, const AccessFilter& filter);

struct AccessWindow {
  AccessPath access;
  AccessWindowRange window;
  friend bool operator==(const AccessWindow&, const AccessWindow&) = default;
};
void write_canonical(CanonicalSink& sink, const AccessWindow& window);

struct AccessOrder {
  AccessPath access;
  OrderKeys ordering;
  friend bool operator==(const AccessOrder&, const AccessOrder&) = default;
};
void write_canonical(CanonicalSink& sink, const AccessOrder& order);

struct AccessDistinct {
  AccessPath access;
  friend bool operator==(const AccessDistinct&, const AccessDistinct&) = default;
};
void write_canonical(CanonicalSink& sink, const AccessDistinct& distinct);

// Whether the access-window rewrite can apply: the window drops nothing or
// everything, the access is a point-id list, or a search whose result count
// the window's end can lower.
bool window_has_rewrite_candidate(const AccessWindow& window);
// Whether the ordering can be dropped: at most one row, or a range index
// already yields the one key's order.
bool order_has_order_elision_candidate(const AccessOrder& order);

// A variable operation of a pipeline, named after its query step and
// holding the step's variable name: {"select":"x"}.
struct PureStreamVariableOp {
  enum class Kind : std::uint8_t { Select, Bind, Inject, Within, Without };
  Kind kind;
  std::string variable;
  friend bool operator==(const PureStreamVariableOp&, const PureStreamVariableOp&) = default;
};
void write_canonical(CanonicalSink& sink, const PureStreamVariableOp& op);

// A write into a query variable: {"as":"x"} or {"store":"x"}.
struct StreamVariableWriteOp {
  enum class Kind : std::uint8_t { As, Store };
  Kind kind;
  std::string variable;
  friend bool operator==(const StreamVariableWriteOp&, const StreamVariableWriteOp&) = default;
};
void write_canonical(CanonicalSink& sink, const StreamVariableWriteOp& op);

enum class StreamPipelineOpKind : std::uint8_t {
  Filter,
  Window,
  Limit,
  Skip,
  Range,
  Order,
  Expand,
  Variable,
  VariableWrite,
  Distinct,
};
inline constexpr std::size_t kStreamPipelineOpKindCount = 10;
std::string_view kind_name(StreamPipelineOpKind kind);  // "filter", ..., "distinct"

// One stream operation of an access or root pipeline.
class StreamPipelineOp {
 public:
  struct Filter {
    ast::Predicate predicate;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  struct Window {
    AccessWindowRange window;
    friend bool operator==(const Window&, const Window&) = default;
  };
  struct Limit {
    StreamBoundPlan count;
    friend bool operator==(const Limit&, const Limit&) = default;
  };
  struct Skip {
    StreamBoundPlan count;
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  struct Range {
    StreamRangePlan range;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Order {
    OrderKeys ordering;
    friend bool operator==(const Order&, const Order&) = default;
  };
  struct Expand {
    ExpandPlan plan;
    friend bool operator==(const Expand&, const Expand&) = default;
  };
  struct Variable {
    PureStreamVariableOp op;
    friend bool operator==(const Variable&, const Variable&) = default;
  };
  struct VariableWrite {
    StreamVariableWriteOp op;
    friend bool operator==(const VariableWrite&, const VariableWrite&) = default;
  };
  struct Distinct {
    friend bool operator==(const Distinct&, const Distinct&) = default;
  };
  // In declaration order; the index of a variant is its kind.
  using Form = std::variant<Filter, Window, Limit, Skip, Range, Order, Expand, Variable, VariableWrite, Distinct>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  StreamPipelineOp(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&form_);
  }
  StreamPipelineOpKind kind() const { return static_cast<StreamPipelineOpKind>(form_.index()); }

  friend bool operator==(const StreamPipelineOp&, const StreamPipelineOp&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const StreamPipelineOp& op);

// True when no window keeps every row and no window directly follows
// another; the test both pipeline constructors apply.
bool is_canonical_pipeline(const AtLeast<StreamPipelineOp, 1>& ops);

// An access path followed by a canonical list of stream operations.
class AccessPipeline {
 public:
  // The pipeline, or nothing when `ops` is not canonical. Never reorders or
  // merges operations.
  static std::optional<AccessPipeline> try_new(AccessPath access, AtLeast<StreamPipelineOp, 1> ops);

  const AccessPath& access() const { return access_; }
  const AtLeast<StreamPipelineOp, 1>& ops() const { return ops_; }
  // The access and the ops, moved out.
  static std::pair<AccessPath, AtLeast<StreamPipelineOp, 1>> into_parts(AccessPipeline pipeline) {
    return {std::move(pipeline.access_), std::move(pipeline.ops_)};
  }

  friend bool operator==(const AccessPipeline&, const AccessPipeline&) = default;

 private:
  AccessPipeline(AccessPath access, AtLeast<StreamPipelineOp, 1> ops)
      : access_(std::move(access)), ops_(std::move(ops)) {}

  AccessPath access_;
  AtLeast<StreamPipelineOp, 1> ops_;
};
void write_canonical(CanonicalSink& sink, const AccessPipeline& pipeline);

// An access stream as the input of a root stream.
using AccessStream = std::variant<AccessPath, AccessFilter, AccessWindow, AccessOrder, AccessDistinct, AccessPipeline>;
// {"path":...}, {"filter":...}, ..., {"pipeline":...}
void write_access_stream(CanonicalSink& sink, const AccessStream& stream);

}  // namespace quarn::planner
