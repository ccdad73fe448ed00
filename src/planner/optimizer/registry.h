// The rule registry (a validated rule list in registry order) and the rule
// schedule compiled from it: candidate tables by expression kind, pure-op
// kind, first pipeline-op kind and access-source kind, plus one list per
// feature. For each expression the schedule yields the rules that may
// apply, in registry order, each once.
//
// Six feature tests belong to the rule catalogue; the schedule is given
// them as a table of functions.
//
// Thread-safety: built and read on one planning thread; the schedule holds
// no mutable state.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "planner/display.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner {

class OptimizerRuleRegistryError {
 public:
  struct Empty {};
  struct DuplicateRuleId {
    RuleId id;
  };
  struct CustomRuleId {
    RuleId id;
  };
  struct MissingKnownRuleId {
    KnownRuleId id;
  };
  using Form = std::variant<Empty, DuplicateRuleId, CustomRuleId, MissingKnownRuleId>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  OptimizerRuleRegistryError(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }

 private:
  Form form_;
};
// Empty, DuplicateRuleId(RuleId(...)), CustomRuleId(...), MissingKnownRuleId(SeedStream)
void append_debug(std::string& out, const OptimizerRuleRegistryError& error);

// Rules in registry order; the caller keeps the rule objects alive.
class OptimizerRuleRegistry {
 public:
  // Fails on an empty list, then on the first rule whose id an earlier rule
  // has. REQUIRES: no null rule.
  static std::expected<OptimizerRuleRegistry, OptimizerRuleRegistryError> try_from_rules(
      std::vector<const OptimizerRule*> rules);
  // As above, then on the first custom id, then on the first known id (in
  // declaration order) that no rule has.
  static std::expected<OptimizerRuleRegistry, OptimizerRuleRegistryError> try_from_known_rules(
      std::vector<const OptimizerRule*> rules);

  const std::vector<const OptimizerRule*>& rules() const { return rules_; }
  std::vector<const OptimizerRule*> into_rules() && { return std::move(rules_); }

 private:
  explicit OptimizerRuleRegistry(std::vector<const OptimizerRule*> rules) : rules_(std::move(rules)) {}
  std::vector<const OptimizerRule*> rules_;
};

// The feature tests of the rule catalogue. Every member must be set.
struct RuleFeatureTests {
  std::function<bool(const AccessFilter&)> access_filter_simplification;
  std::function<bool(const AccessFilter&)> access_filter_index;
  // Applied to node and edge paths alike.
  std::function<bool(const AccessPath&)> range_intersection;
  std::function<bool(const NodeAccessPlan&)> node_equality_range_intersection;
  std::function<bool(const EdgeAccessPlan&)> edge_equality_range_intersection;
  std::function<bool(const AccessPath&)> equality_range_union;
  // Whether the member at this position makes the intersection of these
  // members empty.
  std::function<bool(std::span<const NodeAccessSourcePlan>, std::size_t)> node_static_contradiction_member;
  std::function<bool(std::span<const EdgeAccessSourcePlan>, std::size_t)> edge_static_contradiction_member;

  // Tests that never hold: for rule sets that use no catalogue feature.
  static RuleFeatureTests none();
};

using RuleIndex = std::size_t;
// Strictly increasing rule indices.
using CandidateList = std::vector<RuleIndex>;

class RuleCandidates;

class RuleSchedule {
 public:
  // Compiles the registry. Cannot fail on a valid registry; an append out
  // of registry order is a program fault.
  static RuleSchedule create(OptimizerRuleRegistry registry, RuleFeatureTests tests);

  // The candidates of `expr`, borrowing this schedule and `expr`.
  RuleCandidates rules_for_expr(const LogicalExpr& expr) const;

  const std::vector<const OptimizerRule*>& rules() const { return rules_; }

 private:
  friend class RuleCandidates;
  using Feature = RuleApplicability::Feature;

  RuleSchedule(std::vector<const OptimizerRule*> rules, RuleFeatureTests tests);
  const CandidateList& feature(Feature f) const { return features_[static_cast<std::size_t>(f)]; }

  std::vector<const OptimizerRule*> rules_;
  std::array<CandidateList, kLogicalExprKindCount> by_kind_;
  std::array<CandidateList, kPureLogicalOpKindCount> by_pure_op_;
  std::array<CandidateList, kStreamPipelineOpKindCount> by_pipeline_op_;
  std::array<CandidateList, kAccessSourceKindCount> by_access_source_;
  std::array<CandidateList, 22> features_;  // by Feature value; 0..2 and 5 stay empty
  RuleFeatureTests tests_;
};

// A merge of up to eight sorted candidate lists: each call yields the rule
// with the next higher registry index, each rule once. Allocates nothing.
class RuleCandidates {
 public:
  static constexpr std::size_t kFeatureSlots = 6;

  // The next candidate, or null when every list is used up.
  const OptimizerRule* next();

 private:
  friend class RuleSchedule;
  static constexpr std::size_t kLists = 2 + kFeatureSlots;  // kind, sub-kind, features

  explicit RuleCandidates(const std::vector<const OptimizerRule*>& rules) : rules_(&rules) {}

  const std::vector<const OptimizerRule*>* rules_;
  std::array<std::span<const RuleIndex>, kLists> lists_{};
  std::array<std::size_t, kLists> cursors_{};
  std::size_t feature_count_ = 0;
  bool has_last_ = false;
  RuleIndex last_ = 0;
};

}  // namespace quarn::planner
