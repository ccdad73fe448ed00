#include "planner/planning/native/root.h"

#include <string>

#include "base/try.h"
#include "planner/planning/native/access_source.h"
#include "planner/planning/native/control_flow.h"
#include "planner/planning/native/family.h"
#include "planner/planning/native/index_ddl.h"
#include "planner/planning/native/mutation.h"
#include "planner/planning/native/pipeline.h"
#include "planner/planning/native/terminal.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;

// The variable source of an `inject` without input, or none.
Converted<VariableSource> variable_source_of(const AstNode& step) {
  const auto* inject = std::get_if<AstNode::Inject>(&step.form());
  if (inject == nullptr || inject->input) return std::nullopt;
  NonEmptyString variable = QUARN_TRY(required_name(inject->variable, NameField::Variable));
  return VariableSource{variable.value()};
}

bool is_unsupported(const PlannerError& error, std::string_view reason) {
  const auto* unsupported = std::get_if<PlannerError::UnsupportedCascadesPlan>(&error.form());
  return unsupported != nullptr && unsupported->reason == reason;
}

bool is_wrapper_error(const PlannerError& error) { return is_unsupported(error, kWrapperNoStream); }

Converted<SelectableRunRoot> convert_plain_root(const PlannerContext& context, const AstNode& step);
Converted<SelectableRunRoot> convert_scoped_root(const PlannerContext& context, const AstNode& step,
                                                 bool has_context);

// The active memo of this thread, if any.
thread_local ConversionMemo* active_memo = nullptr;

RootStream mutation_stream(MutationPlan<LogicalExpr> plan) {
  return RootStream(ast::Box<RootMutation>(RootMutation{std::move(plan)}));
}

// The stream of a step under the wrapper of its family; none when the
// family has no wrapper or the wrapper gives nothing.
Converted<RootStream> stream_wrapper(const PlannerContext& context, const AstNode& step, Scope scope) {
  switch (family_of(step)) {
    case NativeAstFamily::Terminal: {
      std::optional<LogicalExpr> expr = QUARN_TRY(terminal_expr_in_scope(context, step, scope));
      if (!expr) return std::nullopt;
      RootStream stream = QUARN_TRY(root_stream_from_expr(std::move(*expr)));
      return stream;
    }
    case NativeAstFamily::VariableSource: {
      std::optional<VariableSource> source = QUARN_TRY(variable_source_of(step));
      if (!source) return std::nullopt;
      return RootStream(std::move(*source));
    }
    case NativeAstFamily::Mutation: {
      NativeMutation native = QUARN_TRY(native_mutation_from_ast(step));
      if (auto* plan = std::get_if<MutationPlan<LogicalExpr>>(&native)) return mutation_stream(std::move(*plan));
      if (!scope.scoped) return std::nullopt;
      InputMutation input = QUARN_TRY(input_mutation_from_ast(context, step, scope.has_context));
      if (auto* plan = std::get_if<MutationPlan<LogicalExpr>>(&input)) return mutation_stream(std::move(*plan));
      return std::nullopt;
    }
    case NativeAstFamily::AccessOrPipeline: {
      std::optional<NativeAccessStream> access = QUARN_TRY(native_access_stream_from_ast(context, step));
      if (access) {
        AccessStream stream = QUARN_TRY(std::move(*access).into_access_stream());
        return RootStream(std::move(stream));
      }
      std::optional<LogicalExpr> expr = QUARN_TRY(pipeline_expr_in_scope(context, step, scope));
      if (!expr) return std::nullopt;
      RootStream stream = QUARN_TRY(root_stream_from_expr(std::move(*expr)));
      return stream;
    }
    case NativeAstFamily::Context:
      if (scope.scoped && scope.has_context) return RootStream(VariableSource{std::string(kContextVariable)});
      return std::nullopt;
    case NativeAstFamily::ControlFlow: {
      std::optional<ControlFlow> flow =
          QUARN_TRY(control_flow_from_ast(context, step, scope.scoped && scope.has_context));
      if (!flow) return std::nullopt;
      return control_flow_stream(std::move(*flow));
    }
    case NativeAstFamily::IndexDdl:
    case NativeAstFamily::ShortestPath:
      return std::nullopt;
  }
  return std::nullopt;
}

