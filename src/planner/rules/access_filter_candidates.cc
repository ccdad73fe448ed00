#include "planner/rules/access_filter_candidates.h"

#include "planner/analysis/index_atoms.h"
#include "planner/analysis/labels.h"
#include "planner/analysis/prune.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/ir/access_analysis.h"

namespace quarn::planner::rules {

const NonEmptyString* access_filter_label(const AccessPath& access) {
  return std::visit([](const auto& path) { return common_label(*path.source); }, access.form());
}

bool access_is_empty(const AccessPath& access) {
  return std::visit(
      [](const auto& path) {
        using Plan = std::remove_cvref_t<decltype(*path.source)>;
        return std::holds_alternative<typename Plan::Empty>(path.source->form());
      },
      access.form());
}

bool access_filter_has_index_candidate(const AccessFilter& filter) {
  using analysis::PrunedPredicate;
  auto pruned = analysis::prune_statically_impossible_branches_inner(filter.predicate);
  if (!pruned) return false;
  const auto* keep = std::get_if<PrunedPredicate::Keep>(&pruned->form);
  if (keep == nullptr) return false;
  const NonEmptyString* access_label = access_filter_label(filter.access);
  const auto* scoped = std::get_if<analysis::LabelScope::Label>(&keep->scope.form);
  if (access_label != nullptr && scoped != nullptr && *access_label != scoped->label) return false;
  if (access_label == nullptr && scoped == nullptr) return false;
  return analysis::predicate_has_index_atom_candidate(keep->predicate);
}

bool access_filter_has_simplification_candidate(const AccessFilter& filter) {
  if (access_is_empty(filter.access)) return true;
  if (analysis::static_predicate_value(filter.predicate) == true) return true;
  if (analysis::predicate_is_statically_impossible(filter.predicate)) return true;
  const NonEmptyString* label = access_filter_label(filter.access);
  if (label == nullptr) return false;
  if (analysis::predicate_is_tautological_for_label(filter.predicate, label->value())) return true;
  auto scope = analysis::label_scope(filter.predicate);
  return scope && !std::holds_alternative<analysis::LabelScope::Unscoped>(scope->form);
}

void set_access_filter_feature_tests(RuleFeatureTests& tests) {
  tests.access_filter_simplification = access_filter_has_simplification_candidate;
  tests.access_filter_index = access_filter_has_index_candidate;
}

}  // namespace quarn::planner::rules
