#include "planner/planning/native/context_usage.h"

#include <vector>

#include "base/try.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using Kind = AstNode::Kind;

}  // namespace

std::vector<const AstNode*> sub_traversals(const AstNode& step) {
  std::vector<const AstNode*> roots;
  if (const auto* repeat = std::get_if<AstNode::Repeat>(&step.form())) {
    roots.push_back(repeat->config.traversal.root.get());
  } else if (const auto* branches = std::get_if<AstNode::Union>(&step.form())) {
    for (const auto& t : branches->traversals) roots.push_back(t.root.get());
  } else if (const auto* coalesce = std::get_if<AstNode::Coalesce>(&step.form())) {
    for (const auto& t : coalesce->traversals) roots.push_back(t.root.get());
  } else if (const auto* choose = std::get_if<AstNode::Choose>(&step.form())) {
    roots.push_back(choose->then_traversal.root.get());
    if (choose->else_traversal) roots.push_back(choose->else_traversal->root.get());
  } else if (const auto* optional = std::get_if<AstNode::Optional>(&step.form())) {
    roots.push_back(optional->traversal.root.get());
  }
  return roots;
}

namespace {

// A step that starts a chain on its own: the sources, the index statements,
// shortest paths and the steps whose optional input is absent.
bool starts_chain(const AstNode& step) {
  switch (step.kind()) {
    case Kind::Nodes:
    case Kind::NodesWhere:
    case Kind::Edges:
    case Kind::EdgesWhere:
    case Kind::VectorSearchNodes:
    case Kind::TextSearchNodes:
    case Kind::VectorSearchEdges:
    case Kind::TextSearchEdges:
    case Kind::CreateIndex:
    case Kind::DropIndex:
    case Kind::GetIndexOperation:
    case Kind::RetryIndexOperation:
    case Kind::AbortIndexOperation:
    case Kind::ShortestPath:
      return true;
    case Kind::Inject:
    case Kind::AddN:
    case Kind::DropEdgeById:
      return step.input() == nullptr;
    default:
      return false;
  }
}

std::optional<AfterBindOp> after_bind_op(Kind kind) {
  switch (kind) {
    case Kind::Id:
      return AfterBindOp::Id;
    case Kind::Label:
      return AfterBindOp::Label;
    case Kind::EdgeProperties:
      return AfterBindOp::EdgeProperties;
    case Kind::Values:
      return AfterBindOp::Values;
    case Kind::ValueMap:
      return AfterBindOp::ValueMap;
    case Kind::Project:
      return AfterBindOp::Project;
    case Kind::OrderBy:
    case Kind::OrderByMultiple:
      return AfterBindOp::OrderBy;
    default:
      return std::nullopt;
  }
}

PlannerError after_bind(AfterBindOp op) { return PlannerError::UnsupportedAfterBind{op}; }

}  // namespace

StreamKind combine_kinds(StreamKind a, StreamKind b) { return a == b ? a : StreamKind::Unknown; }

std::expected<void, PlannerError> validate_ast_context(const AstNode& step, bool has_parent) {
  if (step.kind() == Kind::Context) {
    if (!has_parent) return std::unexpected(PlannerError(PlannerError::SubTraversalWithoutParentInput{}));
    return {};
  }
  if (starts_chain(step)) {
    if (has_parent) return std::unexpected(PlannerError(PlannerError::UnsupportedInSubTraversal{SubTraversalOp::Source}));
    return {};
  }
  if (step.kind() == Kind::ProjectBindings && has_parent) {
    return std::unexpected(PlannerError(PlannerError::UnsupportedInSubTraversal{SubTraversalOp::ProjectBindings}));
  }
  if (const AstNode* input = step.input()) QUARN_TRY(validate_ast_context(*input, has_parent));
  for (const AstNode* root : sub_traversals(step)) QUARN_TRY(validate_ast_context(*root, true));
  return {};
}

std::expected<BindState, PlannerError> validate_after_bind_with_context(const AstNode& step, bool parent_bound,
                                                                        StreamKind parent_kind) {
  switch (step.kind()) {
    case Kind::Context:
      return BindState{parent_bound, parent_kind};
    case Kind::Nodes:
    case Kind::NodesWhere:
    case Kind::VectorSearchNodes:
    case Kind::TextSearchNodes:
      return BindState{false, StreamKind::Nodes};
    case Kind::Edges:
    case Kind::EdgesWhere:
    case Kind::VectorSearchEdges:
    case Kind::TextSearchEdges:
      return BindState{false, StreamKind::Edges};
    default:
      break;
  }
  if (starts_chain(step)) return BindState{false, StreamKind::Unknown};
  // Every other step has an input, validated first.
  const BindState input = QUARN_TRY(validate_after_bind_with_context(*step.input(), parent_bound, parent_kind));
  switch (step.kind()) {
    case Kind::Out:
    case Kind::In:
    case Kind::Both:
    case Kind::OutN:
    case Kind::InN:
    case Kind::OtherN:
      return BindState{input.bound, StreamKind::Nodes};
    case Kind::OutE:
    case Kind::InE:
    case Kind::BothE:
      return BindState{input.bound, StreamKind::Edges};
    case Kind::Bind:
      return BindState{true, input.kind};
    case Kind::EdgeHas:
    case Kind::EdgeHasLabel:
      if (input.bound && input.kind != StreamKind::Edges) {
        return std::unexpected(
            after_bind(step.kind() == Kind::EdgeHas ? AfterBindOp::EdgeHas : AfterBindOp::EdgeHasLabel));
      }
      return input;
    case Kind::Repeat: {
      if (input.bound) return std::unexpected(after_bind(AfterBindOp::Repeat));
      const auto& repeat = std::get<AstNode::Repeat>(step.form());
      return validate_after_bind_with_context(*repeat.config.traversal.root, false, input.kind);
    }
    case Kind::Choose: {
      if (input.bound) return std::unexpected(after_bind(AfterBindOp::Choose));
      const auto& choose = std::get<AstNode::Choose>(step.form());
      const BindState then_state =
          QUARN_TRY(validate_after_bind_with_context(*choose.then_traversal.root, false, input.kind));
      if (!choose.else_traversal) return BindState{then_state.bound, combine_kinds(then_state.kind, input.kind)};
      const BindState else_state =
          QUARN_TRY(validate_after_bind_with_context(*choose.else_traversal->root, false, input.kind));
      return BindState{then_state.bound || else_state.bound, combine_kinds(then_state.kind, else_state.kind)};
    }
    case Kind::Union:
    case Kind::Coalesce:
    case Kind::Optional: {
      BindState result = input;
      for (const AstNode* root : sub_traversals(step)) {
        const BindState branch = QUARN_TRY(validate_after_bind_with_context(*root, input.bound, input.kind));
        result.bound = result.bound || branch.bound;
        result.kind = combine_kinds(result.kind, branch.kind);
      }
      return result;
    }
    default:
      break;
  }
  if (const std::optional<AfterBindOp> op = after_bind_op(step.kind())) {
    if (input.bound) return std::unexpected(after_bind(*op));
    return BindState{false, input.kind};
  }
  return input;
}

}  // namespace quarn::planner::native
