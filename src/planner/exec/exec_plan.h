// The executable plan: the interpreter's only input. A validated DAG of
// steps, each carrying one operation, with a root step whose output is the
// result and a precomputed order of serial and parallel stages. Subplans of
// the same shape are the bodies of branch, repeat and for_each operations
// and live only inside them.
//
// Plans and subplans are built only through `ExecutablePlan::create` and
// `ExecutableSubplan::create`, which validate the DAG and order it; every
// plan that exists is valid. Copies are deep.
//
// Thread-safety: plain values, immutable once built.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/box.h"
#include "planner/catalog/catalog.h"
#include "planner/cost/cost.h"
#include "planner/exec/exec_plan_error.h"
#include "planner/exec/kv_read.h"
#include "planner/ir/access.h"
#include "planner/ir/batch.h"
#include "planner/ir/contracts.h"
#include "planner/ir/control_flow.h"
#include "planner/ir/expr.h"
#include "planner/ir/index_ddl.h"
#include "planner/ir/mutation.h"
#include "planner/ir/order.h"
#include "planner/ir/projection.h"
#include "planner/ir/stream.h"
#include "planner/planning/planning_stats.h"
#include "planner/planning/trace.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

// Whether a step runs at all.
class ExecStepCondition {
 public:
  struct Always {
    friend bool operator==(const Always&, const Always&) = default;
  };
  // Runs only if the named earlier step produced a non-empty output; that
  // step must be reachable through the step's dependencies.
  struct PreviousResultNotEmpty {
    ExecStepId step;
    friend bool operator==(const PreviousResultNotEmpty&, const PreviousResultNotEmpty&) = default;
  };
  using Form = std::variant<Always, BatchVariableConditionPlan, PreviousResultNotEmpty>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ExecStepCondition(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const ExecStepCondition&, const ExecStepCondition&) = default;

 private:
  Form form_;
};

// How the stage scheduler may group a step.
class ExecSchedule {
 public:
  // No constraint: the step may run inside a parallel stage.
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  // Never runs concurrently with other steps.
  struct Serial {
    friend bool operator==(const Serial&, const Serial&) = default;
  };
  // The step's dependencies (at least two) form a parallel group of at most
  // `width` concurrent members.
  struct Parallel {
    bool independent_branches;
    PositiveUsize width;
    friend bool operator==(const Parallel&, const Parallel&) = default;
  };
  using Form = std::variant<Any, Serial, Parallel>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ExecSchedule(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  bool is_serial() const { return std::holds_alternative<Serial>(form_); }
  const Parallel* parallel() const { return std::get_if<Parallel>(&form_); }
  friend bool operator==(const ExecSchedule&, const ExecSchedule&) = default;

 private:
  Form form_;
};

// A simple access leaf in executable form. Node leaves of an equality index
// also keep the index's unique flag.
template <class K>
class ExecElementAccessPlan {
 public:
  // Leaves that carry over from the access plan unchanged.
  using Empty = typename AccessPlan<K>::Empty;
  using FromParam = typename AccessPlan<K>::FromParam;
  using FromVar = typename AccessPlan<K>::FromVar;
  using AllScan = typename AccessPlan<K>::AllScan;
  using LabelScan = typename AccessPlan<K>::LabelScan;
  using VectorSearch = typename AccessPlan<K>::VectorSearch;
  using TextSearch = typename AccessPlan<K>::TextSearch;
  // Index leaves keep the index key and what is looked up, not the catalog
  // entry.
  struct EqualityIndex {
    catalog::ScopedPropertyKey key;
    IndexValue value;
    bool unique;  // always false for edges
    friend bool operator==(const EqualityIndex&, const EqualityIndex&) = default;
  };
  struct RangeIndex {
    catalog::ScopedPropertyDirectionKey key;
    IndexRange range;
    friend bool operator==(const RangeIndex&, const RangeIndex&) = default;
  };
  using Form =
      std::variant<Empty, FromParam, FromVar, AllScan, LabelScan, EqualityIndex, RangeIndex, VectorSearch, TextSearch>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ExecElementAccessPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const ExecElementAccessPlan&, const ExecElementAccessPlan&) = default;

 private:
  Form form_;
};
using ExecNodeAccessPlan = ExecElementAccessPlan<NodeAccessKind>;
using ExecEdgeAccessPlan = ExecElementAccessPlan<EdgeAccessKind>;

// A leaf that reads at most `limit` rows.
struct ExecLimitedAccessPlan {
  std::variant<ExecNodeAccessPlan, ExecEdgeAccessPlan> access;
  PositiveUsize limit;
  friend bool operator==(const ExecLimitedAccessPlan&, const ExecLimitedAccessPlan&) = default;
};

