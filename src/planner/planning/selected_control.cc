#include "planner/planning/selected_control.h"

#include <cstddef>
#include <optional>

#include "base/overloaded.h"
#include "base/try.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::selected {
namespace {

using native::unsupported_plan;
using Logical = BranchPlan<LogicalExpr>;
using Root = SelectedExecutableRunRoot;

// How many sub-plans a branch plan has.
std::size_t branch_arity(const Logical& plan) {
  return std::visit(base::Overloaded{[](const Logical::Union& u) { return u.plans.size(); },
                                     [](const Logical::Coalesce& c) { return c.plans.size(); },
                                     [](const Logical::ChooseElse&) { return std::size_t{2}; },
                                     [](const auto&) { return std::size_t{1}; }},
                    plan.form());
}

// Hands out the branch roots one by one, in order.
class RootCursor {
 public:
  explicit RootCursor(std::vector<Root> roots) : roots_(std::move(roots)) {}

  std::expected<ast::Box<Root>, PlannerError> next_boxed() {
    Root root = QUARN_TRY(next());
    return ast::Box<Root>(std::move(root));
  }
  std::expected<Root, PlannerError> next() {
    if (next_ >= roots_.size()) return std::unexpected(unsupported_plan(kBranchRootsReconstruct));
    return std::move(roots_[next_++]);
  }
  // One root per plan of `plans`, as a list of at least N.
  template <std::size_t N>
  std::expected<AtLeast<Root, N>, PlannerError> list(const AtLeast<LogicalExpr, N>& plans) {
    std::vector<Root> taken;
    taken.reserve(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
      Root root = QUARN_TRY(next());
      taken.push_back(std::move(root));
    }
    return *AtLeast<Root, N>::try_from_vec(std::move(taken));
  }
  bool exhausted() const { return next_ == roots_.size(); }

 private:
  std::vector<Root> roots_;
  std::size_t next_ = 0;
};

}  // namespace

void collect_branch_plan_inputs(const Logical& plan, std::vector<const LogicalExpr*>& inputs) {
  std::visit(base::Overloaded{[&](const Logical::Union& u) {
                                for (const LogicalExpr& p : u.plans) inputs.push_back(&p);
                              },
                              [&](const Logical::Coalesce& c) {
                                for (const LogicalExpr& p : c.plans) inputs.push_back(&p);
                              },
                              [&](const Logical::Choose& c) { inputs.push_back(&*c.then_plan); },
                              [&](const Logical::ChooseElse& c) {
                                inputs.push_back(&*c.then_plan);
                                inputs.push_back(&*c.else_plan);
                              },
                              [&](const Logical::Optional& o) { inputs.push_back(&*o.plan); }},
             plan.form());
}

std::expected<std::pair<Root, std::vector<Root>>, PlannerError> split_selected_branch_roots(const Logical& plan,
                                                                                           std::vector<Root> roots) {
  const std::size_t arity = branch_arity(plan);
  if (roots.size() != arity + 1) return std::unexpected(unsupported_plan(kBranchRootsArity));
  Root input = std::move(roots.front());
  std::vector<Root> branches;
  branches.reserve(arity);
  for (std::size_t i = 1; i < roots.size(); ++i) branches.push_back(std::move(roots[i]));
  return std::pair{std::move(input), std::move(branches)};
}

std::expected<SelectedBranchPlan, PlannerError> selected_branch_plan_from_roots(const Logical& plan,
                                                                               std::vector<Root> roots) {
  using Result = std::expected<SelectedBranchPlan, PlannerError>;
  using S = SelectedBranchPlan;
  RootCursor cursor(std::move(roots));
  Result built = std::visit(
      base::Overloaded{[&](const Logical::Union& u) -> Result {
                         AtLeast<Root, 2> plans = QUARN_TRY(cursor.list(u.plans));
                         return S(S::Union{std::move(plans)});
                       },
                       [&](const Logical::Coalesce& c) -> Result {
                         AtLeast<Root, 1> plans = QUARN_TRY(cursor.list(c.plans));
                         return S(S::Coalesce{std::move(plans)});
                       },
                       [&](const Logical::Choose& c) -> Result {
                         ast::Box<Root> then_plan = QUARN_TRY(cursor.next_boxed());
                         return S(S::Choose{c.condition, std::move(then_plan)});
                       },
                       [&](const Logical::ChooseElse& c) -> Result {
                         ast::Box<Root> then_plan = QUARN_TRY(cursor.next_boxed());
                         ast::Box<Root> else_plan = QUARN_TRY(cursor.next_boxed());
                         return S(S::ChooseElse{c.condition, std::move(then_plan), std::move(else_plan)});
                       },
                       [&](const Logical::Optional&) -> Result {
                         ast::Box<Root> only = QUARN_TRY(cursor.next_boxed());
                         return S(S::Optional{std::move(only)});
                       }},
      plan.form());
  if (built && !cursor.exhausted()) return std::unexpected(unsupported_plan(kBranchRootsReconstruct));
  return built;
}

std::expected<SelectedRepeatRoots, PlannerError> SelectedRepeatRoots::create(std::vector<Root> roots) {
  if (roots.size() != 2) return std::unexpected(unsupported_plan(kRepeatRootsArity));
  return SelectedRepeatRoots{std::move(roots[0]), std::move(roots[1])};
}

}  // namespace quarn::planner::selected
