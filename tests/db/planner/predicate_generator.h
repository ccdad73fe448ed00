// Random filters and rows for differential checks of the planner's static
// analyses: predicates over the properties "x" and "y" (and `$label`) with
// literals from a small domain of edge values, rows with every value kind,
// and an evaluator of the run time's filter semantics over stored values.
// Reusable: a scan plan against an index plan can replay the same seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ast/expr.h"
#include "db/encoding/v1/property/property_value.h"
#include "db/encoding/v1/property/query_value_conversion.h"

namespace quarn::testing_support {

class PredicateGenerator {
 public:
  using PV = ast::PropertyValue;
  using Row = std::map<std::string, db::encoding::v1::PropertyValue>;

  // Choices from a seeded generator.
  explicit PredicateGenerator(std::uint64_t seed) : rng_(seed) {}
  // Choices from the caller: `choose(n)` gives a number below n (taken
  // modulo n), as a fuzz target reads it from its input.
  explicit PredicateGenerator(std::function<std::uint64_t(std::uint64_t)> choose) : choose_(std::move(choose)) {}

  // Literal edge values: numbers around 0, 2^53 and NaN in all three kinds,
  // date-times, look-alike strings, null, bools and lists.
  static std::vector<PV> literal_domain() {
    constexpr std::int64_t k53 = std::int64_t{1} << 53;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {PV::i64(0), PV::i64(1), PV::i64(-1), PV::i64(5), PV::i64(k53 - 1), PV::i64(k53), PV::i64(k53 + 1),
            PV::f64(0.0), PV::f64(-0.0), PV::f64(1.0), PV::f64(5.0), PV::f64(4.5), PV::f64(nan),
            PV::f64(static_cast<double>(k53)), PV::f64(std::nextafter(static_cast<double>(k53), 0.0)),
            PV::f64(std::nextafter(static_cast<double>(k53), 1e300)), PV::f32(1.0f), PV::f32(4.5f),
            PV::f32(std::nanf("")), PV::date_time(0), PV::date_time(5), PV::string(""), PV::string("a"),
            PV::string("b"), PV::string("true"), PV::string("null"), PV::string("12345678901234567890"),
            PV::null(), PV::boolean(false), PV::boolean(true), PV::bytes({1}), PV::i64_array({1, 5}),
            PV::f64_array({1.0}), PV::string_array({"a"}), PV::array({PV::i64(1), PV::null()})};
  }
  static std::vector<PV> list_domain() {
    return {PV::i64_array({}), PV::i64_array({1, 5, 1}), PV::i64_array({0}), PV::f64_array({1.0, 0.0}),
            PV::f64_array({}), PV::f32_array({4.5f}), PV::string_array({"a", "b"}), PV::string_array({}),
            PV::array({}), PV::array({PV::i64(1), PV::f64(1.0), PV::null()}), PV::array({PV::string("a")})};
  }

  // Rows with x or y at each domain value (label A), each missing or null,
  // and a few of label B: every verdict meets them.
  static std::vector<Row> edge_rows() {
    using Value = db::encoding::v1::PropertyValue;
    std::vector<Row> rows;
    for (const auto& v : literal_domain()) {
      rows.push_back({{"x", db::encoding::v1::from_query_value(v)}, {"$label", Value::string("A")}});
      rows.push_back({{"y", db::encoding::v1::from_query_value(v)}, {"$label", Value::string("A")}});
      rows.push_back({{"x", db::encoding::v1::from_query_value(v)}, {"y", db::encoding::v1::from_query_value(v)},
                      {"$label", Value::string("B")}});
    }
    rows.push_back({{"$label", Value::string("A")}});
    rows.push_back({{"x", Value::null()}, {"y", Value::null()}, {"$label", Value::string("A")}});
    return rows;
  }

  ast::Expr operand() {
    const std::uint64_t pick = below(10);
    if (pick < 4) return ast::Expr::property(below(2) == 0 ? "x" : "y");
    return ast::Expr::constant(pick_of(literal_domain()));
  }

  ast::Predicate predicate(int depth = 3) {
    using P = ast::Predicate;
    const std::uint64_t pick = below(depth > 0 ? 16 : 12);
    auto prop = [&] { return ast::Expr::property(below(2) == 0 ? "x" : "y"); };
    auto lit = [&] { return ast::Expr::constant(pick_of(literal_domain())); };
    auto side = [&](ast::Expr a, ast::Expr b) { return below(2) == 0 ? std::pair{a, b} : std::pair{b, a}; };
    switch (pick) {
      case 0: { auto [l, r] = side(prop(), lit()); return P::Eq{l, r}; }
      case 1: { auto [l, r] = side(prop(), lit()); return P::Neq{l, r}; }
      case 2: { auto [l, r] = side(prop(), lit()); return P::Gt{l, r}; }
      case 3: { auto [l, r] = side(prop(), lit()); return P::Gte{l, r}; }
      case 4: { auto [l, r] = side(prop(), lit()); return P::Lt{l, r}; }
      case 5: { auto [l, r] = side(prop(), lit()); return P::Lte{l, r}; }
      case 6: return P::Compare{operand(), static_cast<ast::CompareOp>(below(6)), operand()};
      case 7: return P::Between{below(4) == 0 ? lit() : prop(), lit(), lit()};
      case 8: return P::IsIn{below(4) == 0 ? lit() : prop(), ast::Expr::constant(pick_of(list_domain()))};
      case 9: return below(2) == 0 ? P(P::IsNull{below(2) == 0 ? "x" : "y"}) : P(P::IsNotNull{below(2) == 0 ? "x" : "y"});
      case 10: return P::Eq{ast::Expr::property("$label"), ast::Expr::constant(PV::string(below(2) == 0 ? "A" : "B"))};
      case 11: return P::Eq{operand(), operand()};
      case 12: return P::Not{predicate(depth - 1)};
      case 13:
      case 14: {
        std::vector<P> children;
        const std::uint64_t n = below(4);
        for (std::uint64_t i = 0; i < n; ++i) children.push_back(predicate(depth - 1));
        return P::And{std::move(children)};
      }
      default: {
        std::vector<P> children;
        const std::uint64_t n = below(4);
        for (std::uint64_t i = 0; i < n; ++i) children.push_back(predicate(depth - 1));
        return P::Or{std::move(children)};
      }
    }
  }

