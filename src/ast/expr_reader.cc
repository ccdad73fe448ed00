// Readers of expressions, case arms, predicates and comparison operators.
//
// The readers recurse once per level of the tree; every level enters at
// least one JSON container, so the reader's nesting budget bounds the depth.
#include <array>
#include <optional>
#include <utility>

#include "ast/read.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using json::Member;
using json::Presence;
using json::Reader;
using json::RecordShape;
using json::Result;
using json::VariantKind;

constexpr json::Variant kExprVariants[] = {
    {"property", VariantKind::Newtype},     {"id", VariantKind::Unit},
    {"timestamp", VariantKind::Unit},       {"date_time_now", VariantKind::Unit},
    {"constant", VariantKind::Newtype},     {"param", VariantKind::Newtype},
    {"add", VariantKind::Struct},           {"sub", VariantKind::Struct},
    {"mul", VariantKind::Struct},           {"div", VariantKind::Struct},
    {"mod", VariantKind::Struct},           {"neg", VariantKind::Struct},
    {"case", VariantKind::Struct},
};

constexpr Member kLeftRight[] = {{"left"}, {"right"}};
constexpr Member kNegMembers[] = {{"expr"}};
constexpr Member kCaseMembers[] = {{"when_then"}, {"else_expr", Presence::Optional}};
constexpr Member kWhenThenMembers[] = {{"when"}, {"then"}};
constexpr RecordShape kWhenThenShape{"struct WhenThen", kWhenThenMembers};

// Shapes of the members of Add..Case, indexed by Expr::Kind.
constexpr RecordShape kExprShapes[] = {
    {}, {}, {}, {}, {}, {},
    {"struct variant Expr::Add", kLeftRight},
    {"struct variant Expr::Sub", kLeftRight},
    {"struct variant Expr::Mul", kLeftRight},
    {"struct variant Expr::Div", kLeftRight},
    {"struct variant Expr::Mod", kLeftRight},
    {"struct variant Expr::Neg", kNegMembers},
    {"struct variant Expr::Case", kCaseMembers},
};

constexpr json::Variant kPredicateVariants[] = {
    {"eq", VariantKind::Struct},          {"neq", VariantKind::Struct},
    {"gt", VariantKind::Struct},          {"gte", VariantKind::Struct},
    {"lt", VariantKind::Struct},          {"lte", VariantKind::Struct},
    {"between", VariantKind::Struct},     {"has_key", VariantKind::Struct},
    {"is_null", VariantKind::Struct},     {"is_not_null", VariantKind::Struct},
    {"starts_with", VariantKind::Struct}, {"ends_with", VariantKind::Struct},
    {"contains", VariantKind::Struct},    {"is_in", VariantKind::Struct},
    {"and", VariantKind::Struct},         {"or", VariantKind::Struct},
    {"not", VariantKind::Struct},         {"compare", VariantKind::Struct},
};

constexpr Member kBetweenMembers[] = {{"value"}, {"min"}, {"max"}};
constexpr Member kPropertyMembers[] = {{"property"}};
constexpr Member kPrefixMembers[] = {{"value"}, {"prefix"}};
constexpr Member kSuffixMembers[] = {{"value"}, {"suffix"}};
constexpr Member kSubstringMembers[] = {{"value"}, {"substring"}};
constexpr Member kIsInMembers[] = {{"value"}, {"values"}};
constexpr Member kJunctionMembers[] = {{"predicates"}};
constexpr Member kNotMembers[] = {{"predicate"}};
constexpr Member kCompareMembers[] = {{"left"}, {"op"}, {"right"}};

// Indexed by Predicate::Kind.
constexpr RecordShape kPredicateShapes[] = {
    {"struct variant Predicate::Eq", kLeftRight},
    {"struct variant Predicate::Neq", kLeftRight},
    {"struct variant Predicate::Gt", kLeftRight},
    {"struct variant Predicate::Gte", kLeftRight},
    {"struct variant Predicate::Lt", kLeftRight},
    {"struct variant Predicate::Lte", kLeftRight},
    {"struct variant Predicate::Between", kBetweenMembers},
    {"struct variant Predicate::HasKey", kPropertyMembers},
    {"struct variant Predicate::IsNull", kPropertyMembers},
    {"struct variant Predicate::IsNotNull", kPropertyMembers},
    {"struct variant Predicate::StartsWith", kPrefixMembers},
    {"struct variant Predicate::EndsWith", kSuffixMembers},
    {"struct variant Predicate::Contains", kSubstringMembers},
    {"struct variant Predicate::IsIn", kIsInMembers},
    {"struct variant Predicate::And", kJunctionMembers},
    {"struct variant Predicate::Or", kJunctionMembers},
    {"struct variant Predicate::Not", kNotMembers},
    {"struct variant Predicate::Compare", kCompareMembers},
};