// The scoped converter of a family, run after the plain form gave nothing.
Converted<LogicalExpr> scoped_fallback(const PlannerContext& context, const AstNode& step, bool has_context) {
  switch (family_of(step)) {
    case NativeAstFamily::Terminal:
      return terminal_expr_from_ast(context, step, has_context);
    case NativeAstFamily::Mutation: {
      InputMutation input = QUARN_TRY(input_mutation_from_ast(context, step, has_context));
      if (auto* plan = std::get_if<MutationPlan<LogicalExpr>>(&input)) {
        return LogicalExpr(RootMutation{std::move(*plan)});
      }
      return std::nullopt;
    }
    case NativeAstFamily::AccessOrPipeline:
      return pipeline_expr_from_ast(context, step, has_context);
    case NativeAstFamily::ControlFlow: {
      std::optional<ControlFlow> flow = QUARN_TRY(control_flow_from_ast(context, step, has_context));
      if (!flow) return std::nullopt;
      return control_flow_expr(std::move(*flow));
    }
    default:
      return std::nullopt;
  }
}

Converted<SelectableRunRoot> selectable(Converted<LogicalExpr> expr) {
  if (!expr) return std::unexpected(std::move(expr).error());
  if (!*expr) return std::nullopt;
  return selectable_expr(std::move(**expr));
}

}  // namespace

ConversionMemo::ConversionMemo() {
  if (active_memo != nullptr) return;
  active_memo = this;
  installed_ = true;
}

ConversionMemo::~ConversionMemo() {
  if (installed_) active_memo = nullptr;
}

Converted<SelectableRunRoot> ConversionMemo::remembered(Key key,
                                                        const std::function<Converted<SelectableRunRoot>()>& convert) {
  const ConversionMemo local;  // active only when no other memo is
  ConversionMemo& memo = *active_memo;
  // A copy of a remembered result.
  auto copy = [](const Converted<SelectableRunRoot>& result) -> Converted<SelectableRunRoot> {
    if (!result) return std::unexpected(result.error().clone());
    return *result;
  };
  if (const auto found = memo.results_.find(key); found != memo.results_.end()) return copy(found->second);
  ++memo.conversions_;
  Converted<SelectableRunRoot> result = convert();
  memo.results_.insert_or_assign(key, copy(result));
  return result;
}

Converted<SelectableRunRoot> native_selectable_root_from_ast(const PlannerContext& context, const AstNode& step) {
  return ConversionMemo::remembered({&step, ConversionMemo::Form::Plain, false},
                                    [&] { return convert_plain_root(context, step); });
}

SelectableRunRoot selectable_expr(LogicalExpr expr) { return SelectableRunRoot::create(std::move(expr)); }

std::expected<RootStream, PlannerError> root_stream_from_expr(LogicalExpr expr) {
  std::optional<RootStream> stream = RootStream::from_expr(std::move(expr));
  if (!stream) return std::unexpected(unsupported_plan(kNoRootStream));
  return std::move(*stream);
}

