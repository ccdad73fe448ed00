// Fixtures of the optimizer tests: scripted rules, scripted feature tests,
// small logical expressions and hand-built memos with recorded alternatives.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "planner/optimizer/registry.h"
#include "planner/optimizer/result.h"

namespace quarn::planner::testing {

// A rule whose answer a test scripts; NotApplicable by default.
class ScriptedRule final : public OptimizerRule {
 public:
  using Apply = std::function<RuleResult(const RuleContext&)>;

  ScriptedRule(RuleId id, RuleApplicability applicability, Apply apply = {})
      : metadata_{std::move(id), RuleKind::Exploration, std::move(applicability)}, apply_(std::move(apply)) {}

  const RuleMetadata& metadata() const override { return metadata_; }
  RuleResult apply(const RuleContext& context) const override {
    ++calls;
    return apply_ ? apply_(context) : RuleResult(RuleResult::NotApplicable{});
  }

  mutable int calls = 0;

 private:
  RuleMetadata metadata_;
  Apply apply_;
};

inline NonEmptyString text(const std::string& value) { return *NonEmptyString::try_new(value); }

inline std::vector<const OptimizerRule*> pointers(const std::vector<ScriptedRule>& rules) {
  std::vector<const OptimizerRule*> out;
  for (const ScriptedRule& rule : rules) out.push_back(&rule);
  return out;
}

// Answers of the rule catalogue's feature tests, set by the test.
struct FeatureAnswers {
  bool access_filter_simplification = false;
  bool access_filter_index = false;
  bool range_intersection = false;
  bool equality_range_intersection = false;
  bool equality_range_union = false;
  std::size_t contradiction_at = SIZE_MAX;  // the member position that contradicts
  std::vector<std::size_t> contradiction_positions_tried;
};

inline RuleFeatureTests scripted_feature_tests(FeatureAnswers& answers) {
  RuleFeatureTests tests;
  tests.access_filter_simplification = [&](const AccessFilter&) { return answers.access_filter_simplification; };
  tests.access_filter_index = [&](const AccessFilter&) { return answers.access_filter_index; };
  tests.range_intersection = [&](const AccessPath&) { return answers.range_intersection; };
  tests.node_equality_range_intersection = [&](const NodeAccessPlan&) { return answers.equality_range_intersection; };
  tests.edge_equality_range_intersection = [&](const EdgeAccessPlan&) { return answers.equality_range_intersection; };
  tests.equality_range_union = [&](const AccessPath&) { return answers.equality_range_union; };
  tests.node_static_contradiction_member = [&](std::span<const NodeAccessSourcePlan>, std::size_t position) {
    answers.contradiction_positions_tried.push_back(position);
    return position == answers.contradiction_at;
  };
  tests.edge_static_contradiction_member = [&](std::span<const EdgeAccessSourcePlan>, std::size_t position) {
    answers.contradiction_positions_tried.push_back(position);
    return position == answers.contradiction_at;
  };
  return tests;
}

inline LogicalExpr variable(const std::string& name) { return VariableSource{name}; }
inline AccessPath node_label_scan(const std::string& label) {
  return AccessPath::node(NodeAccessPlan::LabelScan{text(label)});
}

// An alternative with the given latency and a physical expression that
// makes its digest distinct per `tag`.
inline PhysicalAlternative alternative(std::uint64_t latency, std::uint64_t tag = 0, std::uint64_t peak = 0) {
  CostVector cost;
  cost.latency = latency;
  cost.peak_memory = peak;
  DeliveredProperties delivered;
  delivered.cardinality.lower = tag;
  return PhysicalAlternative(PhysicalExpr::NoOp{}, delivered, cost);
}

// A memo built group by group: each group's expressions name their child
// groups directly, so tests can make any shape, cycles included.
class MemoBuilder {
 public:
  // Opens group `groups()+1` with one expression over `children`; returns
  // the expression id.
  MemoExpressionId open(std::vector<std::uint64_t> children) {
    auto ids = memo_.insert_group_with_expr_id(expression(children));
    return ids->second;
  }
  // The same with a given logical expression.
  MemoExpressionId open(LogicalExpr expr, std::vector<std::uint64_t> children) {
    auto ids = memo_.insert_group_with_expr_id(MemoExpression{std::move(expr), groups_of(children)});
    return ids->second;
  }
  // Adds an expression over `children` to `group`.
  MemoExpressionId add(std::uint64_t group, std::vector<std::uint64_t> children) {
    auto ids = memo_.insert_expr(MemoGroupId(group), expression(children));
    return ids->second;
  }
  void record(std::uint64_t group, MemoExpressionId expression, PhysicalAlternative alt) {
    pending_[MemoGroupId(group)].push_back(
        PendingPhysicalAlternative{std::move(alt), RuleId(KnownRuleId::SeedStream), expression});
  }
  OptimizationResult build(std::vector<std::uint64_t> roots) && {
    std::vector<MemoGroupId> ids;
    for (std::uint64_t root : roots) ids.emplace_back(root);
    const MemoGroupId first = ids.front();
    return OptimizationResult::create(std::move(memo_), first, *AtLeast<MemoGroupId, 1>::try_from_vec(std::move(ids)),
                                      std::move(pending_), ExplorationStats{}, ExplorationStop::Exhausted);
  }

 private:
  static MemoChildGroups groups_of(const std::vector<std::uint64_t>& children) {
    MemoChildGroups groups;
    for (std::uint64_t child : children) groups.groups.emplace_back(child);
    return groups;
  }
  MemoExpression expression(const std::vector<std::uint64_t>& children) {
    return MemoExpression{variable("e" + std::to_string(++counter_)), groups_of(children)};
  }

  Memo memo_;
  PendingAlternatives pending_;
  int counter_ = 0;
};

}  // namespace quarn::planner::testing
