// Access streams of the query model: one source step that reads nodes or
// edges (`nodes`, `edges`, `nodes_where`, `edges_where` and the four text
// and vector searches) followed only by
// wrapper steps that filter, deduplicate, window, order or name the
// stream. Such a chain becomes a NativeAccessStream, converted from the
// source outwards; any other step in the chain (an expansion, a terminal,
// a mutation, `context`) makes the whole chain no access stream.
//
// The wrapper steps are also the non-expanding pipeline steps, so the
// description of a wrapper (`NativeAccessStreamOp`) and its plain
// conversion into one stream operation are shared with the pipeline
// conversion.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast_node.h"
#include "planner/error/planner_error.h"
#include "planner/ir/access.h"
#include "planner/planning/context.h"
#include "planner/planning/native/accumulator.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native {

// The access plan of a node or edge reference: all -> all_scan, no ids ->
// empty, ids -> point_ids (no id twice), var -> from_var, param ->
// from_param.
std::expected<NodeAccessPlan, PlannerError> node_access_plan(const ast::NodeRef& reference);
std::expected<EdgeAccessPlan, PlannerError> edge_access_plan(const ast::EdgeRef& reference);

// What the predicate of `nodes_where` or `edges_where` reads.
struct SourcePredicatePlan {
  struct Empty {};  // never holds
  struct All {};    // always holds
  struct LabelScope {
    NonEmptyString label;                    // every accepted element has it
    std::optional<ast::Predicate> residual;  // what those elements must still satisfy
  };
  struct Filter {
    ast::Predicate predicate;  // no single label is fixed
  };
  std::variant<Empty, All, LabelScope, Filter> form;

  // Prunes the predicate; what is kept is validated, except the members a
  // label scan already implies.
  static std::expected<SourcePredicatePlan, PlannerError> create(const ast::Predicate& predicate);
};

std::expected<NativeAccessStream, PlannerError> node_predicate_stream(const ast::Predicate& predicate);
std::expected<NativeAccessStream, PlannerError> edge_predicate_stream(const ast::Predicate& predicate);

// A source step, borrowed.
using NativeSourceAst =
    std::variant<const ast::AstNode::Nodes*, const ast::AstNode::Edges*, const ast::AstNode::NodesWhere*,
                 const ast::AstNode::EdgesWhere*, const ast::AstNode::TextSearchNodes*,
                 const ast::AstNode::VectorSearchNodes*, const ast::AstNode::TextSearchEdges*,
                 const ast::AstNode::VectorSearchEdges*>;

// The source a step is, or none.
std::optional<NativeSourceAst> source_from_ast(const ast::AstNode& step);
std::expected<NativeAccessStream, PlannerError> into_stream(const NativeSourceAst& source,
                                                            const PlannerContext& context);

// One wrapper step, its payload borrowed from the step (the predicates of
// `has`, `has_label`, ... are built from it).
struct NativeAccessStreamOp {
  struct Filter {
    ast::Predicate predicate;
  };
  struct Distinct {};
  struct Limit {
    const ast::StreamBound* count;
  };
  struct Skip {
    const ast::StreamBound* count;
  };
  struct Range {
    const ast::StreamBound* start;
    const ast::StreamBound* end;
  };
  struct OrderBy {
    const std::string* property;
    ast::Order order;
  };
  struct OrderByMultiple {
    const std::vector<ast::OrderKey>* keys;
  };
  struct Variable {
    PureStreamVariableOp::Kind kind;
    const std::string* name;
  };
  struct VariableWrite {
    StreamVariableWriteOp::Kind kind;
    const std::string* name;
  };
  std::variant<Filter, Distinct, Limit, Skip, Range, OrderBy, OrderByMultiple, Variable, VariableWrite> form;
};

// Whether the step is a wrapper (cheap: builds nothing).
bool is_wrapper(const ast::AstNode& step);
// The wrapper a step is, with its input step, or none.
std::optional<std::pair<NativeAccessStreamOp, const ast::AstNode*>> wrapper_from_ast(const ast::AstNode& step);

// The wrapper as one stream operation of its own: limit, skip and range
// keep their bounds (never a window); names, order keys and filters are
// checked.
std::expected<StreamPipelineOp, PlannerError> plain_stream_op(const NativeAccessStreamOp& op);

// Adds the wrapper to the stream; literal windows compose.
std::expected<void, PlannerError> append_to(const NativeAccessStreamOp& op, NativeAccessStream& stream);

// The access stream a chain is, or none.
Converted<NativeAccessStream> native_access_stream_from_ast(const PlannerContext& context,
                                                            const ast::AstNode& step);

}  // namespace quarn::planner::native