using ExecAccessPlan = std::variant<ExecNodeAccessPlan, ExecEdgeAccessPlan, ExecLimitedAccessPlan>;

// The rows of a mutation step come from its dependencies, never from a
// nested plan: its input slots hold this marker.
struct ExecStepInput {
  friend bool operator==(const ExecStepInput&, const ExecStepInput&) = default;
};

enum class ExecVariableOpKind : std::uint8_t { SourceInject, As, Store, Select, Bind, Inject, Within, Without };

// A variable operation: `source_inject` reads the request variable as a
// stream's source, `as` and `store` write it, the others are pure.
struct ExecVariableOp {
  ExecVariableOpKind kind;
  NonEmptyString variable;
  friend bool operator==(const ExecVariableOp&, const ExecVariableOp&) = default;
};

// How a merge step combines the outputs of its dependencies.
enum class ExecMergeMode : std::uint8_t { PointIdBatches = 0, Union = 1, Intersection = 2 };

struct ExecStep;

// One stage of the execution order: a step alone, or steps that may run
// concurrently.
class ExecExecutionStage {
 public:
  struct Serial {
    ExecStepId step;
    friend bool operator==(const Serial&, const Serial&) = default;
  };
  struct Parallel {
    AtLeast<ExecStepId, 2> steps;
    PositiveUsize width;
    bool independent_branches;
    friend bool operator==(const Parallel&, const Parallel&) = default;
  };
  using Form = std::variant<Serial, Parallel>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ExecExecutionStage(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // The stage's step ids: the single id of a serial stage, or the ids of a
  // parallel stage in their stored order. The view lives as long as the
  // stage (walk a stored order, not a temporary copy).
  std::span<const ExecStepId> iter() const;
  friend bool operator==(const ExecExecutionStage&, const ExecExecutionStage&) = default;

 private:
  Form form_;
};
void append_debug(std::string& out, const ExecExecutionStage& stage);

// The stages in run order.
using ExecExecutionOrder = std::vector<ExecExecutionStage>;

// A validated step DAG that is the body of a branch, repeat or for_each.
class ExecutableSubplan {
 public:
  // Validates and orders the steps (see execution_order.h).
  static std::expected<ExecutableSubplan, ExecPlanError> create(std::vector<ExecStep> steps, ExecStepId root);

  ExecutableSubplan(const ExecutableSubplan&);
  ExecutableSubplan(ExecutableSubplan&&) noexcept;
  ExecutableSubplan& operator=(const ExecutableSubplan&);
  ExecutableSubplan& operator=(ExecutableSubplan&&) noexcept;
  ~ExecutableSubplan();

  const std::vector<ExecStep>& steps() const { return steps_; }
  ExecStepId root() const { return root_; }
  ExecExecutionOrder execution_order() const { return order_; }
  const ExecExecutionOrder& stages() const { return order_; }

  friend bool operator==(const ExecutableSubplan&, const ExecutableSubplan&);

