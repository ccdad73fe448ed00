#include "planner/planning/selection.h"

#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/selected_control.h"

namespace quarn::planner::selected {
namespace {

using native::unsupported_plan;

std::expected<MemoPlanChoice, PlannerError> unresolved() { return std::unexpected(unsupported_plan(kChildUnresolved)); }

template <class T>
using Boxed = ast::Box<T>;

// The root boxed inside `root` when it is of kind T.
template <class T>
const Boxed<T>* root_of_kind(const SelectedExecutableRunRoot& root) {
  return std::get_if<Boxed<T>>(&root.form());
}

}  // namespace

PlannerError unsupported_root_construction(SelectedRootConstructionError error) {
  return unsupported_plan(message(error));
}

PlannerError unsupported_alternative_construction(SelectedExecutableAlternativeRoot::ClassifyMismatch mismatch) {
  return unsupported_plan(SelectedExecutableAlternativeRoot::message(mismatch));
}

std::optional<MemoPlanChoice> choice_of(const Memo& memo, MemoGroupId group, const DefaultSelection& selection) {
  const MemoExpr* expression = memo.expression(selection.entry->expression);
  if (expression == nullptr) return std::nullopt;
  return MemoPlanChoice{group, selection.entry, selection.cost, expression};
}

std::expected<MemoChildPlanContext, PlannerError> MemoChildPlanContext::exactly(MemoChildPlanContext context,
                                                                                std::size_t expected,
                                                                                std::string_view reason) {
  if (context.count() != expected) return std::unexpected(unsupported_plan(reason));
  return context;
}

std::expected<MemoPlanChoice, PlannerError> MemoChildPlanContext::selected(std::size_t index) const {
  if (index >= children_.size()) return unresolved();
  const MemoGroupId group = children_[index];
  auto selection = session_->best_default_selection(group);
  if (!selection) return unresolved();
  const std::optional<MemoPlanChoice> choice = choice_of(session_->result().memo, group, *selection);
  if (!choice) return unresolved();
  return *choice;
}

std::expected<MemoPlanChoice, PlannerError> MemoChildPlanContext::into_selected(std::size_t index) && {
  return selected(index);
}

std::expected<SelectedRootPlanCase, PlannerError> SelectedRootPlanCase::classify(const LogicalExpr& logical,
                                                                                const PhysicalExpr& physical) {
  using K = Kind;
  auto need = [&](bool shape, K kind) -> std::expected<SelectedRootPlanCase, PlannerError> {
    if (!shape) return std::unexpected(unsupported_root_construction(SelectedRootConstructionError::FamilyShapeMismatch));
    return SelectedRootPlanCase{kind, std::nullopt};
  };
  const bool barrier = physical.get_if<PhysicalExpr::Barrier>() != nullptr;
  const bool pipeline = physical.get_if<PhysicalPipeline>() != nullptr;
  const auto* control = physical.get_if<PhysicalControlKind>();
  switch (logical.kind()) {
    case LogicalExprKind::RootIndexDdl:
      return need(barrier, K::IndexDdl);
    case LogicalExprKind::RootMutation:
      return need(barrier, K::Mutation);
    case LogicalExprKind::RootBranch:
      return need(control != nullptr && *control == PhysicalControlKind::Branch, K::Branch);
    case LogicalExprKind::RootRepeat:
      return need(control != nullptr && *control == PhysicalControlKind::Repeat, K::Repeat);
    case LogicalExprKind::RootShortestPath:
      return need(physical.get_if<PhysicalExpr::ShortestPath>() != nullptr, K::ShortestPath);
    case LogicalExprKind::RootPipeline:
      return need(pipeline, K::Pipeline);
    case LogicalExprKind::StreamProject:
    case LogicalExprKind::StreamAggregate:
    case LogicalExprKind::StreamReserved:
    case LogicalExprKind::StreamVariableWrite:
      return need(pipeline, K::Terminal);
    default:
      break;
  }
  const std::optional<SelectedExecutableAlternativeFamily> family = planner::classify(logical, physical);
  if (!family) return std::unexpected(unsupported_alternative_construction({false}));
  return SelectedRootPlanCase{K::Alternative, family};
}

SelectedCascadesPlanner::RunRoot SelectedCascadesPlanner::selected_run_root_from_optimizer_plan(
    SelectionSession& session, const MemoPlanChoice& choice) const {
  const LogicalExpr& logical = choice.expression->expression.expr;
  const PhysicalAlternativeEntry& entry = *choice.alternative;
  SelectedPhysicalPlan plan{entry.alternative.delivered(), entry.alternative.expr(), choice.cost};
  SelectedRootProvenance provenance{choice.expression->expression.children, entry.rule, choice.group,
                                    choice.expression->id, entry.id};
  const SelectedRootPlanCase root_case = QUARN_TRY(SelectedRootPlanCase::classify(logical, plan.expr));
  auto children = [&] { return MemoChildPlanContext(provenance.children.groups, session); };
  // A constructor's result boxed into the run root, or its failure's error.
  auto boxed = [](auto built) -> RunRoot {
    if (!built) return std::unexpected(unsupported_root_construction(built.error()));
    using T = typename decltype(built)::value_type;
    return SelectedExecutableRunRoot(ast::Box<T>(*std::move(built)));
  };
  using K = SelectedRootPlanCase::Kind;
  switch (root_case.kind) {
    case K::IndexDdl:
      return boxed(SelectedRootIndexDdl::create(std::move(plan), std::move(provenance),
                                                logical.get_if<RootIndexDdl>()->plan));
    case K::ShortestPath:
      return boxed(SelectedRootShortestPath::create(std::move(plan), std::move(provenance),
                                                    logical.get_if<RootShortestPath>()->plan));
    case K::Mutation: {
      std::optional<MemoChildPlanContext> context = children();
      SelectedMutationPlan mutation =
          QUARN_TRY(selected_mutation_plan(logical.get_if<RootMutation>()->plan, context));
      return boxed(SelectedRootMutation::create(std::move(plan), std::move(provenance), std::move(mutation)));
    }
    case K::Branch:
      return selected_branch_run_root(*logical.get_if<RootBranch>(), std::move(plan), std::move(provenance),
                                      children());
    case K::Repeat:
      return selected_repeat_run_root(*logical.get_if<RootRepeat>(), std::move(plan), std::move(provenance),
                                      children());
    case K::Pipeline: {
      const RootPipeline& pipeline = *logical.get_if<RootPipeline>();
      SelectedRootStreamInput input =
          QUARN_TRY(selected_root_stream_input_with_memo_children(pipeline.input(), children()));
      return boxed(SelectedRootPipeline::create(std::move(plan), std::move(provenance), std::move(input),
                                                pipeline.ops()));
    }
    case K::Terminal: {
      const auto [stream, terminal] = std::visit(
          base::Overloaded{
              [](const StreamProject& t) { return std::pair{&*t.input, SelectedRootTerminal(t.projection)}; },
              [](const StreamAggregate& t) { return std::pair{&*t.input, SelectedRootTerminal(t.aggregate)}; },
              [](const StreamReserved& t) { return std::pair{&*t.input, SelectedRootTerminal(t.op)}; },
              [](const StreamVariableWrite& t) { return std::pair{&*t.input, SelectedRootTerminal(t.op)}; },
              [](const auto&) -> std::pair<const RootStream*, SelectedRootTerminal> {
                base::program_fault("a terminal case has a terminal expression");
              }},
          logical.form());
      SelectedRootStreamInput input = QUARN_TRY(selected_root_stream_input_with_memo_children(*stream, children()));
      return boxed(SelectedRootTerminalPlan::create(std::move(plan), std::move(provenance), std::move(input),
                                                    terminal));
    }
    case K::Alternative: {
      auto root = SelectedExecutableAlternativeRoot::new_classified(logical, std::move(plan), std::move(provenance),
                                                                    *root_case.family);
      if (!root) return std::unexpected(unsupported_alternative_construction(root.error()));
      return SelectedExecutableRunRoot(ast::Box<SelectedExecutableAlternativeRoot>(*std::move(root)));
    }
  }
  base::program_fault("every root case is dispatched");
}

std::expected<std::vector<SelectedExecutableRunRoot>, PlannerError> SelectedCascadesPlanner::selected_flow_children(
    std::size_t expected, MemoChildPlanContext context) const {
  if (context.count() != expected) return std::unexpected(unsupported_plan(kChildArity));
  std::vector<SelectedExecutableRunRoot> roots;
  roots.reserve(expected);
  for (std::size_t i = 0; i < expected; ++i) {
    const MemoPlanChoice choice = QUARN_TRY(context.selected(i));
    context.advance();
    SelectedExecutableRunRoot root = QUARN_TRY(selected_run_root_from_optimizer_plan(context.session(), choice));
    roots.push_back(std::move(root));
  }
  return roots;
}

SelectedCascadesPlanner::RunRoot SelectedCascadesPlanner::selected_branch_run_root(
    const RootBranch& logical, SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
    MemoChildPlanContext context) const {
  std::vector<const LogicalExpr*> inputs{&*logical.input};
  collect_branch_plan_inputs(logical.plan, inputs);
  std::vector<SelectedExecutableRunRoot> roots = QUARN_TRY(selected_flow_children(inputs.size(), std::move(context)));
  auto [input, branches] = QUARN_TRY(split_selected_branch_roots(logical.plan, std::move(roots)));
  SelectedBranchPlan branch = QUARN_TRY(selected_branch_plan_from_roots(logical.plan, std::move(branches)));
  auto built = SelectedRootBranch::create(std::move(plan), std::move(provenance), std::move(branch), std::move(input));
  if (!built) return std::unexpected(unsupported_root_construction(built.error()));
  return SelectedExecutableRunRoot(ast::Box<SelectedRootBranch>(*std::move(built)));
}

SelectedCascadesPlanner::RunRoot SelectedCascadesPlanner::selected_repeat_run_root(
    const RootRepeat& logical, SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
    MemoChildPlanContext context) const {
  std::vector<SelectedExecutableRunRoot> roots = QUARN_TRY(selected_flow_children(2, std::move(context)));
  SelectedRepeatRoots pair = QUARN_TRY(SelectedRepeatRoots::create(std::move(roots)));
  SelectedRepeatPlan repeat{ast::Box<SelectedExecutableRunRoot>(std::move(pair.body)), logical.plan.stop,
                            logical.plan.emit, logical.plan.max_depth};
  auto built =
      SelectedRootRepeat::create(std::move(plan), std::move(provenance), std::move(repeat), std::move(pair.input));
  if (!built) return std::unexpected(unsupported_root_construction(built.error()));
  return SelectedExecutableRunRoot(ast::Box<SelectedRootRepeat>(*std::move(built)));
}

SelectedCascadesPlanner::RunRoot SelectedCascadesPlanner::selected_root_stream_child(
    std::optional<MemoChildPlanContext> context) const {
  if (!context) return std::unexpected(unsupported_plan(kNoChildContext));
  if (context->count() != 1) return std::unexpected(unsupported_plan(kStreamChildNotOne));
  SelectionSession& session = context->session();
  const MemoPlanChoice choice = QUARN_TRY(std::move(*context).into_selected(0));
  return selected_run_root_from_optimizer_plan(session, choice);
}

std::expected<SelectedRootStreamInput, PlannerError> SelectedCascadesPlanner::selected_root_stream_input_with_memo_children(
    const RootStream& input, std::optional<MemoChildPlanContext> context) const {
  using Result = std::expected<SelectedRootStreamInput, PlannerError>;
  if (const auto* access = std::get_if<AccessStream>(&input.form())) return SelectedRootStreamInput(*access);
  if (const auto* variable = std::get_if<VariableSource>(&input.form())) return SelectedRootStreamInput(*variable);
  const SelectedExecutableRunRoot child = QUARN_TRY(selected_root_stream_child(std::move(context)));
  // The child's root when it is of kind T, as the input.
  auto take = [&]<class T>(std::string_view reason) -> Result {
    const Boxed<T>* root = root_of_kind<T>(child);
    if (root == nullptr) return std::unexpected(unsupported_plan(reason));
    return SelectedRootStreamInput(*root);
  };
  return std::visit(
      base::Overloaded{
          [&](const Boxed<RootMutation>&) { return take.operator()<SelectedRootMutation>(kStreamChildFamily); },
          [&](const Boxed<RootBranch>&) { return take.operator()<SelectedRootBranch>(kStreamChildFamily); },
          [&](const Boxed<RootRepeat>&) { return take.operator()<SelectedRootRepeat>(kStreamChildFamily); },
          [&](const Boxed<RootPipeline>&) { return take.operator()<SelectedRootPipeline>(kStreamChildFamily); },
          [&](const AccessStream&) -> Result { base::program_fault("access streams are local inputs"); },
          [&](const VariableSource&) -> Result { base::program_fault("variable sources are local inputs"); },
          [&](const auto&) { return take.operator()<SelectedRootTerminalPlan>(kStreamChildNotTerminal); }},
      input.form());
}

SelectedCascadesPlanner::RunRoot SelectedCascadesPlanner::selected_mutation_child(
    std::optional<MemoChildPlanContext>& context) const {
  if (!context) return std::unexpected(unsupported_plan(kChildUnresolved));
  const MemoPlanChoice choice = QUARN_TRY(context->selected(context->next()));
  context->advance();
  return selected_run_root_from_optimizer_plan(context->session(), choice);
}

std::expected<std::optional<SelectedExecutableRunRoot>, PlannerError> SelectedCascadesPlanner::selected_mutation_input(
    bool has_input, std::optional<MemoChildPlanContext>& context) const {
  if (!has_input) return std::nullopt;
  SelectedExecutableRunRoot root = QUARN_TRY(selected_mutation_child(context));
  return std::optional<SelectedExecutableRunRoot>(std::move(root));
}

std::expected<SelectedMutationPlan, PlannerError> SelectedCascadesPlanner::selected_mutation_plan(
    const MutationPlan<LogicalExpr>& logical, std::optional<MemoChildPlanContext>& context) const {
  using L = MutationPlan<LogicalExpr>;
  using S = SelectedMutationPlan;
  using Input = MutationInput<SelectedExecutableRunRoot>;
  using Result = std::expected<S, PlannerError>;
  auto has_input = [](const MutationInput<LogicalExpr>& input) {
    return std::holds_alternative<MutationInput<LogicalExpr>::FromInput>(input.form());
  };
  const bool source = std::visit(base::Overloaded{[&](const L::AddNode& m) { return !has_input(m.input); },
                                                  [&](const L::DropEdgeById& m) { return !has_input(m.input); },
                                                  [](const auto&) { return false; }},
                                 logical.form());
  if (source) {
    context.reset();
  } else {
    context = QUARN_TRY(MemoChildPlanContext::exactly(*std::move(context), 1, kChildArity));
  }
  // The selected input of a mutation that may start a stream.
  auto optional_input = [&](const MutationInput<LogicalExpr>& input) -> std::expected<Input, PlannerError> {
    std::optional<SelectedExecutableRunRoot> root = QUARN_TRY(selected_mutation_input(has_input(input), context));
    if (!root) return Input(Input::Source{});
    return Input(Input::FromInput{ast::Box<SelectedExecutableRunRoot>(*std::move(root))});
  };
  auto required_input = [&]() -> std::expected<ast::Box<SelectedExecutableRunRoot>, PlannerError> {
    SelectedExecutableRunRoot root = QUARN_TRY(selected_mutation_child(context));
    return ast::Box<SelectedExecutableRunRoot>(std::move(root));
  };
  return std::visit(
      base::Overloaded{
          [&](const L::AddNode& m) -> Result {
            Input input = QUARN_TRY(optional_input(m.input));
            return S(S::AddNode{std::move(input), m.label, m.properties});
          },
          [&](const L::AddEdge& m) -> Result {
            auto input = QUARN_TRY(required_input());
            return S(S::AddEdge{std::move(input), m.label, m.to, m.properties});
          },
          [&](const L::SetProperty& m) -> Result {
            auto input = QUARN_TRY(required_input());
            return S(S::SetProperty{std::move(input), m.name, m.value});
          },
          [&](const L::RemoveProperty& m) -> Result {
            auto input = QUARN_TRY(required_input());
            return S(S::RemoveProperty{std::move(input), m.name});
          },
          [&](const L::Drop&) -> Result {
            auto input = QUARN_TRY(required_input());
            return S(S::Drop{std::move(input)});
          },
          [&](const L::DropEdge& m) -> Result {
            auto input = QUARN_TRY(required_input());
            return S(S::DropEdge{std::move(input), m.to});
          },
          [&](const L::DropEdgeLabeled& m) -> Result {
            auto input = QUARN_TRY(required_input());
            return S(S::DropEdgeLabeled{std::move(input), m.to, m.label});
          },
          [&](const L::DropEdgeById& m) -> Result {
            Input input = QUARN_TRY(optional_input(m.input));
            return S(S::DropEdgeById{std::move(input), m.edges});
          }},
      logical.form());
}

}  // namespace quarn::planner::selected
