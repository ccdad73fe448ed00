#include "planner/exec/lower_stream.h"

#include <algorithm>

#include "base/overloaded.h"
#include "base/try.h"
#include "planner/exec/access_match.h"
#include "planner/exec/lower_selected.h"
#include "planner/exec/lowering_contracts.h"

namespace quarn::planner {

namespace {

using C = SelectedLoweringContract;

std::unexpected<ExecPlanError> contract(C c) { return std::unexpected(contract_error(c)); }

ExecVariableOpKind exec_kind(PureStreamVariableOp::Kind kind) {
  using V = PureStreamVariableOp::Kind;
  switch (kind) {
    case V::Select:
      return ExecVariableOpKind::Select;
    case V::Bind:
      return ExecVariableOpKind::Bind;
    case V::Inject:
      return ExecVariableOpKind::Inject;
    case V::Within:
      return ExecVariableOpKind::Within;
    case V::Without:
      break;
  }
  return ExecVariableOpKind::Without;
}

ExecVariableOpKind exec_kind(StreamVariableWriteOp::Kind kind) {
  return kind == StreamVariableWriteOp::Kind::As ? ExecVariableOpKind::As : ExecVariableOpKind::Store;
}

// A variable step; a name the request could not have left empty is refused.
std::expected<ExecOp, ExecPlanError> variable_op(ExecVariableOpKind kind, const std::string& name) {
  std::optional<NonEmptyString> variable = NonEmptyString::try_new(name);
  if (!variable) return contract(C::IncompatibleSource);
  return ExecOp::Variable{ExecVariableOp{kind, *std::move(variable)}};
}

ExecSchedule terminal_schedule(const SelectedRootTerminal& terminal) {
  const bool serial = std::visit(
      base::Overloaded{
          [](const ProjectionPlan& projection) {
            if (const auto* unit = std::get_if<ProjectionPlan::Unit>(&projection.form())) {
              return *unit == ProjectionPlan::Unit::Count || *unit == ProjectionPlan::Unit::Exists;
            }
            const auto* bindings = std::get_if<ProjectionPlan::ProjectBindings>(&projection.form());
            return bindings != nullptr && bindings->dedup == ProjectionDedupMode::Distinct;
          },
          [](const AggregatePlan&) { return true; },
          [](const ReservedOp& op) {
            const auto* unit = std::get_if<ReservedOp::Unit>(&op.form());
            return unit != nullptr && *unit == ReservedOp::Unit::Fold;
          },
          [](const StreamVariableWriteOp&) { return true; },
      },
      terminal);
  if (serial) return ExecSchedule::Serial{};
  return ExecSchedule::Any{};
}

std::expected<ExecOp, ExecPlanError> terminal_op(const SelectedRootTerminal& terminal) {
  using R = std::expected<ExecOp, ExecPlanError>;
  return std::visit(base::Overloaded{
                        [](const ProjectionPlan& projection) -> R { return ExecOp::Project{projection}; },
                        [](const AggregatePlan& aggregate) -> R { return ExecOp::Aggregate{aggregate}; },
                        [](const ReservedOp& op) -> R { return ExecOp::Reserved{op}; },
                        [](const StreamVariableWriteOp& op) -> R {
                          return variable_op(exec_kind(op.kind), op.variable);
                        },
                    },
                    terminal);
}

StepResult push_access_stream_input(ExecutableDagBuilder& builder, const AccessStream& stream,
                                    std::span<const PhysicalPipelineOp> prefix, StepContext context) {
  if (prefix.empty()) return contract(C::EmptyAccessStreamPrefix);
  return std::visit(base::Overloaded{
                        [&](const AccessPath& path) -> StepResult {
                          auto parts = selected_access_pipeline_parts(path, prefix);
                          if (!parts || !parts->second.empty()) return contract(C::AccessStreamPathSource);
                          return push_selected_access_path_with_read_limit(builder, path, parts->first.access, 0,
                                                                           std::move(context));
                        },
                        [&](const auto& suffixed) {
                          return push_selected_access_stream(builder, suffixed, prefix, std::move(context));
                        },
                    },
                    stream);
}

StepResult push_variable_source_input(ExecutableDagBuilder& builder, const VariableSource& source,
                                      std::span<const PhysicalPipelineOp> prefix, StepContext context) {
  const bool matches = prefix.size() == 1 && std::holds_alternative<PhysicalStreamOp>(prefix.front().form()) &&
                       std::get<PhysicalStreamOp>(prefix.front().form()) == PhysicalStreamOp::Variable;
  if (!matches) return contract(C::VariableSourcePipeline);
  ExecOp op = QUARN_TRY(variable_op(ExecVariableOpKind::SourceInject, source.variable));
  return builder.push_step(StepDraft{variable_source_delivered_properties(), std::move(op),
                                     std::move(context.dependencies), std::nullopt, std::move(context.condition),
                                     ExecSchedule::Any{}, builder.cost_profile().source()});
}

}  // namespace

StepResult push_selected_root_stream_input(ExecutableDagBuilder& builder, const SelectedRootStreamInput& input,
                                           std::span<const PhysicalPipelineOp> prefix,
                                           std::vector<ExecStepId> dependencies, ExecStepCondition condition) {
  StepContext context{std::move(dependencies), std::nullopt, std::move(condition)};
  return std::visit(base::Overloaded{
                        [&](const AccessStream& stream) {
                          return push_access_stream_input(builder, stream, prefix, std::move(context));
                        },
                        [&](const VariableSource& source) {
                          return push_variable_source_input(builder, source, prefix, std::move(context));
                        },
                        [&](const auto& root) { return push_selected_root_kind(builder, *root, std::move(context)); },
                    },
                    input.form());
}

StepResult push_selected_pipeline_root(ExecutableDagBuilder& builder, const SelectedRootPipeline& root,
                                       StepContext context) {
  DeliveredProperties delivered = selected_root_stream_input_delivered_properties(*root.input);
  ExecStepId last = QUARN_TRY(push_selected_root_stream_input(builder, *root.input, root.physical_prefix,
                                                              std::move(context.dependencies), context.condition));
  const std::vector<StreamPipelineOp>& ops = root.suffix.items();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::optional<NonEmptyString> output;
    if (i + 1 == ops.size()) output = context.output_variable;
    last = QUARN_TRY(
        push_selected_stream_pipeline_op(builder, ops[i], last, delivered, std::move(output), context.condition));
    delivered = selected_stream_pipeline_delivered_properties(std::move(delivered), ops[i]);
  }
  QUARN_TRY(builder.override_step_contract(last, root.plan.delivered, root.plan.cost));
  return last;
}

