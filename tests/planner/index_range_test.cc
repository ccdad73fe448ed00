#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/ir/index.h"

namespace quarn::planner {
namespace {

using PV = ast::PropertyValue;
using L = RangeIndexLiteral;

RangeIndexValue i(std::int64_t v) { return L(L::I64{v}); }
RangeIndexValue f(double v) { return L(L::F64{v}); }
RangeIndexValue s(std::string v) { return L(L::String{std::move(v)}); }
RangeIndexValue p(std::string name) { return RangeIndexValue::Param{std::move(name)}; }
IndexBound incl(RangeIndexValue v) { return IndexBound::inclusive(std::move(v)); }
IndexBound excl(RangeIndexValue v) { return IndexBound::exclusive(std::move(v)); }
IndexRange lower(IndexBound b) { return IndexRange::Lower{std::move(b)}; }
IndexRange upper(IndexBound b) { return IndexRange::Upper{std::move(b)}; }
IndexRange between(IndexBound lo, IndexBound hi) { return *IndexBetweenRange::create(std::move(lo), std::move(hi)); }
IndexRange all() { return IndexRange::All{}; }
SecondaryIndexLiteral lit(PV v) { return *SecondaryIndexLiteral::create(std::move(v)); }

TEST(SecondaryIndexLiteral, AcceptsScalarsAndTypedArraysRefusesNullAndComposites) {
  for (PV v : {PV::string("Null"), PV::string("NULL"), PV::string(""), PV::f32_array({1.0f}), PV::bytes({1, 2}),
               PV::boolean(false), PV::date_time(5), PV::string_array({"null"})}) {
    SCOPED_TRACE(ast::canonical_json(v));
    auto made = SecondaryIndexLiteral::create(v);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->value(), v);
  }
  EXPECT_EQ(SecondaryIndexLiteral::create(PV::null()).error(), SecondaryIndexLiteralError::Null);
  EXPECT_EQ(SecondaryIndexLiteral::create(PV::array({PV::i64(1)})).error(), SecondaryIndexLiteralError::Composite);
  EXPECT_EQ(SecondaryIndexLiteral::create(PV::object({})).error(), SecondaryIndexLiteralError::Composite);
  EXPECT_EQ(SecondaryIndexLiteral::create(PV::string("null")).error(), SecondaryIndexLiteralError::NullString);
}

TEST(RangeIndexLiteral, ComparesOnlyWithinOneKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    L a, b;
    std::partial_ordering want;
  };
  const std::vector<Case> cases = {
      {L::I64{5}, L::F64{5.0}, std::partial_ordering::unordered},
      {L::I64{5}, L::DateTime{5}, std::partial_ordering::unordered},
      {L::F64{nan}, L::F64{nan}, std::partial_ordering::unordered},
      {L::String{"ab"}, L::String{"abc"}, std::partial_ordering::less},
      {L::String{"b"}, L::String{"ab"}, std::partial_ordering::greater},
      {L::String{"\xff"}, L::String{"a"}, std::partial_ordering::greater},  // bytes compare unsigned
      {L::F64{-0.0}, L::F64{0.0}, std::partial_ordering::equivalent},
      {L::F32{1.5f}, L::F32{2.5f}, std::partial_ordering::less},
      {L::I64{-3}, L::I64{2}, std::partial_ordering::less},
      {L::DateTime{9}, L::DateTime{9}, std::partial_ordering::equivalent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ast::canonical_json(c.a) + " vs " + ast::canonical_json(c.b));
    EXPECT_EQ(L::partial_cmp_same_type(c.a, c.b), c.want);
  }
  EXPECT_EQ(L(L::F64{-0.0}), L(L::F64{0.0}));
  EXPECT_NE(L(L::F64{nan}), L(L::F64{nan}));
}

