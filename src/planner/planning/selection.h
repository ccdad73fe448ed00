// Plan selection: the optimizer's cheapest alternative of an entry root,
// and recursively of the memo children its shape needs, turned into a
// `SelectedExecutableRunRoot` in the shape of the query.
//
// At every level the logical expression, the chosen physical alternative
// and the number and kinds of the memo children must agree; a disagreement
// is a broken expectation between the planner's own stages, reported as
// "unsupported cascades plan: {}" with a fixed text. Nothing is repaired.
//
// The selected tree owns copies of everything it keeps; the memo is only
// read. The session caches each group's default selection, so a child group
// shared by several roots is chosen once (its run root is built per parent).
//
// Recursion follows the memo's child edges, which mirror the request's
// nesting; the request reader's nesting budget bounds its depth.
//
// Thread-safety: one session per planning call, on one thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "planner/error/planner_error.h"
#include "planner/exec/selected_plan.h"
#include "planner/optimizer/result.h"
#include "planner/optimizer/selection.h"

namespace quarn::planner::selected {

// The fixed reasons of "unsupported cascades plan: {}" raised while the
// optimizer's result becomes selected run roots.
inline constexpr std::string_view kRootCountMismatch =
    "selected optimizer result root count did not match pending roots";
inline constexpr std::string_view kNoBestAlternative =
    "selected optimizer result did not contain a best physical alternative";
inline constexpr std::string_view kOptimizedCountMismatch =
    "selected optimized roots did not match pending-root batch indexes";
inline constexpr std::string_view kRootUseMismatch = "selected batch root use did not match optimized roots";
inline constexpr std::string_view kChildArity = "selected memo-child provenance arity did not match parent shape";
inline constexpr std::string_view kNoChildContext =
    "selected child-bearing root did not have optimizer memo-child context";
inline constexpr std::string_view kChildUnresolved =
    "selected memo-child provenance did not resolve to a best child plan";
inline constexpr std::string_view kStreamChildNotOne =
    "selected root-stream child provenance was not exactly one child";
inline constexpr std::string_view kStreamChildFamily = "selected root-stream child had the wrong selected root family";
inline constexpr std::string_view kStreamChildNotTerminal =
    "selected terminal root-stream child was not a terminal root";

// The error "unsupported cascades plan: {}" of a root construction failure.
PlannerError unsupported_root_construction(SelectedRootConstructionError error);
// The same for the failure of an alternative root's family proof.
PlannerError unsupported_alternative_construction(SelectedExecutableAlternativeRoot::ClassifyMismatch mismatch);

// One optimizer choice: a memo group, its chosen alternative with the
// selection's total cost, and the memo expression the alternative
// implements. Borrows from the optimization result.
struct MemoPlanChoice {
  MemoGroupId group;
  const PhysicalAlternativeEntry* alternative;
  CostVector cost;
  const MemoExpr* expression;
};

// The choice of `selection` for `group`, or nothing when the alternative
// names a memo expression the memo does not hold under that id.
std::optional<MemoPlanChoice> choice_of(const Memo& memo, MemoGroupId group, const DefaultSelection& selection);

// A cursor over the child groups of one memo expression.
class MemoChildPlanContext {
 public:
  MemoChildPlanContext(std::vector<MemoGroupId> children, SelectionSession& session)
      : children_(std::move(children)), session_(&session) {}

  std::size_t count() const { return children_.size(); }
  std::size_t next() const { return next_; }
  void advance() { ++next_; }

  // The context when it has exactly `expected` children; otherwise the
  // error with the fixed `reason`.
  static std::expected<MemoChildPlanContext, PlannerError> exactly(MemoChildPlanContext context,
                                                                   std::size_t expected, std::string_view reason);

  // The best default choice of child `index`. Any failure (index out of
  // range, no selection, an unresolved memo expression) gives
  // "selected memo-child provenance did not resolve to a best child plan".
  std::expected<MemoPlanChoice, PlannerError> selected(std::size_t index) const;
  std::expected<MemoPlanChoice, PlannerError> into_selected(std::size_t index) &&;

  SelectionSession& session() const { return *session_; }

 private:
  std::vector<MemoGroupId> children_;
  SelectionSession* session_;
  std::size_t next_ = 0;
};

// The case of a root, by its logical kind.
struct SelectedRootPlanCase {
  enum class Kind : std::uint8_t { IndexDdl, Mutation, Branch, Repeat, ShortestPath, Pipeline, Terminal, Alternative };
  Kind kind;
  std::optional<SelectedExecutableAlternativeFamily> family;  // set for Alternative

  // The case when the physical expression has the shape the logical kind
  // needs; "selected logical root family did not match physical alternative
  // shape" or "selected logical alternative is not an executable selected
  // alternative" otherwise.
  static std::expected<SelectedRootPlanCase, PlannerError> classify(const LogicalExpr& logical,
                                                                   const PhysicalExpr& physical);
};

// The selection operations of one planning call.
class SelectedCascadesPlanner {
 public:
  using RunRoot = std::expected<SelectedExecutableRunRoot, PlannerError>;

  // The run root of `choice`, its children selected through `session`.
  RunRoot selected_run_root_from_optimizer_plan(SelectionSession& session, const MemoPlanChoice& choice) const;

  // All `expected` children in order; a different child count fails with
  // the arity text before any child is selected.
  std::expected<std::vector<SelectedExecutableRunRoot>, PlannerError> selected_flow_children(
      std::size_t expected, MemoChildPlanContext context) const;
  // A branch or repeat root: every memo child selected as a run root of its
  // own, in child order, and stitched into the logical payload's shape.
  RunRoot selected_branch_run_root(const RootBranch& logical, SelectedPhysicalPlan plan,
                                   SelectedRootProvenance provenance, MemoChildPlanContext context) const;
  RunRoot selected_repeat_run_root(const RootRepeat& logical, SelectedPhysicalPlan plan,
                                   SelectedRootProvenance provenance, MemoChildPlanContext context) const;
  // The one child of a non-local root-stream input.
  RunRoot selected_root_stream_child(std::optional<MemoChildPlanContext> context) const;
  std::expected<SelectedRootStreamInput, PlannerError> selected_root_stream_input_with_memo_children(
      const RootStream& input, std::optional<MemoChildPlanContext> context) const;
  // The next child of a mutation with a required input.
  RunRoot selected_mutation_child(std::optional<MemoChildPlanContext>& context) const;
  // The next child of a mutation whose input is optional, when the logical
  // input is present.
  std::expected<std::optional<SelectedExecutableRunRoot>, PlannerError> selected_mutation_input(
      bool has_input, std::optional<MemoChildPlanContext>& context) const;

 private:
  std::expected<SelectedMutationPlan, PlannerError> selected_mutation_plan(
      const MutationPlan<LogicalExpr>& logical, std::optional<MemoChildPlanContext>& context) const;
};

}  // namespace quarn::planner::selected