StepResult push_selected_terminal_root(ExecutableDagBuilder& builder, const SelectedRootTerminalPlan& root,
                                       StepContext context) {
  ExecOp op = QUARN_TRY(terminal_op(root.terminal));
  const ExecStepId input = QUARN_TRY(push_selected_root_stream_input(builder, *root.input, root.physical_prefix,
                                                                     std::move(context.dependencies),
                                                                     context.condition));
  return builder.push_step(StepDraft{root.plan.delivered, std::move(op), {input}, std::move(context.output_variable),
                                     std::move(context.condition), terminal_schedule(root.terminal),
                                     root.plan.cost});
}

StepResult push_selected_stream_pipeline_op(ExecutableDagBuilder& builder, const StreamPipelineOp& op,
                                            ExecStepId previous, const DeliveredProperties& input,
                                            std::optional<NonEmptyString> output_variable,
                                            ExecStepCondition condition) {
  using O = StreamPipelineOp;
  using DraftResult = std::expected<StepDraft, ExecPlanError>;
  const StorageCostProfile& profile = builder.cost_profile();
  const std::uint64_t rows = estimated_rows(input, profile);
  // The step of a per-row operation over every input row; the visitor
  // below adjusts what differs.
  auto draft = [&](ExecOp exec) {
    return StepDraft{selected_stream_pipeline_delivered_properties(input, op), std::move(exec), {previous},
                     output_variable, condition, ExecSchedule::Any{}, profile.streaming(rows)};
  };
  auto materializing = [&](ExecOp exec) {
    StepDraft step = draft(std::move(exec));
    step.schedule = ExecSchedule::Serial{};
    step.cost = profile.materializing(rows);
    return step;
  };
  StepDraft step = QUARN_TRY(std::visit(
      base::Overloaded{
          [&](const O::Filter& filter) -> DraftResult {
            StepDraft out = draft(ExecOp::Filter{PredicatePlan{filter.predicate}});
            out.cost = profile.filter(rows);
            return out;
          },
          [&](const O::Window& window) -> DraftResult {
            return selected_access_window_step_draft(window.window, previous, input, rows, output_variable,
                                                     condition, profile);
          },
          [&](const O::Limit& limit) -> DraftResult {
            StepDraft out = draft(ExecOp::Limit{limit.count});
            if (const std::optional<std::uint64_t> n = limit.count.literal()) {
              out.cost = profile.streaming(std::min(*n, rows));
            }
            return out;
          },
          [&](const O::Skip& skip) -> DraftResult { return draft(ExecOp::Skip{skip.count}); },
          [&](const O::Range& range) -> DraftResult {
            StepDraft out = draft(ExecOp::Range{range.range});
            if (const auto* literal = std::get_if<StreamRangePlan::Literal>(&range.range.form())) {
              const std::uint64_t length = literal->end > literal->start ? literal->end - literal->start : 0;
              out.cost = profile.streaming(std::min(length, rows));
            }
            return out;
          },
          [&](const O::Order& order) -> DraftResult { return materializing(ExecOp::OrderBy{order.ordering}); },
          [&](const O::Distinct&) -> DraftResult { return materializing(ExecOp::Dedup{}); },
          [&](const O::Expand& expand) -> DraftResult {
            // The expansion itself reads without effects, whatever its input.
            StepDraft out = draft(ExecOp::Expand{expand.plan});
            out.delivered.effect = EffectKind::Pure;
            return out;
          },
          [&](const O::Variable& variable) -> DraftResult {
            ExecOp exec = QUARN_TRY(variable_op(exec_kind(variable.op.kind), variable.op.variable));
            return draft(std::move(exec));
          },
          [&](const O::VariableWrite& write) -> DraftResult {
            ExecOp exec = QUARN_TRY(variable_op(exec_kind(write.op.kind), write.op.variable));
            StepDraft out = draft(std::move(exec));
            out.schedule = ExecSchedule::Serial{};
            return out;
          },
      },
      op.form()));
  return builder.push_step(std::move(step));
}

}  // namespace quarn::planner
