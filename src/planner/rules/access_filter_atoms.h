// The index plan of an access filter: one conjunction of index atoms, or a
// disjunction of at most `max_index_branches` conjunctions, or the reason
// why the filter cannot be answered from indexes. Never fails: errors of
// the atom readers count as no atom.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/expr.h"
#include "planner/analysis/index_atoms.h"

namespace quarn::planner::rules {

struct AccessFilterIndexAtom {
  struct Equality {
    std::string property;
    IndexValue value;
    friend bool operator==(const Equality&, const Equality&) = default;
  };
  struct Range {
    std::string property;
    IndexRange range;
    friend bool operator==(const Range&, const Range&) = default;
  };
  std::variant<Equality, Range> form;
  friend bool operator==(const AccessFilterIndexAtom&, const AccessFilterIndexAtom&) = default;
};

// At least one atom; all must hold.
using AccessFilterIndexAtoms = std::vector<AccessFilterIndexAtom>;

// At least two conjunctions; one must hold.
class AccessFilterIndexBranches {
 public:
  static std::optional<AccessFilterIndexBranches> create(std::vector<AccessFilterIndexAtoms> branches);
  const std::vector<AccessFilterIndexAtoms>& branches() const { return branches_; }
  friend bool operator==(const AccessFilterIndexBranches&, const AccessFilterIndexBranches&) = default;

 private:
  explicit AccessFilterIndexBranches(std::vector<AccessFilterIndexAtoms> b) : branches_(std::move(b)) {}
  std::vector<AccessFilterIndexAtoms> branches_;
};

using AccessFilterIndexPlan = std::variant<AccessFilterIndexAtoms, AccessFilterIndexBranches>;

enum class AccessFilterIndexPlanRejection : std::uint8_t {
  UnsupportedPredicate = 0,
  UnindexableProperty = 1,
  UnindexableLiteral = 2,
  NoIndexAtoms = 3,
  TooFewBranches = 4,
  BranchingDisabled = 5,
  TooManyBranches = 6,
  BranchWithoutIndexPlan = 7,
  ForeignLabelEquality = 8,
};
std::string_view debug_name(AccessFilterIndexPlanRejection rejection);

// Refuses empty names, `$label` and nested paths (containing ".").
std::optional<std::string> access_index_property(std::string property);

std::expected<void, AccessFilterIndexPlanRejection> collect_access_filter_index_atoms(
    const ast::Predicate& predicate, std::string_view access_label, AccessFilterIndexAtoms& atoms);
std::expected<AccessFilterIndexAtoms, AccessFilterIndexPlanRejection> access_filter_index_atoms(
    const ast::Predicate& predicate, std::string_view access_label);
std::expected<AccessFilterIndexPlan, AccessFilterIndexPlanRejection> literal_in_index_plan(
    const ast::Predicate& predicate, std::uint64_t max_index_branches);
std::expected<AccessFilterIndexPlan, AccessFilterIndexPlanRejection> access_filter_index_plan(
    const ast::Predicate& predicate, std::string_view access_label, std::uint64_t max_index_branches);

}  // namespace quarn::planner::rules
