#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ast/debug_form.h"
#include "planner/analysis/labels.h"
#include "planner/analysis/prune.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/analysis/scalar_values.h"
#include "support/error_of.h"
#include "predicate_builders.h"

namespace quarn::planner::analysis {
namespace {

using namespace builders;  // NOLINT: the builders
using testing_support::error_of;

constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string truth_text(Truth t) { return !t ? "unknown" : (*t ? "true" : "false"); }

TEST(ScalarValues, NumbersAreDecidedOnlyWhenTheirNearestDoublesDiffer) {
  struct Case {
    PV a, b;
    Ordering ordering;
    std::optional<bool> equal;
  };
  const std::vector<Case> cases = {
      {PV::i64(1), PV::i64(1), Ordering::Equal, true},
      {PV::i64(1), PV::f64(1.0), Ordering::None, std::nullopt},
      {PV::i64(kTwo53 + 1), PV::f64(static_cast<double>(kTwo53)), Ordering::None, std::nullopt},
      {PV::i64(kTwo53 + 1), PV::i64(kTwo53), Ordering::None, std::nullopt},
      {PV::i64(2), PV::f64(3.0), Ordering::Less, false},
      {PV::f32(2.5f), PV::i64(2), Ordering::Greater, false},
      {PV::f64(0.0), PV::f64(-0.0), Ordering::Equal, true},
      {PV::f64(kNaN), PV::f64(kNaN), Ordering::None, false},
      {PV::string("ab"), PV::string("b"), Ordering::Less, false},
      {PV::string("a"), PV::string("a"), Ordering::Equal, true},
      {PV::date_time(5), PV::i64(5), Ordering::None, false},
      {PV::date_time(4), PV::date_time(5), Ordering::Less, false},
      {PV::boolean(true), PV::boolean(true), Ordering::None, true},
      {PV::null(), PV::null(), Ordering::None, true},
      {PV::null(), PV::i64(0), Ordering::None, false},
      {PV::string("1"), PV::i64(1), Ordering::None, false},
      {PV::array({PV::i64(1)}), PV::array({PV::f64(1.0)}), Ordering::None, std::nullopt},
      {PV::i64_array({1}), PV::f64_array({1.0}), Ordering::None, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(ast::debug_string(k.a) + " vs " + ast::debug_string(k.b));
    EXPECT_EQ(property_value_ordering(k.a, k.b), k.ordering);
    EXPECT_EQ(literal_equality(k.a, k.b), k.equal);
    EXPECT_EQ(literal_equality(k.b, k.a), k.equal);
  }
}

TEST(ScalarValues, LiteralCollectionsAndDedup) {
  EXPECT_EQ(literal_collection_values(PV::i64_array({1, 2, 2, 1})),
            (std::vector<PV>{PV::i64(1), PV::i64(2)}));
  EXPECT_EQ(literal_collection_values(PV::string_array({"b", "a", "b"})),
            (std::vector<PV>{PV::string("b"), PV::string("a")}));
  // Float arrays are compared whole by the run time: no member list.
  EXPECT_EQ(literal_collection_values(PV::f64_array({1.0})), std::nullopt);
  EXPECT_EQ(literal_collection_values(PV::f32_array({})), std::nullopt);
  EXPECT_EQ(literal_collection_values(PV::array({PV::i64(1), PV::f64(kNaN)})), std::nullopt);
  EXPECT_EQ(literal_collection_values(PV::string("ab")), std::nullopt);
  EXPECT_EQ(literal_collection_values(PV::i64_array({})), std::vector<PV>{});
  // Undecided pairs both stay; -0.0 and +0.0 are one value.
  EXPECT_EQ(dedup_property_values({PV::i64(1), PV::f64(1.0), PV::f64(-0.0), PV::f64(0.0), PV::i64(1)}),
            (std::vector<PV>{PV::i64(1), PV::f64(1.0), PV::f64(-0.0)}));
  EXPECT_FALSE(property_value_has_reflexive_equality(PV::object({{"a", PV::array({PV::f32(NAN)})}})));
  EXPECT_TRUE(property_value_has_reflexive_equality(PV::f64_array({kNaN})));
}

TEST(StaticTruth, DecidesOnlyWhatHoldsForEveryRow) {
  struct Case {
    Predicate p;
    Truth want;
  };
  const PV nan_array = PV::f64_array({kNaN});
  std::vector<Case> cases;
  cases.push_back({eq(ci(1), cf(1.0)), std::nullopt});  // equal at run time
  cases.push_back({neq(ci(1), cf(1.0)), std::nullopt});
  cases.push_back({gt(ci(1), cf(1.0)), std::nullopt});
  cases.push_back({eq(ci(1), cf(2.0)), false});
  cases.push_back({lt(ci(1), cf(2.0)), true});
  cases.push_back({eq(cf(kNaN), cf(kNaN)), std::nullopt});
  cases.push_back({neq(cf(kNaN), cf(kNaN)), std::nullopt});
  cases.push_back({eq(c(nan_array), c(nan_array)), false});
  cases.push_back({eq(cs("a"), cs("a")), true});
  cases.push_back({cmp(cs("a"), ast::CompareOp::Neq, cs("b")), true});
  cases.push_back({cmp(ci(3), ast::CompareOp::Gte, ci(3)), true});
  cases.push_back({gte(ci(3), cs("a")), std::nullopt});
  cases.push_back({between(ci(1), ci(5), cs("x")), false});
  cases.push_back({between(ci(7), ci(5), cs("x")), std::nullopt});
  cases.push_back({between(ci(7), ci(5), ci(7)), true});
  cases.push_back({Predicate::Contains{cs("abc"), cs("")}, true});
  cases.push_back({Predicate::StartsWith{cs("abc"), cs("b")}, false});
  cases.push_back({Predicate::EndsWith{cs("abc"), cs("bc")}, true});
  cases.push_back({Predicate::StartsWith{x(), cs("b")}, std::nullopt});
  cases.push_back({all({}), std::nullopt});
  cases.push_back({any({}), std::nullopt});
  cases.push_back({all({eq(ci(1), ci(1)), eq(ci(1), ci(2))}), false});
  cases.push_back({all({eq(x(), ci(1)), eq(ci(1), ci(2))}), false});
  cases.push_back({all({eq(x(), ci(1)), eq(ci(1), ci(1))}), std::nullopt});
  cases.push_back({any({eq(x(), ci(1)), eq(ci(1), ci(1))}), true});
  cases.push_back({negate(eq(ci(1), ci(2))), true});
  cases.push_back({is_in(ci(2), PV::i64_array({1, 3})), false});
  cases.push_back({is_in(ci(2), PV::i64_array({})), false});
  cases.push_back({is_in(cs("a"), PV::string_array({"b", "a"})), true});
  cases.push_back({is_in(ci(1), PV::array({PV::f64(1.0)})), std::nullopt});
  cases.push_back({is_in(ci(1), PV::f64_array({1.0})), std::nullopt});
  cases.push_back({is_null("x"), std::nullopt});
  cases.push_back({eq(Expr::param("p"), Expr::param("p")), std::nullopt});
  for (const Case& k : cases) {
    SCOPED_TRACE(ast::debug_string(k.p));
    EXPECT_EQ(truth_text(static_predicate_value(k.p)), truth_text(k.want));
  }
}

TEST(StaticImpossibility, FollowsTheRunTimeComparison) {
  struct Case {
    const char* what;
    Predicate p;
    bool impossible;
  };
  const Expr two53 = cf(static_cast<double>(kTwo53));
  std::vector<Case> cases;
  cases.push_back({"strict meets strict", all({gt(x(), ci(5)), lt(x(), ci(5))}), true});
  cases.push_back({"inclusive meets strict", all({gte(x(), ci(5)), lt(x(), ci(5))}), true});
  cases.push_back({"two inclusive on one value", all({gte(x(), ci(5)), lte(x(), ci(5))}), false});
  // A row without x passes both inclusive bounds.
  cases.push_back({"two inclusive crossed", all({gte(x(), ci(5)), lte(x(), ci(4))}), false});
  cases.push_back({"between crossed", between(x(), ci(5), ci(4)), false});
  cases.push_back({"flipped strict bounds", all({lt(ci(5), x()), gt(ci(5), x())}), true});
  cases.push_back({"equal above strict", all({eq(x(), ci(3)), gt(x(), ci(3))}), true});
  cases.push_back({"equal on inclusive", all({eq(x(), ci(3)), gte(x(), ci(3))}), false});
  cases.push_back({"equal below inclusive", all({eq(x(), ci(3)), gte(x(), ci(4))}), true});
  cases.push_back({"bound of another kind", all({eq(x(), ci(3)), gt(x(), cs("a"))}), false});
  cases.push_back({"two equalities", all({eq(x(), ci(1)), eq(x(), ci(2))}), true});
  cases.push_back({"equality then exclusion", all({eq(x(), ci(1)), neq(x(), ci(1))}), true});
  cases.push_back({"exclusion then equality", all({neq(x(), ci(1)), eq(x(), ci(1))}), true});
  cases.push_back({"equal across kinds", all({eq(x(), ci(1)), eq(x(), cf(1.0))}), false});
  cases.push_back({"excluded across kinds", all({eq(x(), ci(1)), neq(x(), cf(1.0))}), false});
  cases.push_back({"2^53+1 under 2^53", all({eq(x(), ci(kTwo53 + 1)), lte(x(), two53)}), false});
  cases.push_back({"2^53+1 over 2^53 strict", all({eq(x(), ci(kTwo53 + 1)), gt(x(), two53)}), false});
  cases.push_back({"disjoint allowed sets", all({is_in(x(), PV::i64_array({1, 2})), is_in(x(), PV::i64_array({3}))}), true});
  cases.push_back({"allowed all excluded",
                   all({is_in(x(), PV::i64_array({1, 2})), neq(x(), ci(1)), neq(x(), ci(2))}), true});
  cases.push_back({"allowed sets meet across kinds",
                   all({is_in(x(), PV::i64_array({1, 2})), is_in(x(), PV::array({PV::f64(2.0), PV::string("a")}))}), false});
  cases.push_back({"allowed sets differ by kind only",
                   all({is_in(x(), PV::string_array({"1"})), is_in(x(), PV::i64_array({1}))}), true});
  cases.push_back({"allowed meets float equal", all({is_in(x(), PV::i64_array({1})), eq(x(), cf(1.0))}), false});
  cases.push_back({"empty i64 list", is_in(ci(1), PV::i64_array({})), true});
  cases.push_back({"empty string list", is_in(x(), PV::string_array({})), true});
  cases.push_back({"empty array", is_in(Expr::param("p"), PV::array({})), true});
  // The run time compares a float array as one value.
  cases.push_back({"empty f64 list", is_in(x(), PV::f64_array({})), false});
  cases.push_back({"null equality meets not-null", all({eq(x(), c(PV::null())), is_not_null("x")}), true});
  cases.push_back({"is_null meets strict", all({is_null("x"), gt(x(), ci(0))}), true});
  cases.push_back({"is_null meets inclusive", all({is_null("x"), gte(x(), ci(0))}), false});
  cases.push_back({"null equality meets inclusive", all({eq(x(), c(PV::null())), lte(x(), ci(0))}), false});
  cases.push_back({"is_null meets is_not_null", all({is_null("x"), is_not_null("x")}), true});
  cases.push_back({"NaN bound adds nothing", all({is_null("x"), gt(x(), cf(kNaN))}), false});
  cases.push_back({"or inside and", all({eq(x(), ci(1)), any({eq(x(), ci(2)), eq(x(), ci(3))})}), false});
  cases.push_back({"or of impossible branches",
                   all({eq(prop("y"), ci(1)), any({all({eq(x(), ci(1)), eq(x(), ci(2))}), eq(ci(1), ci(2))})}), true});
  cases.push_back({"empty or", any({}), false});
  cases.push_back({"other properties apart", all({eq(x(), ci(1)), eq(prop("y"), ci(2))}), false});
  cases.push_back({"static false", neq(ci(1), ci(1)), true});
  cases.push_back({"run-time always true", neq(ci(1), cf(1.0)), false});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(predicate_is_statically_impossible(k.p), k.impossible);
  }
}

TEST(LabelScope, FoldsAndOrOverLabelEqualities) {
  using S = LabelScope;
  const S a{S::Label{NonEmptyString::from_static("a")}};
  struct Case {
    const char* what;
    Predicate p;
    S want;
  };
  std::vector<Case> cases;
  cases.push_back({"one label", label_is("a"), a});
  cases.push_back({"literal first", eq(cs("a"), prop("$label")), a});
  cases.push_back({"compare eq", cmp(prop("$label"), ast::CompareOp::Eq, cs("a")), a});
  cases.push_back({"two labels in and", all({label_is("a"), label_is("b")}), S{S::Contradiction{}}});
  cases.push_back({"two labels in or", any({label_is("a"), label_is("b")}), S{S::Unscoped{}}});
  cases.push_back({"same label in or", any({label_is("a"), label_is("a")}), a});
  cases.push_back({"contradiction branch of or", any({all({label_is("a"), label_is("b")}), label_is("a")}), a});
  cases.push_back({"label and other", all({eq(x(), ci(1)), label_is("a")}), a});
  cases.push_back({"or with unscoped", any({eq(x(), ci(1)), label_is("a")}), S{S::Unscoped{}}});
  cases.push_back({"neq", neq(prop("$label"), cs("a")), S{S::Unscoped{}}});
  cases.push_back({"non-string", eq(prop("$label"), ci(5)), S{S::Unscoped{}}});
  cases.push_back({"empty and", all({}), S{S::Unscoped{}}});
  cases.push_back({"empty or", any({}), S{S::Unscoped{}}});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto got = label_scope(k.p);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, k.want);
  }
}