namespace {

// The plain root conversion, uncached.
Converted<SelectableRunRoot> convert_plain_root(const PlannerContext& context, const AstNode& step) {
  switch (family_of(step)) {
    case NativeAstFamily::Terminal:
      return selectable(native_terminal_expr_from_ast(context, step));
    case NativeAstFamily::VariableSource:
      return variable_source_root_from_ast(step);
    case NativeAstFamily::Mutation: {
      NativeMutation native = QUARN_TRY(native_mutation_from_ast(step));
      if (auto* plan = std::get_if<MutationPlan<LogicalExpr>>(&native)) {
        return selectable_expr(RootMutation{std::move(*plan)});
      }
      return std::nullopt;
    }
    case NativeAstFamily::AccessOrPipeline:
      return access_or_pipeline_root_from_ast(context, step);
    case NativeAstFamily::IndexDdl: {
      std::optional<IndexDdlPlan> plan = QUARN_TRY(native_index_ddl_from_ast(step));
      if (!plan) return std::nullopt;
      return selectable_expr(RootIndexDdl{std::move(*plan)});
    }
    case NativeAstFamily::ShortestPath: {
      std::optional<ShortestPathPlan> plan = QUARN_TRY(native_shortest_path_from_ast(step));
      if (!plan) return std::nullopt;
      return selectable_expr(RootShortestPath{std::move(*plan)});
    }
    case NativeAstFamily::ControlFlow: {
      std::optional<ControlFlow> flow = QUARN_TRY(control_flow_from_ast(context, step, false));
      if (!flow) return std::nullopt;
      return selectable_expr(control_flow_expr(std::move(*flow)));
    }
    case NativeAstFamily::Context:
      return std::nullopt;
  }
  return std::nullopt;
}

// The scoped root conversion, uncached.
Converted<SelectableRunRoot> convert_scoped_root(const PlannerContext& context, const AstNode& step,
                                                 bool has_context) {
  switch (family_of(step)) {
    case NativeAstFamily::Context:
      return context_root(has_context);
    case NativeAstFamily::VariableSource:
    case NativeAstFamily::IndexDdl:
    case NativeAstFamily::ShortestPath:
      return try_native_root_from_ast(context, step);
    default:
      break;
  }
  Converted<SelectableRunRoot> plain = native_selectable_root_from_ast(context, step);
  if (plain) {
    if (*plain) return plain;
  } else if (!is_wrapper_error(plain.error()) &&
             !(has_context && is_unsupported(plain.error(), kScopedChildNoContract))) {
    return plain;
  }
  std::optional<LogicalExpr> expr = QUARN_TRY(scoped_fallback(context, step, has_context));
  if (!expr) return std::nullopt;
  return SelectableRunRoot::create(std::move(*expr));
}

}  // namespace

Converted<SelectableRunRoot> variable_source_root_from_ast(const AstNode& step) {
  std::optional<VariableSource> source = QUARN_TRY(variable_source_of(step));
  if (!source) return std::nullopt;
  return selectable_expr(std::move(*source));
}

Converted<SelectableRunRoot> access_or_pipeline_root_from_ast(const PlannerContext& context, const AstNode& step) {
  std::optional<NativeAccessStream> access = QUARN_TRY(native_access_stream_from_ast(context, step));
  if (access) {
    AccessStream stream = QUARN_TRY(std::move(*access).into_access_stream());
    return selectable_expr(LogicalExpr::from_root_stream(RootStream(std::move(stream))));
  }
  return selectable(native_pipeline_expr_from_ast(context, step));
}

std::expected<RootStream, PlannerError> required_root_stream(const PlannerContext& context, const AstNode& step,
                                                             Scope scope) {
  std::optional<RootStream> stream = QUARN_TRY(stream_wrapper(context, step, scope));
  if (!stream) return std::unexpected(unsupported_plan(kWrapperNoStream));
  return std::move(*stream);
}

std::expected<RootStream, PlannerError> required_root_stream_from_ast(const PlannerContext& context,
                                                                      const AstNode& step) {
  return required_root_stream(context, step, Scope::plain());
}

std::expected<RootStream, PlannerError> required_root_stream_from_ast(const PlannerContext& context,
                                                                      const AstNode& step, bool has_context) {
  return required_root_stream(context, step, Scope::within(has_context));
}

Converted<SelectableRunRoot> try_native_root_from_ast(const PlannerContext& context, const AstNode& step) {
  Converted<SelectableRunRoot> root = native_selectable_root_from_ast(context, step);
  if (!root && is_wrapper_error(root.error())) return std::nullopt;
  return root;
}

std::optional<SelectableRunRoot> context_root(bool has_context) {
  if (!has_context) return std::nullopt;
  return selectable_expr(VariableSource{std::string(kContextVariable)});
}

Converted<SelectableRunRoot> scoped_selectable_root_from_ast(const PlannerContext& context, const AstNode& step,
                                                             bool has_context) {
  return ConversionMemo::remembered({&step, ConversionMemo::Form::Scoped, has_context},
                                    [&] { return convert_scoped_root(context, step, has_context); });
}

std::expected<LogicalExpr, PlannerError> scoped_required_expr_from_ast(const PlannerContext& context,
                                                                       const AstNode& step, bool has_context) {
  std::optional<SelectableRunRoot> root = QUARN_TRY(scoped_selectable_root_from_ast(context, step, has_context));
  if (!root) return std::unexpected(unsupported_plan(kScopedChildNoContract));
  return std::move(root->expr);
}

}  // namespace quarn::planner::native