constexpr json::Variant kCompareOpVariants[] = {{"eq"}, {"neq"}, {"gt"}, {"gte"}, {"lt"}, {"lte"}};

// Reads a record all of whose N members are expressions.
template <std::size_t N>
Result<std::array<std::optional<Expr>, N>> read_expr_members(Reader& reader, const RecordShape& shape) {
  std::array<std::optional<Expr>, N> members;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t m, Reader& r) -> Result<void> {
    auto expr = QUARN_TRY(read_expr(r));
    members[m].emplace(std::move(expr));
    return {};
  }));
  return members;
}

template <Expr::Kind K>
Result<Expr> read_binary(Reader& reader) {
  auto m = QUARN_TRY(read_expr_members<2>(reader, kExprShapes[static_cast<std::size_t>(K)]));
  return Expr(Expr::Binary<K>{std::move(*m[0]), std::move(*m[1])});
}

Result<Expr> read_case(Reader& reader) {
  Expr::Case out;
  QUARN_TRY(json::read_record(
      reader, kExprShapes[static_cast<std::size_t>(Expr::Kind::Case)], [&](std::size_t m, Reader& r) -> Result<void> {
        if (m == 0) {
          return json::read_list(r, [&](Reader& e) -> Result<void> {
            auto when_then = QUARN_TRY(read_when_then(e));
            out.when_then.push_back(std::move(when_then));
            return {};
          });
        }
        auto else_expr = QUARN_TRY(json::read_optional(r, read_expr));
        if (else_expr) out.else_expr.emplace(std::move(*else_expr));
        return {};
      }));
  return Expr(std::move(out));
}

Result<Expr> read_expr_content(Reader& r, Expr::Kind kind) {
  switch (kind) {
    case Expr::Kind::Property: {
      auto name = QUARN_TRY(json::read_string(r));
      return Expr::property(std::move(name));
    }
    case Expr::Kind::Constant: {
      auto value = QUARN_TRY(read_property_value(r));
      return Expr::constant(std::move(value));
    }
    case Expr::Kind::Param: {
      auto name = QUARN_TRY(json::read_string(r));
      return Expr::param(std::move(name));
    }
    case Expr::Kind::Add:
      return read_binary<Expr::Kind::Add>(r);
    case Expr::Kind::Sub:
      return read_binary<Expr::Kind::Sub>(r);
    case Expr::Kind::Mul:
      return read_binary<Expr::Kind::Mul>(r);
    case Expr::Kind::Div:
      return read_binary<Expr::Kind::Div>(r);
    case Expr::Kind::Mod:
      return read_binary<Expr::Kind::Mod>(r);
    case Expr::Kind::Neg: {
      auto m = QUARN_TRY(read_expr_members<1>(r, kExprShapes[static_cast<std::size_t>(Expr::Kind::Neg)]));
      return Expr::neg(std::move(*m[0]));
    }
    case Expr::Kind::Case:
      return read_case(r);
    case Expr::Kind::Id:
    case Expr::Kind::Timestamp:
    case Expr::Kind::DateTimeNow:
      break;  // unit alternatives have no content reader
  }
  base::program_fault("content read for an expression without content");
}

template <Predicate::Kind K>
Result<Predicate> read_comparison(Reader& reader, const RecordShape& shape) {
  auto m = QUARN_TRY(read_expr_members<2>(reader, shape));
  return Predicate(Predicate::Comparison<K>{std::move(*m[0]), std::move(*m[1])});
}

template <Predicate::Kind K>
Result<Predicate> read_property_test(Reader& reader, const RecordShape& shape) {
  Predicate::PropertyTest<K> out;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t, Reader& r) -> Result<void> {
    out.property = QUARN_TRY(json::read_string(r));
    return {};
  }));
  return Predicate(std::move(out));
}

template <Predicate::Kind K>
Result<Predicate> read_junction(Reader& reader, const RecordShape& shape) {
  Predicate::Junction<K> out;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t, Reader& r) -> Result<void> {
    return json::read_list(r, [&](Reader& e) -> Result<void> {
      auto predicate = QUARN_TRY(read_predicate(e));
      out.predicates.push_back(std::move(predicate));
      return {};
    });
  }));
  return Predicate(std::move(out));
}