  // A row with each of x and y missing, null or any domain value, and a
  // label "A" or "B" under `$label`.
  Row row() {
    Row r;
    for (const char* name : {"x", "y"}) {
      const std::uint64_t pick = below(8);
      if (pick == 0) continue;
      r[name] = pick == 1 ? db::encoding::v1::PropertyValue::null()
                          : db::encoding::v1::from_query_value(pick_of(literal_domain()));
    }
    r["$label"] = db::encoding::v1::PropertyValue::string(below(2) == 0 ? "A" : "B");
    return r;
  }

  std::uint64_t below(std::uint64_t n) {
    if (choose_) return choose_(n) % n;
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }

 private:
  template <class T>
  T pick_of(const std::vector<T>& v) { return v[below(v.size())]; }

  std::mt19937_64 rng_;
  std::function<std::uint64_t(std::uint64_t)> choose_;
};

// The run time's verdict of a filter over one row: operands through the
// stored values' `compare` and `eq_value`; a missing property reads as null.
class RowEvaluator {
 public:
  using Value = db::encoding::v1::PropertyValue;
  using Row = PredicateGenerator::Row;

  static Value operand(const ast::Expr& e, const Row& row) {
    if (const auto* p = std::get_if<ast::Expr::Property>(&e.form())) {
      auto it = row.find(p->name);
      return it == row.end() ? Value::null() : it->second;
    }
    if (const auto* c = std::get_if<ast::Expr::Constant>(&e.form())) {
      return db::encoding::v1::from_query_value(c->value);
    }
    return Value::null();
  }

  static bool holds(const ast::Predicate& p, const Row& row) {
    using P = ast::Predicate;
    using Op = ast::CompareOp;
    auto cmp = [&](const ast::Expr& l, Op op, const ast::Expr& r) {
      const Value a = operand(l, row);
      const Value b = operand(r, row);
      const std::weak_ordering o = a.compare(b);
      switch (op) {
        case Op::Eq: return a.eq_value(b);
        case Op::Neq: return !a.eq_value(b);
        case Op::Gt: return o > 0;
        case Op::Gte: return o >= 0;
        case Op::Lt: return o < 0;
        case Op::Lte: return o <= 0;
      }
      return false;
    };
    switch (p.kind()) {
      case P::Kind::Eq: { const auto& f = std::get<P::Eq>(p.form()); return cmp(f.left, Op::Eq, f.right); }
      case P::Kind::Neq: { const auto& f = std::get<P::Neq>(p.form()); return cmp(f.left, Op::Neq, f.right); }
      case P::Kind::Gt: { const auto& f = std::get<P::Gt>(p.form()); return cmp(f.left, Op::Gt, f.right); }
      case P::Kind::Gte: { const auto& f = std::get<P::Gte>(p.form()); return cmp(f.left, Op::Gte, f.right); }
      case P::Kind::Lt: { const auto& f = std::get<P::Lt>(p.form()); return cmp(f.left, Op::Lt, f.right); }
      case P::Kind::Lte: { const auto& f = std::get<P::Lte>(p.form()); return cmp(f.left, Op::Lte, f.right); }
      case P::Kind::Compare: { const auto& f = std::get<P::Compare>(p.form()); return cmp(f.left, f.op, f.right); }
      case P::Kind::Between: {
        const auto& f = std::get<P::Between>(p.form());
        return cmp(f.value, Op::Gte, f.min) && cmp(f.value, Op::Lte, f.max);
      }
      case P::Kind::IsNull:
      case P::Kind::IsNotNull: {
        const std::string& name = p.kind() == P::Kind::IsNull ? std::get<P::IsNull>(p.form()).property
                                                             : std::get<P::IsNotNull>(p.form()).property;
        auto it = row.find(name);
        const bool is_null = it == row.end() || it->second.kind() == Value::Kind::Null;
        return is_null == (p.kind() == P::Kind::IsNull);
      }
      case P::Kind::IsIn: {
        const auto& f = std::get<P::IsIn>(p.form());
        const Value v = operand(f.value, row);
        const Value list = operand(f.values, row);
        switch (list.kind()) {
          case Value::Kind::Array:
            for (const Value& m : list.as_array()) if (v.eq_value(m)) return true;
            return false;
          case Value::Kind::I64Array:
            for (std::int64_t m : list.as_i64_array()) if (v.eq_value(Value::i64(m))) return true;
            return false;
          case Value::Kind::StringArray:
            for (const std::string& m : list.as_string_array()) if (v.eq_value(Value::string(m))) return true;
            return false;
          default:
            return v.eq_value(list);  // float arrays and scalars: the whole value
        }
      }
      case P::Kind::And:
        for (const P& c : std::get<P::And>(p.form()).predicates) if (!holds(c, row)) return false;
        return true;
      case P::Kind::Or:
        for (const P& c : std::get<P::Or>(p.form()).predicates) if (holds(c, row)) return true;
        return false;
      case P::Kind::Not:
        return !holds(*std::get<P::Not>(p.form()).predicate, row);
      default:
        return false;
    }
  }
};

}  // namespace quarn::testing_support
