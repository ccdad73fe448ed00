#include "planner/exec/exec_plan.h"

#include "base/try.h"
#include "planner/debug_form.h"
#include "planner/exec/execution_order.h"

namespace quarn::planner {

std::span<const ExecStepId> ExecExecutionStage::iter() const {
  if (const auto* serial = std::get_if<Serial>(&form_)) return std::span<const ExecStepId>(&serial->step, 1);
  return std::get<Parallel>(form_).steps.slice();
}

void append_debug(std::string& out, const ExecExecutionStage& stage) {
  if (const auto* serial = std::get_if<ExecExecutionStage::Serial>(&stage.form())) {
    append_debug_tuple(out, "Serial", serial->step);
    return;
  }
  const auto& parallel = std::get<ExecExecutionStage::Parallel>(stage.form());
  DebugRecord(out, "Parallel")
      .field("steps", parallel.steps.items())
      .field("width", parallel.width)
      .field("independent_branches", parallel.independent_branches);
}

ExecutableSubplan::ExecutableSubplan(std::vector<ExecStep> steps, ExecExecutionOrder order, ExecStepId root)
    : steps_(std::move(steps)), order_(std::move(order)), root_(root) {}
ExecutableSubplan::ExecutableSubplan(const ExecutableSubplan&) = default;
ExecutableSubplan::ExecutableSubplan(ExecutableSubplan&&) noexcept = default;
ExecutableSubplan& ExecutableSubplan::operator=(const ExecutableSubplan&) = default;
ExecutableSubplan& ExecutableSubplan::operator=(ExecutableSubplan&&) noexcept = default;
ExecutableSubplan::~ExecutableSubplan() = default;

bool operator==(const ExecutableSubplan& a, const ExecutableSubplan& b) {
  return a.steps_ == b.steps_ && a.order_ == b.order_ && a.root_ == b.root_;
}

std::expected<ExecutableSubplan, ExecPlanError> ExecutableSubplan::create(std::vector<ExecStep> steps,
                                                                          ExecStepId root) {
  ExecExecutionOrder order = QUARN_TRY(planner::execution_order(steps, root));
  return ExecutableSubplan(std::move(steps), std::move(order), root);
}

std::expected<ExecutablePlan, ExecPlanError> ExecutablePlan::create(PlanMode mode, ReturnPlan return_plan,
                                                                    std::vector<ExecStep> steps, ExecStepId root,
                                                                    PlanningTrace planning_trace,
                                                                    PlanningStats planning_stats) {
  ExecExecutionOrder order = QUARN_TRY(planner::execution_order(steps, root));
  return ExecutablePlan(mode, std::move(return_plan), std::move(steps), root, std::move(order),
                        std::move(planning_trace), planning_stats);
}

namespace {

std::string_view expand_name(const ExpandPlan& plan) {
  const bool edges = plan.output == ExpandOutput::Edges;
  switch (plan.direction) {
    case ExpandDirection::Out:
      return edges ? "out_e()" : "out()";
    case ExpandDirection::In:
      return edges ? "in_e()" : "in_()";
    case ExpandDirection::Both:
      break;
  }
  return edges ? "both_e()" : "both()";
}

std::string_view projection_name(const ProjectionPlan& plan) {
  return std::visit(
      [](const auto& p) -> std::string_view {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ProjectionPlan::Unit>) {
          switch (p) {
            case ProjectionPlan::Unit::Count:
              return "count()";
            case ProjectionPlan::Unit::Exists:
              return "exists()";
            case ProjectionPlan::Unit::Id:
              return "id()";
            case ProjectionPlan::Unit::Label:
              return "label()";
            case ProjectionPlan::Unit::EdgeProperties:
              break;
          }
          return "edge_properties()";
        } else if constexpr (std::is_same_v<P, ProjectionPlan::Values>) {
          return "values()";
        } else if constexpr (std::is_same_v<P, ProjectionPlan::ValueMap>) {
          return "value_map()";
        } else if constexpr (std::is_same_v<P, ProjectionPlan::Project>) {
          return "project()";
        } else {
          return "project_bindings()";
        }
      },
      plan.form());
}

std::string_view variable_name(ExecVariableOpKind kind) {
  switch (kind) {
    case ExecVariableOpKind::SourceInject:
      return "source_inject()";
    case ExecVariableOpKind::As:
      return "as()";
    case ExecVariableOpKind::Store:
      return "store()";
    case ExecVariableOpKind::Select:
      return "select()";
    case ExecVariableOpKind::Bind:
      return "bind()";
    case ExecVariableOpKind::Inject:
      return "inject()";
    case ExecVariableOpKind::Within:
      return "within()";
    case ExecVariableOpKind::Without:
      break;
  }
  return "without()";
}

std::string_view branch_name(const ExecBranchPlan& plan) {
  switch (plan.form().index()) {
    case 0:
      return "union()";
    case 1:
    case 2:
      return "choose()";
    case 3:
      return "coalesce()";
    default:
      return "optional()";
  }
}

std::string_view reserved_name(const ReservedOp& op) {
  return std::visit(
      [](const auto& r) -> std::string_view {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ReservedOp::Unit>) {
          switch (r) {
            case ReservedOp::Unit::Fold:
              return "fold()";
            case ReservedOp::Unit::Unfold:
              return "unfold()";
            case ReservedOp::Unit::Path:
              return "path()";
            case ReservedOp::Unit::SimplePath:
              return "simple_path()";
            case ReservedOp::Unit::SackGet:
              break;
          }
          return "sack()";
        } else if constexpr (std::is_same_v<R, ReservedOp::WithSack>) {
          return "with_sack()";
        } else if constexpr (std::is_same_v<R, ReservedOp::SackSet>) {
          return "sack_assign()";
        } else {
          return "sack_add()";
        }
      },
      op.form());
}

}  // namespace

