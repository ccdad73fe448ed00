// Applying one rule to one expression the way the optimizer does, and
// reading what it answers, for the rule tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "planner/ir/order.h"
#include "planner/ir/stream.h"
#include "planner/logical/logical_expr.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules::testing {

inline RuleResult apply_rule(const OptimizerRule& rule, const LogicalExpr& expr,
                             const OptimizerConfig& config = OptimizerConfig{}) {
  return rule.apply(
      RuleContext{expr, config.rule_limits, config.stats, config.cost_profile, config.catalog});
}

// The one alternative a rule answered, or null when it answered anything
// else or several.
inline const PhysicalAlternative* only_physical(const RuleResult& result) {
  const auto* physical = std::get_if<RuleResult::PhysicalAlternatives>(&result.form());
  if (physical == nullptr || physical->alternatives.size() != 1) return nullptr;
  return &physical->alternatives.front();
}

inline const LogicalExpr* only_logical(const RuleResult& result) {
  const auto* logical = std::get_if<RuleResult::LogicalAlternatives>(&result.form());
  if (logical == nullptr || logical->exprs.size() != 1) return nullptr;
  return &logical->exprs.front();
}

inline bool not_applicable(const RuleResult& result) {
  return std::holds_alternative<RuleResult::NotApplicable>(result.form());
}

// A count given by a parameter: never a literal.
inline StreamBoundPlan param_count(const std::string& name = "n") {
  return StreamBoundPlan(ExprPlan{ast::Expr::param(name)});
}

inline StreamRangePlan literal_range(std::uint64_t start, std::uint64_t end) {
  return *StreamRangePlan::literal(start, end);
}

inline OrderKeys order_keys(const std::string& property, ast::Order order = ast::Order::Asc) {
  return *OrderKeys::create(
      *AtLeast<OrderKey, 1>::try_from_vec({OrderKey{*NonEmptyString::try_new(property), order}}));
}

// `base` with `change` applied: the expected rows of one case.
inline DeliveredProperties changed(DeliveredProperties base,
                                   const std::function<void(DeliveredProperties&)>& change) {
  change(base);
  return base;
}

// The one logical alternative `expected`, or no result when it is none.
inline void expect_rewrite(const RuleResult& result, const std::optional<LogicalExpr>& expected) {
  if (!expected) {
    EXPECT_TRUE(not_applicable(result));
    return;
  }
  const LogicalExpr* rewritten = only_logical(result);
  ASSERT_NE(rewritten, nullptr);
  EXPECT_EQ(*rewritten, *expected);
}

// One physical alternative of this operator, delivery and cost, with its
// digest over the operator and the delivery.
inline void expect_alternative(const RuleResult& result, const PhysicalExpr& expr,
                               const DeliveredProperties& delivered, const CostVector& cost) {
  const PhysicalAlternative* alternative = only_physical(result);
  ASSERT_NE(alternative, nullptr);
  EXPECT_EQ(alternative->expr(), expr);
  EXPECT_EQ(alternative->delivered(), delivered);
  EXPECT_EQ(alternative->cost(), cost);
  EXPECT_EQ(alternative->digest(), PhysicalAlternative::digest_of(expr, delivered));
}

// One implementation rule on one expression and the alternative it must
// answer with the default profile.
struct ImplementationCase {
  const char* name;
  const OptimizerRule& rule;
  LogicalExpr expr;
  PhysicalExpr physical;
  DeliveredProperties delivered;
  CostVector cost;
};

inline void expect_implementations(std::span<const ImplementationCase> cases) {
  for (const ImplementationCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_alternative(apply_rule(c.rule, c.expr), c.physical, c.delivered, c.cost);
  }
}

}  // namespace quarn::planner::rules::testing
