#include "planner/exec/lower_selected.h"

#include <algorithm>

#include "base/overloaded.h"
#include "base/try.h"
#include "planner/exec/lower_access.h"
#include "planner/exec/lower_stream.h"

namespace quarn::planner {

namespace {

using C = SelectedLoweringContract;
using Result = std::expected<ExecStepId, ExecPlanError>;

std::unexpected<ExecPlanError> contract(C c) { return std::unexpected(contract_error(c)); }

ExecSchedule schedule_of_effect(const SelectedPhysicalPlan& plan) {
  if (plan.delivered.effect == EffectKind::Barrier) return ExecSchedule::Serial{};
  return ExecSchedule::Any{};
}

// A step carrying the physical plan's delivered properties and cost.
StepDraft planned_step(const SelectedPhysicalPlan& plan, ExecOp op, std::vector<ExecStepId> dependencies,
                       std::optional<NonEmptyString> output_variable, ExecStepCondition condition,
                       ExecSchedule schedule) {
  return StepDraft{plan.delivered,    std::move(op),       std::move(dependencies), std::move(output_variable),
                   std::move(condition), std::move(schedule), plan.cost};
}

// The body of a for_each: the overhead plus the body's summed work; memory
// and width are the body's largest.
CostVector for_each_cost(const ExecutableSubplan& body, const StorageCostProfile& profile) {
  CostVector cost{.latency = profile.for_each_overhead, .rows_processed = 1};
  for (const ExecStep& step : body.steps()) cost = CostVector::sequential(cost, step.cost);
  return cost;
}

Result push_selected_foreach(ExecutableDagBuilder& builder, const SelectedForEachBatch& foreach,
                             std::vector<ExecStepId> dependencies) {
  ExecutableSubplan body = QUARN_TRY(lower_selected_executable_batch_entries(*foreach.body, builder.cost_profile()));
  const CostVector cost = for_each_cost(body, builder.cost_profile());
  return builder.push_step(StepDraft{DeliveredProperties{}, ExecOp::ForEach{foreach.parameter, std::move(body)},
                                     std::move(dependencies), std::nullopt, ExecStepCondition::Always{},
                                     ExecSchedule::Serial{}, cost});
}

// An access filter, window, order, distinct or pipeline with the physical
// pipeline that runs it.
Result push_access_stream_alternative(ExecutableDagBuilder& builder, const LogicalExpr& logical,
                                      std::span<const PhysicalPipelineOp> ops, StepContext context) {
  return std::visit(
      [&](const auto& form) -> Result {
        if constexpr (requires { push_selected_access_stream(builder, form, ops, StepContext{}); }) {
          return push_selected_access_stream(builder, form, ops, std::move(context));
        } else {
          return contract(C::IncompatibleSource);
        }
      },
      logical.form());
}

Result push_classified_alternative(ExecutableDagBuilder& builder, const SelectedExecutableAlternativeRoot& root,
                                   std::vector<ExecStepId> dependencies,
                                   std::optional<NonEmptyString> output_variable, ExecStepCondition condition) {
  // The family is checked again against the shapes it names.
  if (classify(root.logical, root.plan.expr) != root.family) return contract(C::IncompatibleSource);
  const SelectedPhysicalPlan& plan = root.plan;
  switch (root.family) {
    case SelectedExecutableAlternativeFamily::NoOp:
      return builder.push_step(planned_step(plan, ExecOp::Noop{}, std::move(dependencies),
                                            std::move(output_variable), std::move(condition), ExecSchedule::Any{}));
    case SelectedExecutableAlternativeFamily::KvRead: {
      const auto& access = std::get<PhysicalElementAccess>(plan.expr.form());
      const auto* kv = std::get_if<KvReadPlan>(&access.access.form());
      if (kv == nullptr) return contract(C::IncompatibleSource);
      return builder.push_step(planned_step(plan, ExecOp::KvRead{*kv}, std::move(dependencies),
                                            std::move(output_variable), std::move(condition), ExecSchedule::Any{}));
    }
    case SelectedExecutableAlternativeFamily::VariableSource: {
      const auto& source = std::get<VariableSource>(root.logical.form());
      auto variable = NonEmptyString::try_new(source.variable);
      if (!variable) return contract(C::IncompatibleSource);
      ExecOp op = ExecOp::Variable{ExecVariableOp{ExecVariableOpKind::SourceInject, *std::move(variable)}};
      return builder.push_step(planned_step(plan, std::move(op), std::move(dependencies), std::move(output_variable),
                                            std::move(condition), ExecSchedule::Any{}));
    }
    case SelectedExecutableAlternativeFamily::NodeAccessPath:
    case SelectedExecutableAlternativeFamily::EdgeAccessPath: {
      const auto& access = std::get<PhysicalElementAccess>(plan.expr.form());
      return push_selected_access_path_with_read_limit(
          builder, std::get<AccessPath>(root.logical.form()), access.access, 0,
          StepContext{std::move(dependencies), std::move(output_variable), std::move(condition)});
    }
    case SelectedExecutableAlternativeFamily::AccessFilter:
    case SelectedExecutableAlternativeFamily::AccessWindow:
    case SelectedExecutableAlternativeFamily::AccessOrder:
    case SelectedExecutableAlternativeFamily::AccessDistinct:
    case SelectedExecutableAlternativeFamily::AccessPipeline:
      return push_access_stream_alternative(
          builder, root.logical, std::get<PhysicalPipeline>(plan.expr.form()).ops.items(),
          StepContext{std::move(dependencies), std::move(output_variable), std::move(condition)});
  }
  return contract(C::IncompatibleSource);
}

Result push_lowered_selected_mutation(ExecutableDagBuilder& builder, const SelectedRootMutation& root,
                                      std::vector<ExecStepId> dependencies,
                                      std::optional<NonEmptyString> output_variable, ExecStepCondition condition) {
  auto [input, mutation] = lower_selected_mutation_plan(root.mutation);
  if (input) {
    const ExecStepId input_id = QUARN_TRY(push_selected_run_root(builder, *input, std::move(dependencies),
                                                                 std::nullopt, condition));
    dependencies = {input_id};
  }
  return builder.push_step(planned_step(root.plan, ExecOp::Mutation{std::move(mutation)}, std::move(dependencies),
                                        std::move(output_variable), std::move(condition), ExecSchedule::Serial{}));
}

Result push_selected_branch_root(ExecutableDagBuilder& builder, const SelectedRootBranch& root,
                                 std::vector<ExecStepId> dependencies, std::optional<NonEmptyString> output_variable,
                                 ExecStepCondition condition) {
  ExecBranchPlan branch = QUARN_TRY(lower_selected_branch_plan(root.branch, builder.cost_profile()));
  const ExecStepId input =
      QUARN_TRY(push_selected_run_root(builder, *root.input, std::move(dependencies), std::nullopt, condition));
  return builder.push_step(planned_step(root.plan, ExecOp::Branch{std::move(branch)}, {input},
                                        std::move(output_variable), std::move(condition),
                                        schedule_of_effect(root.plan)));
}

Result push_selected_repeat_root(ExecutableDagBuilder& builder, const SelectedRootRepeat& root,
                                 std::vector<ExecStepId> dependencies, std::optional<NonEmptyString> output_variable,
                                 ExecStepCondition condition) {
  ExecutableSubplan body = QUARN_TRY(lower_selected_run_root_as_subplan(*root.repeat.body, builder.cost_profile()));
  ExecRepeatPlan repeat{std::move(body), root.repeat.stop, root.repeat.emit, root.repeat.max_depth};
  const ExecStepId input =
      QUARN_TRY(push_selected_run_root(builder, *root.input, std::move(dependencies), std::nullopt, condition));
  return builder.push_step(planned_step(root.plan, ExecOp::Repeat{std::move(repeat)}, {input},
                                        std::move(output_variable), std::move(condition),
                                        schedule_of_effect(root.plan)));
}

template <class Condition>
Result push_run_entry(ExecutableDagBuilder& builder, const SelectedExecutableRunEntry<Condition>& entry,
                      std::vector<ExecStepId> dependencies, ExecStepCondition condition) {
  return push_selected_run_root(builder, entry.root, std::move(dependencies), entry.output_variable,
                                std::move(condition));
}

}  // namespace

StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootMutation& root,
                                   StepContext context) {
  return push_lowered_selected_mutation(builder, root, std::move(context.dependencies),
                                        std::move(context.output_variable), std::move(context.condition));
}

StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootBranch& root,
                                   StepContext context) {
  return push_selected_branch_root(builder, root, std::move(context.dependencies), std::move(context.output_variable),
                                   std::move(context.condition));
}

StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootRepeat& root,
                                   StepContext context) {
  return push_selected_repeat_root(builder, root, std::move(context.dependencies), std::move(context.output_variable),
                                   std::move(context.condition));
}

StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootPipeline& root,
                                   StepContext context) {
  return push_selected_pipeline_root(builder, root, std::move(context));
}

StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootTerminalPlan& root,
                                   StepContext context) {
  return push_selected_terminal_root(builder, root, std::move(context));
}

std::pair<std::optional<SelectedExecutableRunRoot>, MutationPlan<ExecStepInput>> lower_selected_mutation_plan(
    const SelectedMutationPlan& plan) {
  using S = SelectedMutationPlan;
  using X = MutationPlan<ExecStepInput>;
  using Out = std::pair<std::optional<SelectedExecutableRunRoot>, X>;
  const ast::Box<ExecStepInput> slot(ExecStepInput{});
  // A mutation that may start a stream keeps "source" when it has no input.
  auto split_input = [&](const MutationInput<SelectedExecutableRunRoot>& input)
      -> std::pair<std::optional<SelectedExecutableRunRoot>, MutationInput<ExecStepInput>> {
    if (const auto* from = std::get_if<MutationInput<SelectedExecutableRunRoot>::FromInput>(&input.form())) {
      return {*from->input, MutationInput<ExecStepInput>::FromInput{slot}};
    }
    return {std::nullopt, MutationInput<ExecStepInput>::Source{}};
  };
  return std::visit(
      base::Overloaded{
          [&](const S::AddNode& m) -> Out {
            auto [root, input] = split_input(m.input);
            return {std::move(root), X::AddNode{std::move(input), m.label, m.properties}};
          },
          [&](const S::AddEdge& m) -> Out { return {*m.input, X::AddEdge{slot, m.label, m.to, m.properties}}; },
          [&](const S::SetProperty& m) -> Out { return {*m.input, X::SetProperty{slot, m.name, m.value}}; },
          [&](const S::RemoveProperty& m) -> Out { return {*m.input, X::RemoveProperty{slot, m.name}}; },
          [&](const S::Drop& m) -> Out { return {*m.input, X::Drop{slot}}; },
          [&](const S::DropEdge& m) -> Out { return {*m.input, X::DropEdge{slot, m.to}}; },
          [&](const S::DropEdgeLabeled& m) -> Out { return {*m.input, X::DropEdgeLabeled{slot, m.to, m.label}}; },
          [&](const S::DropEdgeById& m) -> Out {
            auto [root, input] = split_input(m.input);
            return {std::move(root), X::DropEdgeById{std::move(input), m.edges}};
          },
      },
      plan.form());
}

