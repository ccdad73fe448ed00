#include "planner/analysis/prune.h"

#include "base/try.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"

namespace quarn::planner::analysis {
namespace {

using ast::Predicate;
using P = PrunedPredicate;

// One pass over the children of an and (kIsAnd) or an or: the absorbing
// outcome ends it, the neutral one drops the child.
template <bool kIsAnd>
std::expected<P, PlannerError> prune_junction(const std::vector<Predicate>& children) {
  std::vector<Predicate> survivors;
  for (const Predicate& child : children) {
    P pruned = QUARN_TRY(prune_statically_impossible_branches_inner(child));
    if (std::holds_alternative<P::Impossible>(pruned.form)) {
      if (kIsAnd) return P{P::Impossible{}};
      continue;
    }
    if (std::holds_alternative<P::AlwaysTrue>(pruned.form)) {
      if (!kIsAnd) return P{P::AlwaysTrue{}};
      continue;
    }
    survivors.push_back(std::move(std::get<P::Keep>(pruned.form).predicate));
  }
  if (survivors.empty()) return kIsAnd ? P{P::AlwaysTrue{}} : P{P::Impossible{}};
  if (survivors.size() == 1) return feasible_pruned_predicate(std::move(survivors.front()));
  if (kIsAnd) return checked_pruned_predicate(Predicate::And{std::move(survivors)});
  return checked_pruned_predicate(Predicate::Or{std::move(survivors)});
}

}  // namespace

std::expected<P, PlannerError> feasible_pruned_predicate(Predicate predicate) {
  LabelScope scope = QUARN_TRY(label_scope(predicate));
  if (std::holds_alternative<LabelScope::Contradiction>(scope.form)) return P{P::Impossible{}};
  return P{P::Keep{std::move(predicate), std::move(scope)}};
}

std::expected<P, PlannerError> checked_pruned_predicate(Predicate predicate) {
  if (static_predicate_value(predicate) == true) return P{P::AlwaysTrue{}};
  if (predicate_is_statically_impossible(predicate)) return P{P::Impossible{}};
  return feasible_pruned_predicate(std::move(predicate));
}

std::expected<P, PlannerError> prune_statically_impossible_branches_inner(const Predicate& predicate) {
  if (const auto* a = std::get_if<Predicate::And>(&predicate.form()); a && !a->predicates.empty()) {
    return prune_junction<true>(a->predicates);
  }
  if (const auto* o = std::get_if<Predicate::Or>(&predicate.form()); o && !o->predicates.empty()) {
    return prune_junction<false>(o->predicates);
  }
  return checked_pruned_predicate(predicate);
}

}  // namespace quarn::planner::analysis
