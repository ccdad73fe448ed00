// The planner's static verdicts against the run time's filter semantics on
// random rows: nothing decided in advance may differ from what a plain scan
// and filter returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/debug_form.h"
#include "planner/analysis/labels.h"
#include "planner/analysis/prune.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/predicate_generator.h"
#include "planner/verdict_checks.h"

namespace quarn {
namespace {

using testing_support::PredicateGenerator;
using testing_support::RowEvaluator;
using testing_support::VerdictChecker;

TEST(PlannerSoundness, StaticVerdictsHoldOnEveryRow) {
  PredicateGenerator gen(20261217);
  std::vector<PredicateGenerator::Row> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(gen.row());
  // Rows with x and y each missing, null and at the edge values, so that
  // every verdict meets them.
  for (const auto& v : PredicateGenerator::literal_domain()) {
    rows.push_back({{"x", db::encoding::v1::from_query_value(v)}, {"$label", db::encoding::v1::PropertyValue::string("A")}});
    rows.push_back({{"y", db::encoding::v1::from_query_value(v)}, {"$label", db::encoding::v1::PropertyValue::string("B")}});
  }
  int decided = 0;
  for (int n = 0; n < 20000; ++n) {
    const ast::Predicate p = gen.predicate();
    SCOPED_TRACE(ast::debug_string(p));
    const planner::analysis::Truth truth = planner::analysis::static_predicate_value(p);
    const bool impossible = planner::analysis::predicate_is_statically_impossible(p);
    const auto scope = planner::analysis::label_scope(p);
    const auto pruned = planner::analysis::prune_statically_impossible_branches_inner(p);
    if (truth || impossible) ++decided;
    for (const auto& row : rows) {
      const bool passes = RowEvaluator::holds(p, row);
      if (truth) {
        ASSERT_EQ(passes, *truth);
      }
      if (impossible) {
        ASSERT_FALSE(passes);
      }
      if (passes && scope) {
        ASSERT_FALSE(std::holds_alternative<planner::analysis::LabelScope::Contradiction>(scope->form));
        if (const auto* l = std::get_if<planner::analysis::LabelScope::Label>(&scope->form)) {
          ASSERT_EQ(row.at("$label").as_string(), l->label.value());
        }
      }
      if (pruned) {
        using PP = planner::analysis::PrunedPredicate;
        if (std::holds_alternative<PP::Impossible>(pruned->form)) {
          ASSERT_FALSE(passes);
        }
        if (std::holds_alternative<PP::AlwaysTrue>(pruned->form)) {
          ASSERT_TRUE(passes);
        }
        if (const auto* keep = std::get_if<PP::Keep>(&pruned->form)) {
          ASSERT_EQ(RowEvaluator::holds(keep->predicate, row), passes);
        }
      }
    }
  }
  // The check means something only if verdicts are reached.
  EXPECT_GT(decided, 1000);
}

// Every access-filter rewrite returns exactly the rows of the plain
// scan-and-filter; an index rewrite keeps the filter and reads, through the
// index texts the legacy indexes store, every row that filter keeps.
TEST(PlannerSoundness, AccessFilterRewritesKeepEveryPassingRow) {
  PredicateGenerator gen(20261218);
  std::vector<PredicateGenerator::Row> rows = PredicateGenerator::edge_rows();
  for (int i = 0; i < 300; ++i) rows.push_back(gen.row());
  rows = VerdictChecker::indexable(std::move(rows));
  const auto catalog = VerdictChecker::catalog();
  testing_support::VerdictStats stats;
  for (int n = 0; n < 20000; ++n) {
    const ast::Predicate p = gen.predicate();
    const std::optional<std::string> fault = VerdictChecker::check(p, rows, catalog, stats);
    ASSERT_EQ(fault, std::nullopt) << ast::debug_string(p);
  }
  EXPECT_GT(stats.decided, 1000);
  EXPECT_GT(stats.rewritten, 1000);
}

}  // namespace
}  // namespace quarn
