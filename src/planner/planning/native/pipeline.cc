#include "planner/planning/native/pipeline.h"

#include "base/try.h"
#include "planner/planning/native/access_source.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using Kind = AstNode::Kind;

std::expected<ExpandLabelPlan, PlannerError> expand_label(const std::optional<std::string>& label) {
  if (!label) return ExpandLabelPlan::any();
  NonEmptyString name = QUARN_TRY(required_name(*label, NameField::Label));
  return ExpandLabelPlan::label(std::move(name));
}

template <Kind K>
Converted<ExpandPlan> labelled(const AstNode& step, ExpandDirection direction, ExpandOutput output) {
  ExpandLabelPlan label = QUARN_TRY(expand_label(std::get<AstNode::Navigate<K>>(step.form()).label));
  return ExpandPlan{direction, output, std::move(label)};
}

// The expansion of a navigation step, or none.
Converted<ExpandPlan> expansion(const AstNode& step) {
  using D = ExpandDirection;
  using O = ExpandOutput;
  switch (step.kind()) {
    case Kind::Out:
      return labelled<Kind::Out>(step, D::Out, O::Nodes);
    case Kind::In:
      return labelled<Kind::In>(step, D::In, O::Nodes);
    case Kind::Both:
      return labelled<Kind::Both>(step, D::Both, O::Nodes);
    case Kind::OutE:
      return labelled<Kind::OutE>(step, D::Out, O::Edges);
    case Kind::InE:
      return labelled<Kind::InE>(step, D::In, O::Edges);
    case Kind::BothE:
      return labelled<Kind::BothE>(step, D::Both, O::Edges);
    case Kind::OutN:
      return ExpandPlan{D::Out, O::Nodes, ExpandLabelPlan::any()};
    case Kind::InN:
      return ExpandPlan{D::In, O::Nodes, ExpandLabelPlan::any()};
    case Kind::OtherN:
      return ExpandPlan{D::Both, O::Nodes, ExpandLabelPlan::any()};
    default:
      return std::nullopt;
  }
}

}  // namespace

Converted<std::pair<StreamPipelineOp, const AstNode*>> pipeline_op_from_ast(const AstNode& step) {
  using Result = std::pair<StreamPipelineOp, const AstNode*>;
  std::optional<ExpandPlan> expand = QUARN_TRY(expansion(step));
  if (expand) return Result{StreamPipelineOp::Expand{std::move(*expand)}, step.input()};
  auto wrapper = wrapper_from_ast(step);
  if (!wrapper) return std::nullopt;
  StreamPipelineOp op = QUARN_TRY(plain_stream_op(wrapper->first));
  return Result{std::move(op), wrapper->second};
}

AtLeast<StreamPipelineOp, 1> append_pipeline_op(std::vector<StreamPipelineOp> ops, StreamPipelineOp op) {
  ops.push_back(std::move(op));
  return *AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops));
}

std::expected<LogicalExpr, PlannerError> pipeline_expr(RootStream input, StreamPipelineOp op) {
  RootStream::Form form = std::move(input).into_form();
  if (auto* access = std::get_if<AccessStream>(&form)) {
    std::optional<AccessPath> path;
    std::vector<StreamPipelineOp> ops;
    std::visit(
        [&](auto& stream) {
          using T = std::remove_cvref_t<decltype(stream)>;
          if constexpr (std::is_same_v<T, AccessPath>) {
            path = std::move(stream);
          } else if constexpr (std::is_same_v<T, AccessFilter>) {
            path = std::move(stream.access);
            ops.push_back(StreamPipelineOp::Filter{std::move(stream.predicate)});
          } else if constexpr (std::is_same_v<T, AccessWindow>) {
            path = std::move(stream.access);
            ops.push_back(StreamPipelineOp::Window{stream.window});
          } else if constexpr (std::is_same_v<T, AccessOrder>) {
            path = std::move(stream.access);
            ops.push_back(StreamPipelineOp::Order{std::move(stream.ordering)});
          } else if constexpr (std::is_same_v<T, AccessDistinct>) {
            path = std::move(stream.access);
            ops.push_back(StreamPipelineOp::Distinct{});
          } else {
            auto [pipeline_path, pipeline_ops] = AccessPipeline::into_parts(std::move(stream));
            path = std::move(pipeline_path);
            ops = AtLeast<StreamPipelineOp, 1>::into_vec(std::move(pipeline_ops));
          }
        },
        *access);
    std::optional<AccessPipeline> pipeline =
        AccessPipeline::try_new(std::move(*path), append_pipeline_op(std::move(ops), std::move(op)));
    if (!pipeline) return std::unexpected(unsupported_plan(kAccessPipelineNonCanonical));
    return LogicalExpr(std::move(*pipeline));
  }
  std::optional<RootPipeline> pipeline;
  if (auto* nested = std::get_if<ast::Box<RootPipeline>>(&form)) {
    auto [nested_input, nested_ops] = RootPipeline::into_parts(std::move(**nested));
    pipeline = RootPipeline::try_new(std::move(nested_input),
                                     append_pipeline_op(AtLeast<StreamPipelineOp, 1>::into_vec(std::move(nested_ops)), std::move(op)));
  } else {
    RootStream whole = std::visit([](auto&& payload) { return RootStream(std::move(payload)); }, std::move(form));
    pipeline = RootPipeline::try_new(std::move(whole), append_pipeline_op({}, std::move(op)));
  }
  if (!pipeline) return std::unexpected(unsupported_plan(kRootPipelineNonCanonical));
  return LogicalExpr(std::move(*pipeline));
}

Converted<LogicalExpr> pipeline_expr_in_scope(const PlannerContext& context, const AstNode& step, Scope scope) {
  auto converted = QUARN_TRY(pipeline_op_from_ast(step));
  if (!converted) return std::nullopt;
  RootStream input = QUARN_TRY(required_root_stream(context, *converted->second, scope));
  LogicalExpr expr = QUARN_TRY(pipeline_expr(std::move(input), std::move(converted->first)));
  return expr;
}

Converted<LogicalExpr> native_pipeline_expr_from_ast(const PlannerContext& context, const AstNode& step) {
  return pipeline_expr_in_scope(context, step, Scope::plain());
}

Converted<LogicalExpr> pipeline_expr_from_ast(const PlannerContext& context, const AstNode& step,
                                              bool has_context) {
  return pipeline_expr_in_scope(context, step, Scope::within(has_context));
}

}  // namespace quarn::planner::native