 private:
  ExecutableSubplan(std::vector<ExecStep> steps, ExecExecutionOrder order, ExecStepId root);
  std::vector<ExecStep> steps_;
  ExecExecutionOrder order_;
  ExecStepId root_;
};

using ExecBranchPlan = BranchPlan<ExecutableSubplan>;
using ExecRepeatPlan = RepeatPlan<ExecutableSubplan>;

enum class ExecOpKind : std::uint8_t {
  Source,
  KvRead,
  Expand,
  Filter,
  Limit,
  Skip,
  Range,
  Dedup,
  OrderBy,
  Project,
  Aggregate,
  Variable,
  Branch,
  Repeat,
  ShortestPath,
  Mutation,
  IndexDdl,
  Merge,
  Reserved,
  ForEach,
  Barrier,
  Noop,
};

// The operation of one step: 22 kinds, in the order of ExecOpKind.
class ExecOp {
 public:
  struct Source {
    ast::Box<ExecAccessPlan> access;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct KvRead {
    KvReadPlan plan;
    friend bool operator==(const KvRead&, const KvRead&) = default;
  };
  struct Expand {
    ExpandPlan plan;
    friend bool operator==(const Expand&, const Expand&) = default;
  };
  struct Filter {
    PredicatePlan predicate;
    friend bool operator==(const Filter&, const Filter&) = default;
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
  struct Dedup {
    friend bool operator==(const Dedup&, const Dedup&) = default;
  };
  struct OrderBy {
    OrderKeys keys;
    friend bool operator==(const OrderBy&, const OrderBy&) = default;
  };
  struct Project {
    ProjectionPlan plan;
    friend bool operator==(const Project&, const Project&) = default;
  };
  struct Aggregate {
    AggregatePlan plan;
    friend bool operator==(const Aggregate&, const Aggregate&) = default;
  };
  struct Variable {
    ExecVariableOp op;
    friend bool operator==(const Variable&, const Variable&) = default;
  };
  struct Branch {
    ExecBranchPlan plan;
    friend bool operator==(const Branch&, const Branch&) = default;
  };
  struct Repeat {
    ExecRepeatPlan plan;
    friend bool operator==(const Repeat&, const Repeat&) = default;
  };
  struct ShortestPath {
    ShortestPathPlan plan;
    friend bool operator==(const ShortestPath&, const ShortestPath&) = default;
  };
  struct Mutation {
    MutationPlan<ExecStepInput> plan;
    friend bool operator==(const Mutation&, const Mutation&) = default;
  };
  struct IndexDdl {
    IndexDdlPlan plan;
    friend bool operator==(const IndexDdl&, const IndexDdl&) = default;
  };
  struct Merge {
    ExecMergeMode mode;
    friend bool operator==(const Merge&, const Merge&) = default;
  };
  struct Reserved {
    ReservedOp op;
    friend bool operator==(const Reserved&, const Reserved&) = default;
  };
  struct ForEach {
    NonEmptyString param;  // the array parameter to iterate
    ast::Box<ExecutableSubplan> body;
    friend bool operator==(const ForEach&, const ForEach&) = default;
  };
  struct Barrier {
    std::string label;
    friend bool operator==(const Barrier&, const Barrier&) = default;
  };
  struct Noop {
    friend bool operator==(const Noop&, const Noop&) = default;
  };
  using Form = std::variant<Source, KvRead, Expand, Filter, Limit, Skip, Range, Dedup, OrderBy, Project, Aggregate,
                            Variable, Branch, Repeat, ShortestPath, Mutation, IndexDdl, Merge, Reserved, ForEach,
                            Barrier, Noop>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ExecOp(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  ExecOpKind kind() const { return static_cast<ExecOpKind>(form_.index()); }
  // The name the interpreter uses in its messages: "source()", "out_e()",
  // "choose()", "sack_assign()", ...
  std::string_view display_name() const;
  friend bool operator==(const ExecOp&, const ExecOp&) = default;

 private:
  Form form_;
};

struct ExecStep {
  ExecStepId id;
  ExecOp op;
  std::vector<ExecStepId> dependencies;  // in the order the operation reads them
  ExecSchedule schedule;
  ExecStepCondition condition;
  std::optional<NonEmptyString> output_variable;
  DeliveredProperties delivered;
  CostVector cost;
  friend bool operator==(const ExecStep&, const ExecStep&) = default;
};

// Whether the request reads or writes.
enum class PlanMode : std::uint8_t { Read, Write };

// The variables the response returns; absent when the batch returns none.
using ReturnPlan = std::optional<ReturnVariables>;

struct SelectedExecutableBatchLowering;  // lower_selected.h

class ExecutablePlan {
 public:
  // Lowers the selected batch entries into one DAG and builds the plan on
  // its steps and root; a lowering error is returned unchanged.
  // Defined in lower_selected.cc.
  static std::expected<ExecutablePlan, ExecPlanError> from_selected_executable_batch(
      SelectedExecutableBatchLowering input);
  // Validates and orders the steps; on failure every argument is dropped and
  // the first fault is returned.
  static std::expected<ExecutablePlan, ExecPlanError> create(PlanMode mode, ReturnPlan return_plan,
                                                             std::vector<ExecStep> steps, ExecStepId root,
                                                             PlanningTrace planning_trace,
                                                             PlanningStats planning_stats);

  PlanMode mode() const { return mode_; }
  const ReturnPlan& return_plan() const { return return_plan_; }
  const std::vector<ExecStep>& steps() const { return steps_; }
  ExecStepId root() const { return root_; }
  ExecExecutionOrder execution_order() const { return order_; }
  const ExecExecutionOrder& stages() const { return order_; }
  const PlanningTrace& planning_trace() const { return planning_trace_; }
  const PlanningStats& planning_stats() const { return planning_stats_; }

  friend bool operator==(const ExecutablePlan&, const ExecutablePlan&) = default;

 private:
  ExecutablePlan(PlanMode mode, ReturnPlan return_plan, std::vector<ExecStep> steps, ExecStepId root,
                 ExecExecutionOrder order, PlanningTrace planning_trace, PlanningStats planning_stats)
      : mode_(mode),
        return_plan_(std::move(return_plan)),
        steps_(std::move(steps)),
        root_(root),
        order_(std::move(order)),
        planning_trace_(std::move(planning_trace)),
        planning_stats_(planning_stats) {}

  PlanMode mode_;
  ReturnPlan return_plan_;
  std::vector<ExecStep> steps_;
  ExecStepId root_;
  ExecExecutionOrder order_;
  PlanningTrace planning_trace_;
  PlanningStats planning_stats_;
};

}  // namespace quarn::planner