std::expected<ExecBranchPlan, ExecPlanError> lower_selected_branch_plan(const SelectedBranchPlan& plan,
                                                                       const StorageCostProfile& cost_profile) {
  using S = SelectedBranchPlan;
  using X = ExecBranchPlan;
  using R = std::expected<ExecBranchPlan, ExecPlanError>;
  auto lower = [&](const SelectedExecutableRunRoot& root) {
    return lower_selected_run_root_as_subplan(root, cost_profile);
  };
  return std::visit(base::Overloaded{
                        [&](const S::Union& b) -> R {
                          auto plans = QUARN_TRY(b.plans.try_map_ref(lower));
                          return X(X::Union{std::move(plans)});
                        },
                        [&](const S::Coalesce& b) -> R {
                          auto plans = QUARN_TRY(b.plans.try_map_ref(lower));
                          return X(X::Coalesce{std::move(plans)});
                        },
                        [&](const S::Choose& b) -> R {
                          ExecutableSubplan then_plan = QUARN_TRY(lower(*b.then_plan));
                          return X(X::Choose{b.condition, std::move(then_plan)});
                        },
                        [&](const S::ChooseElse& b) -> R {
                          ExecutableSubplan then_plan = QUARN_TRY(lower(*b.then_plan));
                          ExecutableSubplan else_plan = QUARN_TRY(lower(*b.else_plan));
                          return X(X::ChooseElse{b.condition, std::move(then_plan), std::move(else_plan)});
                        },
                        [&](const S::Optional& b) -> R {
                          ExecutableSubplan child = QUARN_TRY(lower(*b.plan));
                          return X(X::Optional{std::move(child)});
                        },
                    },
                    plan.form());
}