Result<Predicate> read_predicate_content(Reader& r, Predicate::Kind kind) {
  using P = Predicate;
  using K = Predicate::Kind;
  const RecordShape& shape = kPredicateShapes[static_cast<std::size_t>(kind)];
  switch (kind) {
    case K::Eq: return read_comparison<K::Eq>(r, shape);
    case K::Neq: return read_comparison<K::Neq>(r, shape);
    case K::Gt: return read_comparison<K::Gt>(r, shape);
    case K::Gte: return read_comparison<K::Gte>(r, shape);
    case K::Lt: return read_comparison<K::Lt>(r, shape);
    case K::Lte: return read_comparison<K::Lte>(r, shape);
    case K::Between: {
      auto m = QUARN_TRY(read_expr_members<3>(r, shape));
      return P(P::Between{std::move(*m[0]), std::move(*m[1]), std::move(*m[2])});
    }
    case K::HasKey: return read_property_test<K::HasKey>(r, shape);
    case K::IsNull: return read_property_test<K::IsNull>(r, shape);
    case K::IsNotNull: return read_property_test<K::IsNotNull>(r, shape);
    case K::StartsWith: {
      auto m = QUARN_TRY(read_expr_members<2>(r, shape));
      return P(P::StartsWith{std::move(*m[0]), std::move(*m[1])});
    }
    case K::EndsWith: {
      auto m = QUARN_TRY(read_expr_members<2>(r, shape));
      return P(P::EndsWith{std::move(*m[0]), std::move(*m[1])});
    }
    case K::Contains: {
      auto m = QUARN_TRY(read_expr_members<2>(r, shape));
      return P(P::Contains{std::move(*m[0]), std::move(*m[1])});
    }
    case K::IsIn: {
      auto m = QUARN_TRY(read_expr_members<2>(r, shape));
      return P(P::IsIn{std::move(*m[0]), std::move(*m[1])});
    }
    case K::And: return read_junction<K::And>(r, shape);
    case K::Or: return read_junction<K::Or>(r, shape);
    case K::Not: {
      std::optional<Predicate> child;
      QUARN_TRY(json::read_record(r, shape, [&](std::size_t, Reader& e) -> Result<void> {
        auto predicate = QUARN_TRY(read_predicate(e));
        child.emplace(std::move(predicate));
        return {};
      }));
      return P(P::Not{std::move(*child)});
    }
    case K::Compare: {
      std::optional<Expr> left;
      std::optional<Expr> right;
      CompareOp op = CompareOp::Eq;
      QUARN_TRY(json::read_record(r, shape, [&](std::size_t m, Reader& e) -> Result<void> {
        if (m == 1) {
          op = QUARN_TRY(read_compare_op(e));
        } else {
          auto expr = QUARN_TRY(read_expr(e));
          (m == 0 ? left : right).emplace(std::move(expr));
        }
        return {};
      }));
      return P(P::Compare{std::move(*left), op, std::move(*right)});
    }
  }
  base::program_fault("predicate kind out of range");
}

}  // namespace

ReadResult<Expr> read_expr(Reader& reader) {
  std::optional<Expr> out;
  const std::size_t index =
      QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kExprVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
        auto expr = QUARN_TRY(read_expr_content(r, static_cast<Expr::Kind>(i)));
        out.emplace(std::move(expr));
        return {};
      }));
  if (out) return std::move(*out);
  switch (static_cast<Expr::Kind>(index)) {
    case Expr::Kind::Id: return Expr::id();
    case Expr::Kind::Timestamp: return Expr::timestamp();
    case Expr::Kind::DateTimeNow: return Expr::date_time_now();
    default: base::program_fault("expression with content read without content");
  }
}

ReadResult<WhenThen> read_when_then(Reader& reader) {
  std::optional<Predicate> when;
  std::optional<Expr> then;
  QUARN_TRY(json::read_record(reader, kWhenThenShape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 0) {
      auto predicate = QUARN_TRY(read_predicate(r));
      when.emplace(std::move(predicate));
    } else {
      auto expr = QUARN_TRY(read_expr(r));
      then.emplace(std::move(expr));
    }
    return {};
  }));
  return WhenThen{std::move(*when), std::move(*then)};
}

ReadResult<Predicate> read_predicate(Reader& reader) {
  std::optional<Predicate> out;
  QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kPredicateVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
    auto predicate = QUARN_TRY(read_predicate_content(r, static_cast<Predicate::Kind>(i)));
    out.emplace(std::move(predicate));
    return {};
  }));
  return std::move(*out);
}

ReadResult<CompareOp> read_compare_op(Reader& reader) {
  auto index = QUARN_TRY(json::read_unit_choice(reader, json::ChoiceShape{kCompareOpVariants}));
  return static_cast<CompareOp>(index);
}

}  // namespace quarn::ast
