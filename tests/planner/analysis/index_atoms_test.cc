#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ast/debug_form.h"
#include "planner/analysis/index_atoms.h"
#include "planner/rules/access_filter_atoms.h"
#include "predicate_builders.h"
#include "support/error_of.h"

namespace quarn::planner::rules {
namespace {

using namespace analysis::builders;  // NOLINT: the builders
using testing_support::error_of;
using R = AccessFilterIndexPlanRejection;
using Atom = AccessFilterIndexAtom;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Atom eq_atom(std::string p, PV v) { return {Atom::Equality{std::move(p), *SecondaryIndexLiteral::create(std::move(v))}}; }
Atom eq_param(std::string p, std::string name) { return {Atom::Equality{std::move(p), IndexValue::Param{std::move(name)}}}; }
RangeIndexValue ri(std::int64_t v) { return RangeIndexLiteral(RangeIndexLiteral::I64{v}); }
Atom lower(std::string p, std::int64_t v, bool exclusive) {
  return {Atom::Range{std::move(p), IndexRange::Lower{exclusive ? IndexBound::exclusive(ri(v)) : IndexBound::inclusive(ri(v))}}};
}
Atom upper(std::string p, std::int64_t v, bool exclusive) {
  return {Atom::Range{std::move(p), IndexRange::Upper{exclusive ? IndexBound::exclusive(ri(v)) : IndexBound::inclusive(ri(v))}}};
}

std::vector<Predicate> indexable_branches(int n) {
  std::vector<Predicate> out;
  for (int i = 0; i < n; ++i) out.push_back(eq(x(), ci(i)));
  return out;
}

TEST(AccessFilterIndexPlan, ShapesAndRejections) {
  using Plan = AccessFilterIndexPlan;
  struct Case {
    const char* what;
    Predicate p;
    std::uint64_t max_branches;
    std::expected<Plan, R> want;
  };
  const AccessFilterIndexAtoms one_eq{eq_atom("x", PV::i64(5))};
  auto br = [](std::vector<AccessFilterIndexAtoms> b) { return Plan(*AccessFilterIndexBranches::create(std::move(b))); };
  std::vector<Case> cases;
  cases.push_back({"x = 5", eq(x(), ci(5)), 64, Plan(one_eq)});
  cases.push_back({"5 = x", eq(ci(5), x()), 64, Plan(one_eq)});
  cases.push_back({"compare eq", cmp(x(), ast::CompareOp::Eq, ci(5)), 64, Plan(one_eq)});
  cases.push_back({"x = $p", eq(x(), Expr::param("p")), 64, Plan(AccessFilterIndexAtoms{eq_param("x", "p")})});
  cases.push_back({"x = null", eq(x(), c(PV::null())), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"x = \"null\"", eq(x(), cs("null")), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"x = \"\"", eq(x(), cs("")), 64, Plan(AccessFilterIndexAtoms{eq_atom("x", PV::string(""))})});
  cases.push_back({"x = y", eq(x(), prop("y")), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"x > 5 and x < 10", all({gt(x(), ci(5)), lt(x(), ci(10))}), 64,
                   Plan(AccessFilterIndexAtoms{lower("x", 5, true), upper("x", 10, true)})});
  cases.push_back({"5 < x", lt(ci(5), x()), 64, Plan(AccessFilterIndexAtoms{lower("x", 5, true)})});
  cases.push_back({"x >= 5", gte(x(), ci(5)), 64, Plan(AccessFilterIndexAtoms{lower("x", 5, false)})});
  cases.push_back({"between reversed", between(x(), ci(10), ci(1)), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"between mixed", between(x(), ci(1), cs("a")), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"x > NaN", gt(x(), cf(kNaN)), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"between param", between(x(), ci(1), Expr::param("hi")), 64,
                   Plan(AccessFilterIndexAtoms{{Atom::Range{"x", *IndexBetweenRange::create(IndexBound::inclusive(ri(1)),
                                                                                           IndexBound::inclusive(RangeIndexValue::Param{"hi"}))}}})});
  cases.push_back({"a.b = 1", eq(prop("a.b"), ci(1)), 64, std::unexpected(R::UnindexableProperty)});
  cases.push_back({"empty property", eq(prop(""), ci(1)), 64, std::unexpected(R::UnindexableProperty)});
  cases.push_back({"$label = 5", eq(prop("$label"), ci(5)), 64, std::unexpected(R::UnindexableProperty)});
  cases.push_back({"own label alone", label_is("L"), 64, std::unexpected(R::NoIndexAtoms)});
  cases.push_back({"own label and range", all({label_is("L"), gt(prop("age"), ci(3))}), 64,
                   Plan(AccessFilterIndexAtoms{lower("age", 3, true)})});
  cases.push_back({"foreign label", label_is("M"), 64, std::unexpected(R::ForeignLabelEquality)});
  cases.push_back({"is_in with a duplicate", is_in(x(), PV::i64_array({1, 2, 2})), 64,
                   br({{eq_atom("x", PV::i64(1))}, {eq_atom("x", PV::i64(2))}})});
  cases.push_back({"is_in one", is_in(x(), PV::i64_array({1})), 0, Plan(AccessFilterIndexAtoms{eq_atom("x", PV::i64(1))})});
  cases.push_back({"is_in empty", is_in(x(), PV::i64_array({})), 64, std::unexpected(R::NoIndexAtoms)});
  cases.push_back({"is_in with null", is_in(x(), PV::array({PV::i64(1), PV::null()})), 64,
                   std::unexpected(R::UnindexableLiteral)});
  cases.push_back({"is_in over f64_array", is_in(x(), PV::f64_array({kNaN})), 64, std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"is_in disabled", is_in(x(), PV::i64_array({1, 2})), 0, std::unexpected(R::BranchingDisabled)});
  cases.push_back({"is_in too many", is_in(x(), PV::i64_array({1, 2, 3})), 2, std::unexpected(R::TooManyBranches)});
  {
    std::vector<AccessFilterIndexAtoms> want;
    for (int i = 0; i < 64; ++i) want.push_back({eq_atom("x", PV::i64(i))});
    cases.push_back({"or of 64", any(indexable_branches(64)), 64, br(std::move(want))});
  }
  cases.push_back({"or of 65", any(indexable_branches(65)), 64, std::unexpected(R::TooManyBranches)});
  cases.push_back({"or disabled", any(indexable_branches(2)), 0, std::unexpected(R::BranchingDisabled)});
  cases.push_back({"plain conjunction when disabled", all({eq(x(), ci(5))}), 0, Plan(one_eq)});
  cases.push_back({"or of one", any({eq(x(), ci(1))}), 64, std::unexpected(R::TooFewBranches)});
  cases.push_back({"or with an unindexable branch", any({eq(x(), ci(1)), neq(prop("z"), ci(3))}), 64,
                   std::unexpected(R::BranchWithoutIndexPlan)});
  cases.push_back({"and with two ors", all({any(indexable_branches(2)), any(indexable_branches(2))}), 64,
                   std::unexpected(R::UnsupportedPredicate)});
  cases.push_back({"a and (b or c) and d",
                   all({eq(prop("a"), ci(1)), any({eq(prop("b"), ci(2)), eq(prop("c"), ci(3))}), eq(prop("d"), ci(4))}), 64,
                   br({{eq_atom("a", PV::i64(1)), eq_atom("d", PV::i64(4)), eq_atom("b", PV::i64(2))},
                       {eq_atom("a", PV::i64(1)), eq_atom("d", PV::i64(4)), eq_atom("c", PV::i64(3))}})});
  cases.push_back({"own label skipped before the or", all({label_is("L"), any(indexable_branches(2))}), 64,
                   br({{eq_atom("x", PV::i64(0))}, {eq_atom("x", PV::i64(1))}})});
  cases.push_back({"is_in inside and", all({is_in(x(), PV::i64_array({1, 2})), eq(prop("y"), ci(1))}), 64,
                   std::unexpected(R::UnsupportedPredicate)});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::expected<Plan, R> got = access_filter_index_plan(k.p, "L", k.max_branches);
    if (!k.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(debug_name(got.error()), debug_name(k.want.error()));
    } else {
      ASSERT_TRUE(got.has_value()) << debug_name(got.error());
      EXPECT_TRUE(*got == *k.want);
    }
  }
}

TEST(IndexAtoms, MalformedOperandsAreErrorsYetCandidates) {
  const auto bad = analysis::equality_atom(eq(x(), prop("y")));
  EXPECT_EQ(error_of(bad).message(), "non-literal index expression: Property(\"y\")");
  EXPECT_EQ(error_of(analysis::range_atom(gt(x(), Expr::param("")))).message(), "param name must not be empty");
  EXPECT_EQ(error_of(analysis::equality_atom(eq(Expr::id(), x()))).message(), "non-literal index expression: Id");

  struct Case {
    Predicate p;
    bool candidate;
  };
  const std::vector<Case> cases = {
      {eq(x(), prop("y")), true},
      {eq(x(), ci(1)), true},
      {eq(x(), c(PV::null())), false},
      {neq(x(), ci(1)), false},
      {between(x(), ci(1), ci(2)), true},
      {between(ci(1), x(), ci(2)), false},
      {is_in(x(), PV::string_array({})), true},
      {is_in(x(), PV::f64_array({1.0})), false},
      {all({}), false},
      {any({neq(x(), ci(1)), gt(x(), ci(1))}), true},
      {eq(ci(1), ci(1)), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(ast::debug_string(k.p));
    EXPECT_EQ(analysis::predicate_has_index_atom_candidate(k.p), k.candidate);
  }
}

TEST(IndexAtoms, IndexPropertyRefusals) {
  EXPECT_EQ(access_index_property("age"), std::optional<std::string>("age"));
  EXPECT_EQ(access_index_property(""), std::nullopt);
  EXPECT_EQ(access_index_property("$label"), std::nullopt);
  EXPECT_EQ(access_index_property("a.b"), std::nullopt);
}

}  // namespace
}  // namespace quarn::planner::rules
