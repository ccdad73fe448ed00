// Short builders of query predicates for the analysis tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ast/expr.h"

namespace quarn::planner::analysis::builders {

using PV = ast::PropertyValue;
using ast::Expr;
using ast::Predicate;

inline Expr prop(std::string name) { return Expr::property(std::move(name)); }
inline Expr c(PV v) { return Expr::constant(std::move(v)); }
inline Expr ci(std::int64_t v) { return c(PV::i64(v)); }
inline Expr cf(double v) { return c(PV::f64(v)); }
inline Expr cs(std::string v) { return c(PV::string(std::move(v))); }
inline Expr x() { return prop("x"); }

inline Predicate eq(Expr l, Expr r) { return Predicate::Eq{std::move(l), std::move(r)}; }
inline Predicate neq(Expr l, Expr r) { return Predicate::Neq{std::move(l), std::move(r)}; }
inline Predicate gt(Expr l, Expr r) { return Predicate::Gt{std::move(l), std::move(r)}; }
inline Predicate gte(Expr l, Expr r) { return Predicate::Gte{std::move(l), std::move(r)}; }
inline Predicate lt(Expr l, Expr r) { return Predicate::Lt{std::move(l), std::move(r)}; }
inline Predicate lte(Expr l, Expr r) { return Predicate::Lte{std::move(l), std::move(r)}; }
inline Predicate cmp(Expr l, ast::CompareOp op, Expr r) {
  return Predicate::Compare{std::move(l), op, std::move(r)};
}
inline Predicate between(Expr v, Expr lo, Expr hi) {
  return Predicate::Between{std::move(v), std::move(lo), std::move(hi)};
}
inline Predicate is_in(Expr v, PV list) { return Predicate::IsIn{std::move(v), c(std::move(list))}; }
inline Predicate is_null(std::string p) { return Predicate::IsNull{std::move(p)}; }
inline Predicate is_not_null(std::string p) { return Predicate::IsNotNull{std::move(p)}; }
inline Predicate all(std::vector<Predicate> ps) { return Predicate::And{std::move(ps)}; }
inline Predicate any(std::vector<Predicate> ps) { return Predicate::Or{std::move(ps)}; }
inline Predicate negate(Predicate p) { return Predicate::Not{std::move(p)}; }
inline Predicate label_is(std::string l) { return eq(prop("$label"), cs(std::move(l))); }

}  // namespace quarn::planner::analysis::builders