std::expected<ExecutableSubplan, ExecPlanError> lower_selected_run_root_as_subplan(
    const SelectedExecutableRunRoot& root, const StorageCostProfile& cost_profile) {
  ExecutableDagBuilder builder(cost_profile);
  const ExecStepId id = QUARN_TRY(push_selected_run_root(builder, root, {}, std::nullopt, ExecStepCondition::Always{}));
  return std::move(builder).finish_with_root(id, C::EmptyRunRootDag);
}

std::expected<ExecutableSubplan, ExecPlanError> lower_selected_executable_batch_entries(
    const SelectedExecutableBatchEntries& entries, const StorageCostProfile& cost_profile) {
  ExecutableDagBuilder builder(cost_profile);
  QUARN_TRY(push_selected_entries(builder, entries));
  return std::move(builder).finish_with_previous(C::BatchWithoutRoot, C::EmptyBatchDag);
}

std::expected<ExecStepId, ExecPlanError> push_selected_entries(ExecutableDagBuilder& builder,
                                                               const SelectedExecutableBatchEntries& entries) {
  const ExecStepId initial = QUARN_TRY(std::visit(
      base::Overloaded{
          [&](const ast::Box<SelectedExecutableRunEntry<BatchVariableConditionPlan>>& entry) -> Result {
            ExecStepCondition condition = ExecStepCondition::Always{};
            if (entry->condition) condition = *entry->condition;
            return push_run_entry(builder, *entry, {}, std::move(condition));
          },
          [&](const SelectedForEachBatch& foreach) -> Result { return push_selected_foreach(builder, foreach, {}); },
      },
      entries.initial));
  builder.set_previous_root(initial);
  ExecStepId last = initial;
  for (const SelectedFollowupExecutableBatchEntry& entry : entries.followups) {
    last = QUARN_TRY(push_selected_followup_entry(builder, entry));
  }
  return last;
}