TEST(LabelScope, EmptyLabelFailsScopeAndPruningButNotTheTautologyTest) {
  const Predicate empty = all({label_is("b"), label_is("")});
  EXPECT_EQ(error_of(label_scope(empty)).message(), "label name must not be empty");
  EXPECT_EQ(error_of(prune_statically_impossible_branches_inner(label_is(""))).message(),
            "label name must not be empty");
  EXPECT_EQ(label_equality_atom(label_is("")), std::optional<std::string>(""));
  EXPECT_FALSE(predicate_is_tautological_for_label(label_is(""), "a"));
}

TEST(LabelTautology, HoldsForTheLabelAndStaticTruth) {
  EXPECT_TRUE(predicate_is_tautological_for_label(label_is("a"), "a"));
  EXPECT_FALSE(predicate_is_tautological_for_label(label_is("a"), "b"));
  EXPECT_TRUE(predicate_is_tautological_for_label(all({}), "a"));
  EXPECT_FALSE(predicate_is_tautological_for_label(any({}), "a"));
  EXPECT_TRUE(predicate_is_tautological_for_label(all({label_is("a"), eq(ci(1), ci(1))}), "a"));
  EXPECT_TRUE(predicate_is_tautological_for_label(any({eq(x(), ci(1)), label_is("a")}), "a"));
  EXPECT_FALSE(predicate_is_tautological_for_label(all({label_is("a"), eq(x(), ci(1))}), "a"));
}