TEST(RangeIndexLiteral, ToPropertyValueKeepsTheKind) {
  EXPECT_EQ(L(L::I64{3}).to_property_value(), PV::i64(3));
  EXPECT_EQ(L(L::DateTime{3}).to_property_value(), PV::date_time(3));
  EXPECT_EQ(L(L::F64{0.5}).to_property_value(), PV::f64(0.5));
  EXPECT_EQ(L(L::F32{0.5f}).to_property_value(), PV::f32(0.5f));
  EXPECT_EQ(L(L::String{"x"}).to_property_value(), PV::string("x"));
}

TEST(IndexBound, TighterBounds) {
  EXPECT_EQ(IndexBound::tighter_lower_bound(incl(i(5)), excl(i(5))), excl(i(5)));
  EXPECT_EQ(IndexBound::tighter_lower_bound(excl(i(5)), incl(i(5))), excl(i(5)));
  EXPECT_EQ(IndexBound::tighter_upper_bound(incl(i(5)), excl(i(5))), excl(i(5)));
  EXPECT_EQ(IndexBound::tighter_lower_bound(incl(i(3)), incl(i(7))), incl(i(7)));
  EXPECT_EQ(IndexBound::tighter_upper_bound(incl(i(3)), incl(i(7))), incl(i(3)));
  EXPECT_EQ(IndexBound::tighter_lower_bound(incl(p("a")), incl(p("b"))), std::nullopt);
  EXPECT_EQ(IndexBound::tighter_lower_bound(incl(p("a")), incl(p("a"))), incl(p("a")));
  EXPECT_EQ(IndexBound::tighter_lower_bound(incl(i(1)), incl(f(2.0))), std::nullopt);
}

TEST(IndexBetweenRange, RefusesInvertedAndMixedLiterals) {
  EXPECT_FALSE(IndexBetweenRange::create(incl(i(7)), incl(i(3))));
  EXPECT_TRUE(IndexBetweenRange::create(excl(i(5)), excl(i(5))));
  EXPECT_TRUE(IndexBetweenRange::create(incl(p("x")), incl(i(3))));
  EXPECT_TRUE(IndexBetweenRange::create(incl(s("z")), incl(p("x"))));
  EXPECT_FALSE(IndexBetweenRange::create(incl(i(1)), incl(f(2.0))));
  EXPECT_FALSE(IndexBetweenRange::create(incl(f(std::nan(""))), incl(f(2.0))));
}

TEST(IndexRange, CanonicalForms) {
  EXPECT_EQ(ast::canonical_json(all()), R"("all")");
  EXPECT_EQ(ast::canonical_json(lower(incl(i(-3)))), R"({"lower":{"lower":{"inclusive":{"literal":{"i64":-3}}}}})");
  EXPECT_EQ(ast::canonical_json(upper(excl(p("max")))), R"({"upper":{"upper":{"exclusive":{"param":"max"}}}})");
  EXPECT_EQ(ast::canonical_json(between(incl(f(0.5)), excl(f(1e16)))),
            R"({"between":{"lower":{"inclusive":{"literal":{"f64":0.5}}},"upper":{"exclusive":{"literal":{"f64":1e+16}}}}})");
  EXPECT_EQ(ast::canonical_json(L(L::DateTime{7})), R"({"date_time":7})");
  EXPECT_EQ(ast::canonical_json(L(L::F32{std::numeric_limits<float>::infinity()})), R"({"f32":null})");
  EXPECT_EQ(ast::canonical_json(L(L::String{"a\"b"})), R"({"string":"a\"b"})");
  EXPECT_EQ(ast::canonical_json(IndexValue(lit(PV::i64(5)))), R"({"literal":{"i64":5}})");
  EXPECT_EQ(ast::canonical_json(IndexValue(IndexValue::Param{"p"})), R"({"param":"p"})");
}