std::string_view ExecOp::display_name() const {
  return std::visit(
      [](const auto& op) -> std::string_view {
        using O = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<O, Source>) return "source()";
        else if constexpr (std::is_same_v<O, KvRead>) return "kv_read()";
        else if constexpr (std::is_same_v<O, Expand>) return expand_name(op.plan);
        else if constexpr (std::is_same_v<O, Filter>) return "filter()";
        else if constexpr (std::is_same_v<O, Limit>) return "limit()";
        else if constexpr (std::is_same_v<O, Skip>) return "skip()";
        else if constexpr (std::is_same_v<O, Range>) return "range()";
        else if constexpr (std::is_same_v<O, Dedup>) return "dedup()";
        else if constexpr (std::is_same_v<O, OrderBy>) return "order_by()";
        else if constexpr (std::is_same_v<O, Project>) return projection_name(op.plan);
        else if constexpr (std::is_same_v<O, Aggregate>) return "aggregate()";
        else if constexpr (std::is_same_v<O, Variable>) return variable_name(op.op.kind);
        else if constexpr (std::is_same_v<O, Branch>) return branch_name(op.plan);
        else if constexpr (std::is_same_v<O, Repeat>) return "repeat()";
        else if constexpr (std::is_same_v<O, ShortestPath>) return "shortest_path()";
        else if constexpr (std::is_same_v<O, Mutation>) return "mutation()";
        else if constexpr (std::is_same_v<O, IndexDdl>) return "index_ddl()";
        else if constexpr (std::is_same_v<O, Merge>) return "merge()";
        else if constexpr (std::is_same_v<O, Reserved>) return reserved_name(op.op);
        else if constexpr (std::is_same_v<O, ForEach>) return "for_each()";
        else if constexpr (std::is_same_v<O, Barrier>) return "barrier()";
        else return "noop()";
      },
      form_);
}

}  // namespace quarn::planner