std::expected<ExecStepId, ExecPlanError> push_selected_followup_entry(
    ExecutableDagBuilder& builder, const SelectedFollowupExecutableBatchEntry& entry) {
  const std::optional<ExecStepId> previous = builder.previous_root();
  if (!previous) return contract(C::FollowupBeforeInitial);
  const ExecStepId id = QUARN_TRY(std::visit(
      base::Overloaded{
          [&](const ast::Box<SelectedExecutableRunEntry<BatchConditionPlan>>& run) -> Result {
            ExecStepCondition condition = ExecStepCondition::Always{};
            if (run->condition) {
              condition = std::visit(base::Overloaded{
                                         [](const BatchVariableConditionPlan& v) -> ExecStepCondition { return v; },
                                         [&](const BatchPreviousResultNotEmpty&) -> ExecStepCondition {
                                           return ExecStepCondition::PreviousResultNotEmpty{*previous};
                                         },
                                     },
                                     *run->condition);
            }
            return push_run_entry(builder, *run, {*previous}, std::move(condition));
          },
          [&](const SelectedForEachBatch& foreach) -> Result {
            return push_selected_foreach(builder, foreach, {*previous});
          },
      },
      entry));
  builder.set_previous_root(id);
  return id;
}

std::expected<ExecStepId, ExecPlanError> push_selected_run_root(ExecutableDagBuilder& builder,
                                                                const SelectedExecutableRunRoot& root,
                                                                std::vector<ExecStepId> dependencies,
                                                                std::optional<NonEmptyString> output_variable,
                                                                ExecStepCondition condition) {
  return std::visit(
      base::Overloaded{
          [&](const ast::Box<SelectedExecutableAlternativeRoot>& r) -> Result {
            const ExecStepId id = QUARN_TRY(push_classified_alternative(builder, *r, std::move(dependencies),
                                                                        std::move(output_variable),
                                                                        std::move(condition)));
            QUARN_TRY(builder.override_step_contract(id, r->plan.delivered, r->plan.cost));
            return id;
          },
          [&](const ast::Box<SelectedRootMutation>& r) -> Result {
            return push_lowered_selected_mutation(builder, *r, std::move(dependencies), std::move(output_variable),
                                                  std::move(condition));
          },
          [&](const ast::Box<SelectedRootIndexDdl>& r) -> Result {
            return builder.push_step(planned_step(r->plan, ExecOp::IndexDdl{r->ddl}, std::move(dependencies),
                                                  std::move(output_variable), std::move(condition),
                                                  ExecSchedule::Serial{}));
          },
          [&](const ast::Box<SelectedRootBranch>& r) -> Result {
            return push_selected_branch_root(builder, *r, std::move(dependencies), std::move(output_variable),
                                             std::move(condition));
          },
          [&](const ast::Box<SelectedRootRepeat>& r) -> Result {
            return push_selected_repeat_root(builder, *r, std::move(dependencies), std::move(output_variable),
                                             std::move(condition));
          },
          [&](const ast::Box<SelectedRootShortestPath>& r) -> Result {
            return builder.push_step(planned_step(r->plan, ExecOp::ShortestPath{r->path}, std::move(dependencies),
                                                  std::move(output_variable), std::move(condition),
                                                  ExecSchedule::Serial{}));
          },
          [&](const ast::Box<SelectedRootPipeline>& r) -> Result {
            return push_selected_pipeline_root(
                builder, *r, StepContext{std::move(dependencies), std::move(output_variable), std::move(condition)});
          },
          [&](const ast::Box<SelectedRootTerminalPlan>& r) -> Result {
            return push_selected_terminal_root(
                builder, *r, StepContext{std::move(dependencies), std::move(output_variable), std::move(condition)});
          },
      },
      root.form());
}

std::expected<ExecutablePlan, ExecPlanError> ExecutablePlan::from_selected_executable_batch(
    SelectedExecutableBatchLowering input) {
  ExecutableSubplan lowered = QUARN_TRY(lower_selected_executable_batch_entries(input.entries, *input.cost_profile));
  // The order is computed again on the final step list.
  const ExecStepId root = lowered.root();
  std::vector<ExecStep> steps = lowered.steps();
  return ExecutablePlan::create(input.mode, std::move(input.return_plan), std::move(steps), root,
                                std::move(input.planning_trace), input.planning_stats);
}

}  // namespace quarn::planner
