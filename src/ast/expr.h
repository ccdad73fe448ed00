// Expression and predicate trees of the query language.
//
// `Expr` (13 forms) computes a value; `Predicate` (18 forms) states a
// condition; `WhenThen` is one arm of a `case`. The two trees are mutually
// recursive: a `case` holds predicates, and comparisons hold expressions.
// Each tree owns its whole subtree (children are Boxes, never shared); copies
// are deep and equality is structural (literals compare strictly by kind).
//
// Each form is a struct of its own, and the tree holds a std::variant of them
// in declaration order, so `kind()` is the variant index and callers may
// std::visit or std::get_if the form they need.
//
// Thread-safety: thread-compatible; a tree is built once and then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ast/box.h"
#include "ast/property_value.h"
#include "ast/variant_util.h"

namespace quarn::ast {

struct WhenThen;
class Predicate;

// Equality of the recursive members, defined out of line so that the
// mutually recursive comparisons are compiled once.
bool equal_arms(const std::vector<WhenThen>& a, const std::vector<WhenThen>& b);
bool equal_predicates(const std::vector<Predicate>& a, const std::vector<Predicate>& b);

class Expr {
 public:
  enum class Kind : std::uint8_t {
    Property,
    Id,
    Timestamp,
    DateTimeNow,
    Constant,
    Param,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Neg,
    Case,
  };

  struct Property {
    std::string name;
    bool operator==(const Property&) const = default;
  };
  struct Id {
    bool operator==(const Id&) const = default;
  };
  struct Timestamp {
    bool operator==(const Timestamp&) const = default;
  };
  struct DateTimeNow {
    bool operator==(const DateTimeNow&) const = default;
  };
  struct Constant {
    PropertyValue value;
    bool operator==(const Constant&) const = default;
  };
  struct Param {
    std::string name;
    bool operator==(const Param&) const = default;
  };
  // The five arithmetic forms share one layout; the tag keeps them distinct.
  template <Kind K>
  struct Binary {
    Box<Expr> left;
    Box<Expr> right;
    bool operator==(const Binary&) const = default;
  };
  using Add = Binary<Kind::Add>;
  using Sub = Binary<Kind::Sub>;
  using Mul = Binary<Kind::Mul>;
  using Div = Binary<Kind::Div>;
  using Mod = Binary<Kind::Mod>;
  struct Neg {
    Box<Expr> expr;
    bool operator==(const Neg&) const = default;
  };
  struct Case {
    std::vector<WhenThen> when_then;
    std::optional<Box<Expr>> else_expr;
    bool operator==(const Case& o) const {
      return equal_arms(when_then, o.when_then) && else_expr == o.else_expr;
    }
  };

  using Form = std::variant<Property, Id, Timestamp, DateTimeNow, Constant, Param, Add, Sub, Mul,
                            Div, Mod, Neg, Case>;

  // Any form converts implicitly, e.g. `Expr e = Expr::...{...};`.
  template <class F>
    requires is_alternative_v<std::remove_cvref_t<F>, Form>
  Expr(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design
  Expr(const Expr&) = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr&) = default;
  Expr& operator=(Expr&&) noexcept = default;
  // Frees the subtree without recursion, however deep it is (expr.cc).
  ~Expr();

  static Expr property(std::string name);
  static Expr id();
  static Expr timestamp();
  static Expr date_time_now();
  static Expr constant(PropertyValue value);
  static Expr param(std::string name);
  static Expr add(Expr l, Expr r);
  static Expr sub(Expr l, Expr r);
  static Expr mul(Expr l, Expr r);
  static Expr div(Expr l, Expr r);
  static Expr mod(Expr l, Expr r);
  static Expr neg(Expr e);
  static Expr case_of(std::vector<WhenThen> arms, std::optional<Expr> else_expr);

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }
  Form& form() { return form_; }

  friend bool operator==(const Expr& a, const Expr& b);

 private:
  Form form_;
};

enum class CompareOp : std::uint8_t { Eq, Neq, Gt, Gte, Lt, Lte };

class Predicate {
 public:
  enum class Kind : std::uint8_t {
    Eq,
    Neq,
    Gt,
    Gte,
    Lt,
    Lte,
    Between,
    HasKey,
    IsNull,
    IsNotNull,
    StartsWith,
    EndsWith,
    Contains,
    IsIn,
    And,
    Or,
    Not,
    Compare,
  };

