#include "planner/rules/access_filter_atoms.h"

#include "planner/analysis/labels.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/analysis/scalar_values.h"

namespace quarn::planner::rules {
namespace {

using ast::Predicate;
using R = AccessFilterIndexPlanRejection;

std::expected<void, R> branch_limits(std::size_t count, std::uint64_t max_index_branches) {
  if (max_index_branches == 0) return std::unexpected(R::BranchingDisabled);
  if (count > max_index_branches) return std::unexpected(R::TooManyBranches);
  return {};
}

std::expected<AccessFilterIndexPlan, R> branches_of(std::vector<AccessFilterIndexAtoms> lists) {
  std::optional<AccessFilterIndexBranches> branches = AccessFilterIndexBranches::create(std::move(lists));
  if (!branches) return std::unexpected(R::TooFewBranches);
  return AccessFilterIndexPlan(std::move(*branches));
}

}  // namespace

std::optional<AccessFilterIndexBranches> AccessFilterIndexBranches::create(std::vector<AccessFilterIndexAtoms> b) {
  if (b.size() < 2) return std::nullopt;
  return AccessFilterIndexBranches(std::move(b));
}

std::string_view debug_name(R rejection) {
  switch (rejection) {
    case R::UnsupportedPredicate: return "UnsupportedPredicate";
    case R::UnindexableProperty: return "UnindexableProperty";
    case R::UnindexableLiteral: return "UnindexableLiteral";
    case R::NoIndexAtoms: return "NoIndexAtoms";
    case R::TooFewBranches: return "TooFewBranches";
    case R::BranchingDisabled: return "BranchingDisabled";
    case R::TooManyBranches: return "TooManyBranches";
    case R::BranchWithoutIndexPlan: return "BranchWithoutIndexPlan";
    case R::ForeignLabelEquality: return "ForeignLabelEquality";
  }
  return "?";
}

std::optional<std::string> access_index_property(std::string property) {
  if (property.empty() || property == analysis::kLabelProperty || property.find('.') != std::string::npos) {
    return std::nullopt;
  }
  return property;
}

std::expected<void, R> collect_access_filter_index_atoms(const Predicate& p, std::string_view access_label,
                                                         AccessFilterIndexAtoms& atoms) {
  if (std::optional<std::string> label = analysis::label_equality_atom(p)) {
    if (*label == access_label) return {};
    return std::unexpected(R::ForeignLabelEquality);
  }
  if (const auto* a = std::get_if<Predicate::And>(&p.form())) {
    for (const Predicate& child : a->predicates) {
      std::expected<void, R> r = collect_access_filter_index_atoms(child, access_label, atoms);
      if (!r) return r;
    }
    return {};
  }
  if (auto eq = analysis::equality_atom(p); eq && *eq) {
    std::optional<std::string> property = access_index_property(std::move((*eq)->property));
    if (!property) return std::unexpected(R::UnindexableProperty);
    atoms.push_back({AccessFilterIndexAtom::Equality{std::move(*property), std::move((*eq)->value)}});
    return {};
  }
  if (auto range = analysis::range_atom(p); range && *range) {
    std::optional<std::string> property = access_index_property(std::move((*range)->property));
    if (!property) return std::unexpected(R::UnindexableProperty);
    atoms.push_back({AccessFilterIndexAtom::Range{std::move(*property), std::move((*range)->range)}});
    return {};
  }
  return std::unexpected(R::UnsupportedPredicate);
}

std::expected<AccessFilterIndexAtoms, R> access_filter_index_atoms(const Predicate& p,
                                                                   std::string_view access_label) {
  AccessFilterIndexAtoms atoms;
  std::expected<void, R> r = collect_access_filter_index_atoms(p, access_label, atoms);
  if (!r) return std::unexpected(r.error());
  if (atoms.empty()) return std::unexpected(R::NoIndexAtoms);
  return atoms;
}

std::expected<AccessFilterIndexPlan, R> literal_in_index_plan(const Predicate& p, std::uint64_t max_index_branches) {
  const auto* in = std::get_if<Predicate::IsIn>(&p.form());
  if (in == nullptr) return std::unexpected(R::UnsupportedPredicate);
  const auto* name = std::get_if<ast::Expr::Property>(&in->value.form());
  const ast::PropertyValue* list = analysis::constant_value(in->values);
  if (name == nullptr || list == nullptr) return std::unexpected(R::UnsupportedPredicate);
  std::optional<std::vector<ast::PropertyValue>> values = analysis::literal_collection_values(*list);
  if (!values) return std::unexpected(R::UnsupportedPredicate);
  std::optional<std::string> property = access_index_property(name->name);
  if (!property) return std::unexpected(R::UnindexableProperty);
  std::vector<AccessFilterIndexAtoms> groups;
  groups.reserve(values->size());
  for (ast::PropertyValue& v : *values) {
    auto literal = SecondaryIndexLiteral::create(std::move(v));
    if (!literal) return std::unexpected(R::UnindexableLiteral);
    groups.push_back({AccessFilterIndexAtom{AccessFilterIndexAtom::Equality{*property, std::move(*literal)}}});
  }
  if (groups.empty()) return std::unexpected(R::NoIndexAtoms);
  if (groups.size() == 1) return AccessFilterIndexPlan(std::move(groups.front()));
  if (auto limits = branch_limits(groups.size(), max_index_branches); !limits) {
    return std::unexpected(limits.error());
  }
  return branches_of(std::move(groups));
}

std::expected<AccessFilterIndexPlan, R> access_filter_index_plan(const Predicate& p, std::string_view access_label,
                                                                 std::uint64_t max_index_branches) {
  std::expected<AccessFilterIndexPlan, R> in_plan = literal_in_index_plan(p, max_index_branches);
  if (in_plan || in_plan.error() != R::UnsupportedPredicate) return in_plan;

  if (const auto* o = std::get_if<Predicate::Or>(&p.form())) {
    if (auto limits = branch_limits(o->predicates.size(), max_index_branches); !limits) {
      return std::unexpected(limits.error());
    }
    std::vector<AccessFilterIndexAtoms> lists;
    for (const Predicate& child : o->predicates) {
      auto atoms = access_filter_index_atoms(child, access_label);
      if (!atoms) return std::unexpected(R::BranchWithoutIndexPlan);
      lists.push_back(std::move(*atoms));
    }
    return branches_of(std::move(lists));
  }

  if (const auto* a = std::get_if<Predicate::And>(&p.form())) {
    const Predicate::Or* disjunction = nullptr;
    std::vector<const Predicate*> conjuncts;
    bool several = false;
    for (const Predicate& child : a->predicates) {
      if (analysis::label_equality_atom(child) == access_label) continue;
      if (const auto* o = std::get_if<Predicate::Or>(&child.form())) {
        if (disjunction != nullptr) several = true;
        disjunction = o;
      } else {
        conjuncts.push_back(&child);
      }
    }
    if (disjunction != nullptr && !several) {
      if (auto limits = branch_limits(disjunction->predicates.size(), max_index_branches); !limits) {
        return std::unexpected(limits.error());
      }
      std::vector<AccessFilterIndexAtoms> lists;
      for (const Predicate& branch : disjunction->predicates) {
        std::expected<AccessFilterIndexAtoms, R> atoms;
        if (conjuncts.empty()) {
          atoms = access_filter_index_atoms(branch, access_label);
        } else {
          std::vector<Predicate> parts;
          for (const Predicate* c : conjuncts) parts.push_back(*c);
          parts.push_back(branch);
          atoms = access_filter_index_atoms(Predicate::And{std::move(parts)}, access_label);
        }
        if (!atoms) return std::unexpected(R::BranchWithoutIndexPlan);
        lists.push_back(std::move(*atoms));
      }
      return branches_of(std::move(lists));
    }
  }

  std::expected<AccessFilterIndexAtoms, R> atoms = access_filter_index_atoms(p, access_label);
  if (!atoms) return std::unexpected(atoms.error());
  return AccessFilterIndexPlan(std::move(*atoms));
}

}  // namespace quarn::planner::rules