TEST(IndexRange, IntersectCases) {
  EXPECT_EQ(lower(incl(i(3))).intersect(upper(excl(i(10)))), between(incl(i(3)), excl(i(10))));
  EXPECT_EQ(lower(incl(i(10))).intersect(upper(incl(i(3)))), std::nullopt);
  EXPECT_EQ(lower(incl(i(3))).intersect(lower(incl(f(4.0)))), std::nullopt);
  EXPECT_EQ(all().intersect(upper(excl(p("x")))), upper(excl(p("x"))));
  EXPECT_EQ(upper(excl(p("x"))).intersect(all()), upper(excl(p("x"))));
  EXPECT_EQ(lower(incl(p("x"))).intersect(lower(incl(p("x")))), lower(incl(p("x"))));
  EXPECT_EQ(lower(incl(p("x"))).intersect(lower(incl(p("y")))), std::nullopt);
  EXPECT_EQ(lower(incl(p("x"))).intersect(upper(incl(i(4)))), between(incl(p("x")), incl(i(4))));
}

TEST(IndexRange, ContainsAndExcludesCases) {
  EXPECT_FALSE(lower(excl(i(5))).contains_range(lower(incl(i(5)))));
  EXPECT_TRUE(lower(incl(i(5))).contains_range(lower(excl(i(5)))));
  EXPECT_TRUE(all().contains_range(between(incl(p("a")), incl(i(1)))));
  EXPECT_FALSE(lower(incl(i(5))).contains_range(all()));
  EXPECT_FALSE(lower(incl(i(5))).contains_range(upper(incl(i(9)))));
  EXPECT_TRUE(lower(incl(p("a"))).contains_range(lower(incl(p("a")))));
  EXPECT_FALSE(lower(incl(p("a"))).contains_range(between(incl(p("a")), incl(i(3)))));

  EXPECT_FALSE(all().contains_secondary_literal(lit(PV::boolean(true))));
  EXPECT_TRUE(all().contains_secondary_literal(lit(PV::i64(1))));
  EXPECT_TRUE(between(incl(i(1)), incl(i(10))).contains_secondary_literal(lit(PV::i64(10))));
  EXPECT_FALSE(between(incl(i(1)), incl(i(10))).contains_secondary_literal(lit(PV::i64(11))));
  EXPECT_FALSE(between(incl(i(1)), incl(i(10))).contains_secondary_literal(lit(PV::f64(5.0))));
  EXPECT_FALSE(all().contains_secondary_literal(lit(PV::f64(std::nan("")))));

  EXPECT_TRUE(upper(excl(i(10))).excludes_secondary_literal(lit(PV::i64(10))));
  EXPECT_TRUE(between(incl(p("lo")), incl(i(10))).excludes_secondary_literal(lit(PV::i64(11))));
  EXPECT_FALSE(between(incl(p("lo")), incl(i(10))).excludes_secondary_literal(lit(PV::i64(5))));
  EXPECT_FALSE(between(incl(p("lo")), incl(i(10))).contains_secondary_literal(lit(PV::i64(5))));
  EXPECT_FALSE(all().excludes_secondary_literal(lit(PV::i64(5))));
  EXPECT_FALSE(lower(incl(f(std::nan("")))).excludes_secondary_literal(lit(PV::f64(-1.0))));
  EXPECT_FALSE(lower(incl(i(3))).excludes_secondary_literal(lit(PV::date_time(1))));
}

// An independent model of the admitted sets: a range is the predicate its
// bounds state on a value of the bounds' own kind.
struct Domain {
  std::vector<L> values;
};