  // The six comparison forms share one layout; the tag keeps them distinct.
  template <Kind K>
  struct Comparison {
    Expr left;
    Expr right;
    bool operator==(const Comparison&) const = default;
  };
  using Eq = Comparison<Kind::Eq>;
  using Neq = Comparison<Kind::Neq>;
  using Gt = Comparison<Kind::Gt>;
  using Gte = Comparison<Kind::Gte>;
  using Lt = Comparison<Kind::Lt>;
  using Lte = Comparison<Kind::Lte>;
  struct Between {
    Expr value;
    Expr min;
    Expr max;
    bool operator==(const Between&) const = default;
  };
  // The three property tests share one layout.
  template <Kind K>
  struct PropertyTest {
    std::string property;
    bool operator==(const PropertyTest&) const = default;
  };
  using HasKey = PropertyTest<Kind::HasKey>;
  using IsNull = PropertyTest<Kind::IsNull>;
  using IsNotNull = PropertyTest<Kind::IsNotNull>;
  struct StartsWith {
    Expr value;
    Expr prefix;
    bool operator==(const StartsWith&) const = default;
  };
  struct EndsWith {
    Expr value;
    Expr suffix;
    bool operator==(const EndsWith&) const = default;
  };
  struct Contains {
    Expr value;
    Expr substring;
    bool operator==(const Contains&) const = default;
  };
  struct IsIn {
    Expr value;
    Expr values;
    bool operator==(const IsIn&) const = default;
  };
  template <Kind K>
  struct Junction {
    std::vector<Predicate> predicates;
    bool operator==(const Junction& o) const { return equal_predicates(predicates, o.predicates); }
  };
  using And = Junction<Kind::And>;
  using Or = Junction<Kind::Or>;
  struct Not {
    Box<Predicate> predicate;
    bool operator==(const Not&) const = default;
  };
  struct Compare {
    Expr left;
    CompareOp op;
    Expr right;
    bool operator==(const Compare&) const = default;
  };

  using Form = std::variant<Eq, Neq, Gt, Gte, Lt, Lte, Between, HasKey, IsNull, IsNotNull,
                            StartsWith, EndsWith, Contains, IsIn, And, Or, Not, Compare>;

  // Any form converts implicitly, e.g. `Predicate e = Predicate::...{...};`.
  template <class F>
    requires is_alternative_v<std::remove_cvref_t<F>, Form>
  Predicate(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design
  Predicate(const Predicate&) = default;
  Predicate(Predicate&&) noexcept = default;
  Predicate& operator=(const Predicate&) = default;
  Predicate& operator=(Predicate&&) noexcept = default;
  // Frees the subtree without recursion, however deep it is (expr.cc).
  ~Predicate();

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }
  Form& form() { return form_; }

  friend bool operator==(const Predicate& a, const Predicate& b);

 private:
  Form form_;
};

struct WhenThen {
  Predicate when;
  Expr then;
  friend bool operator==(const WhenThen& a, const WhenThen& b);
};

// Defined here, where WhenThen is complete.
inline Expr Expr::property(std::string name) { return Property{std::move(name)}; }
inline Expr Expr::id() { return Id{}; }
inline Expr Expr::timestamp() { return Timestamp{}; }
inline Expr Expr::date_time_now() { return DateTimeNow{}; }
inline Expr Expr::constant(PropertyValue value) { return Constant{std::move(value)}; }
inline Expr Expr::param(std::string name) { return Param{std::move(name)}; }
inline Expr Expr::add(Expr l, Expr r) { return Add{std::move(l), std::move(r)}; }
inline Expr Expr::sub(Expr l, Expr r) { return Sub{std::move(l), std::move(r)}; }
inline Expr Expr::mul(Expr l, Expr r) { return Mul{std::move(l), std::move(r)}; }
inline Expr Expr::div(Expr l, Expr r) { return Div{std::move(l), std::move(r)}; }
inline Expr Expr::mod(Expr l, Expr r) { return Mod{std::move(l), std::move(r)}; }
inline Expr Expr::neg(Expr e) { return Neg{std::move(e)}; }
inline Expr Expr::case_of(std::vector<WhenThen> arms, std::optional<Expr> else_expr) {
  Case c{std::move(arms), std::nullopt};
  if (else_expr) c.else_expr.emplace(std::move(*else_expr));
  return c;
}

// JSON names, in declaration order ("property", ..., "case"; "eq", ...,
// "compare"; "eq", ..., "lte").
std::string_view json_name(Expr::Kind kind);
std::string_view json_name(Predicate::Kind kind);
std::string_view json_name(CompareOp op);
// Debug names ("Property", ..., "Case"; "Eq", ..., "Compare"; "Eq", ..., "Lte").
std::string_view debug_name(Expr::Kind kind);
std::string_view debug_name(Predicate::Kind kind);
std::string_view debug_name(CompareOp op);

}  // namespace quarn::ast