std::string pruned_text(const std::expected<PrunedPredicate, PlannerError>& r) {
  if (!r) return "error: " + r.error().message();
  if (std::holds_alternative<PrunedPredicate::Impossible>(r->form)) return "impossible";
  if (std::holds_alternative<PrunedPredicate::AlwaysTrue>(r->form)) return "always true";
  return "keep " + ast::debug_string(std::get<PrunedPredicate::Keep>(r->form).predicate);
}

TEST(Pruning, DropsDecidedBranches) {
  const Predicate y1 = eq(prop("y"), ci(1));
  const Predicate z2 = eq(prop("z"), ci(2));
  struct Case {
    const char* what;
    Predicate p;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"false branch of or", any({eq(ci(1), ci(2)), y1}), "keep " + ast::debug_string(y1)});
  cases.push_back({"true and true", all({eq(ci(1), ci(1)), lt(ci(1), ci(2))}), "always true"});
  cases.push_back({"true branch of or", any({y1, eq(ci(1), ci(1))}), "always true"});
  cases.push_back({"impossible child of and", all({y1, all({eq(x(), ci(1)), eq(x(), ci(2))})}), "impossible"});
  cases.push_back({"labels contradict", all({label_is("a"), label_is("b")}), "impossible"});
  cases.push_back({"two survivors", all({y1, eq(ci(1), ci(1)), z2}), "keep " + ast::debug_string(all({y1, z2}))});
  cases.push_back({"survivors contradict", all({eq(x(), ci(1)), eq(ci(1), ci(1)), eq(x(), ci(2))}), "impossible"});
  cases.push_back({"or all impossible", any({eq(ci(1), ci(2)), neq(ci(1), ci(1))}), "impossible"});
  cases.push_back({"not is not entered", negate(all({eq(ci(1), ci(1)), y1})),
                   "keep " + ast::debug_string(negate(all({eq(ci(1), ci(1)), y1})))});
  cases.push_back({"empty and", all({}), "keep " + ast::debug_string(all({}))});
  cases.push_back({"always true at run time stays", neq(ci(1), cf(1.0)), "keep " + ast::debug_string(neq(ci(1), cf(1.0)))});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(pruned_text(prune_statically_impossible_branches_inner(k.p)), k.want);
  }
  auto kept = prune_statically_impossible_branches_inner(all({label_is("a"), y1}));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(std::get<PrunedPredicate::Keep>(kept->form).scope,
            (LabelScope{LabelScope::Label{NonEmptyString::from_static("a")}}));
}

}  // namespace
}  // namespace quarn::planner::analysis