bool model_admits(const IndexRange& range, const L& value) {
  auto ok = [&](const IndexBound* bound, bool is_lower) {
    if (bound == nullptr) return true;
    const L& b = *bound->literal();
    if (b.form().index() != value.form().index()) return false;
    bool less;
    bool equal;
    if (const auto* x = std::get_if<L::I64>(&value.form())) {
      const std::int64_t y = std::get<L::I64>(b.form()).value;
      less = x->value < y;
      equal = x->value == y;
    } else {
      const std::string& x2 = std::get<L::String>(value.form()).value;
      const std::string& y = std::get<L::String>(b.form()).value;
      less = std::lexicographical_compare(x2.begin(), x2.end(), y.begin(), y.end(),
                                          [](char c1, char c2) { return static_cast<unsigned char>(c1) <
                                                                        static_cast<unsigned char>(c2); });
      equal = x2 == y;
    }
    const bool greater = !less && !equal;
    if (equal) return !bound->is_exclusive();
    return is_lower ? greater : less;
  };
  return ok(range.lower_bound(), true) && ok(range.upper_bound(), false);
}

std::vector<IndexRange> literal_ranges(const std::vector<L>& bounds) {
  std::vector<IndexRange> out = {all()};
  std::vector<IndexBound> bs;
  for (const L& b : bounds) {
    bs.push_back(incl(b));
    bs.push_back(excl(b));
  }
  for (const IndexBound& b : bs) {
    out.push_back(lower(b));
    out.push_back(upper(b));
  }
  for (const IndexBound& lo : bs) {
    for (const IndexBound& hi : bs) {
      if (auto r = IndexBetweenRange::create(lo, hi)) out.emplace_back(std::move(*r));
    }
  }
  return out;
}

PV to_value(const L& l) { return l.to_property_value(); }

bool same_kind_bounds(const IndexRange& r, const L& value) {
  for (const IndexBound* b : {r.lower_bound(), r.upper_bound()}) {
    if (b != nullptr && b->literal()->form().index() != value.form().index()) return false;
  }
  return true;
}

TEST(IndexRange, AgreesWithBruteForceModel) {
  std::vector<L> bounds;
  std::vector<L> domain;
  for (std::int64_t v = 0; v <= 3; ++v) bounds.emplace_back(L::I64{v});
  for (std::int64_t v = -1; v <= 4; ++v) domain.emplace_back(L::I64{v});
  for (const char* t : {"", "a", "ab", "b"}) bounds.emplace_back(L::String{t});
  for (const char* t : {"", "a", "aa", "ab", "aba", "b", "ba", "c"}) domain.emplace_back(L::String{t});
  const std::vector<IndexRange> ranges = literal_ranges(bounds);

  for (const IndexRange& a : ranges) {
    for (const L& value : domain) {
      if (!same_kind_bounds(a, value)) continue;
      const SecondaryIndexLiteral literal = lit(to_value(value));
      const bool admitted = model_admits(a, value);
      ASSERT_EQ(a.contains_secondary_literal(literal), admitted) << ast::canonical_json(a);
      ASSERT_EQ(a.excludes_secondary_literal(literal), !admitted) << ast::canonical_json(a);
    }
    for (const IndexRange& b : ranges) {
      SCOPED_TRACE(ast::canonical_json(a) + " & " + ast::canonical_json(b));
      const std::optional<IndexRange> both = a.intersect(b);
      bool any_common = false;
      for (const L& value : domain) {
        const bool in_both = model_admits(a, value) && model_admits(b, value);
        any_common = any_common || in_both;
        if (both) {
          ASSERT_EQ(model_admits(*both, value), in_both) << ast::canonical_json(value);
        }
      }
      if (!both) {
        // Nothing only for an empty intersection or bounds of two kinds.
        bool mixed = false;
        for (const IndexBound* x : {a.lower_bound(), a.upper_bound()}) {
          for (const IndexBound* y : {b.lower_bound(), b.upper_bound()}) {
            if (x != nullptr && y != nullptr && x->literal()->form().index() != y->literal()->form().index()) {
              mixed = true;
            }
          }
        }
        ASSERT_TRUE(mixed || !any_common);
      }
      if (a.contains_range(b)) {
        for (const L& value : domain) {
          if (model_admits(b, value)) {
            ASSERT_TRUE(model_admits(a, value)) << ast::canonical_json(value);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn::planner
