#include "planner/ir/index.h"

#include <cmath>

namespace quarn::planner {

namespace {

using Kind = ast::PropertyValue::Kind;

// The range literal of a secondary literal: i64, date_time, f64, f32 (not
// NaN) and string have one, every other kind none.
std::optional<RangeIndexLiteral> range_view(const SecondaryIndexLiteral& literal) {
  const ast::PropertyValue& value = literal.value();
  switch (value.kind()) {
    case Kind::I64:
      return RangeIndexLiteral(RangeIndexLiteral::I64{value.get<Kind::I64>()});
    case Kind::DateTime:
      return RangeIndexLiteral(RangeIndexLiteral::DateTime{value.get<Kind::DateTime>()});
    case Kind::F64:
      if (std::isnan(value.get<Kind::F64>())) return std::nullopt;
      return RangeIndexLiteral(RangeIndexLiteral::F64{value.get<Kind::F64>()});
    case Kind::F32:
      if (std::isnan(value.get<Kind::F32>())) return std::nullopt;
      return RangeIndexLiteral(RangeIndexLiteral::F32{value.get<Kind::F32>()});
    case Kind::String:
      return RangeIndexLiteral(RangeIndexLiteral::String{value.get<Kind::String>()});
    default:
      return std::nullopt;
  }
}

// How a value stands against one bound.
enum class BoundAnswer : std::uint8_t { Satisfied, Violated, Unknown };

BoundAnswer against_lower(const RangeIndexLiteral& value, const IndexBound& bound) {
  const RangeIndexLiteral* literal = bound.literal();
  if (literal == nullptr) return BoundAnswer::Unknown;
  const std::partial_ordering cmp = RangeIndexLiteral::partial_cmp_same_type(value, *literal);
  if (cmp == std::partial_ordering::unordered) return BoundAnswer::Unknown;
  if (cmp > 0 || (cmp == 0 && !bound.is_exclusive())) return BoundAnswer::Satisfied;
  return BoundAnswer::Violated;
}

BoundAnswer against_upper(const RangeIndexLiteral& value, const IndexBound& bound) {
  const RangeIndexLiteral* literal = bound.literal();
  if (literal == nullptr) return BoundAnswer::Unknown;
  const std::partial_ordering cmp = RangeIndexLiteral::partial_cmp_same_type(value, *literal);
  if (cmp == std::partial_ordering::unordered) return BoundAnswer::Unknown;
  if (cmp < 0 || (cmp == 0 && !bound.is_exclusive())) return BoundAnswer::Satisfied;
  return BoundAnswer::Violated;
}

// `inner` (a bound of the contained range) lies within `outer` on the side
// where `wanted` is the order that keeps it inside.
bool bound_within(const IndexBound& outer, const IndexBound* inner, std::partial_ordering wanted) {
  if (inner == nullptr || outer.literal() == nullptr || inner->literal() == nullptr) return false;
  const std::partial_ordering cmp = RangeIndexLiteral::partial_cmp_same_type(*inner->literal(), *outer.literal());
  if (cmp == wanted) return true;
  if (cmp != 0) return false;
  return !(outer.is_exclusive() && !inner->is_exclusive());
}

// The tighter of two bounds; `a_wins` is the order of a against b that
// makes a the tighter one.
std::optional<IndexBound> tighter_bound(const IndexBound& a, const IndexBound& b, std::partial_ordering a_wins) {
  if (a == b) return a;
  if (a.literal() == nullptr || b.literal() == nullptr) return std::nullopt;
  const std::partial_ordering cmp = RangeIndexLiteral::partial_cmp_same_type(*a.literal(), *b.literal());
  if (cmp == std::partial_ordering::unordered) return std::nullopt;
  if (cmp == a_wins) return a;
  if (cmp != 0) return b;
  return (!a.is_exclusive() && b.is_exclusive()) ? b : a;
}

}  // namespace

std::expected<SecondaryIndexLiteral, SecondaryIndexLiteralError> SecondaryIndexLiteral::create(
    ast::PropertyValue value) {
  switch (value.kind()) {
    case Kind::Array:
    case Kind::Object:
      return std::unexpected(SecondaryIndexLiteralError::Composite);
    case Kind::Null:
      return std::unexpected(SecondaryIndexLiteralError::Null);
    case Kind::String:
      if (value.get<Kind::String>() == "null") return std::unexpected(SecondaryIndexLiteralError::NullString);
      break;
    default:
      break;
  }
  return SecondaryIndexLiteral(std::move(value));
}

void write_canonical(CanonicalSink& sink, const SecondaryIndexLiteral& literal) {
  ast::write_canonical(sink, literal.value());
}

void write_canonical(CanonicalSink& sink, const IndexValue& value) {
  if (const SecondaryIndexLiteral* literal = value.literal()) {
    write_tagged_variant(sink, "literal", *literal);
  } else {
    write_tagged_variant(sink, "param", std::get<IndexValue::Param>(value.form()).name);
  }
}

std::partial_ordering RangeIndexLiteral::partial_cmp_same_type(const RangeIndexLiteral& a,
                                                               const RangeIndexLiteral& b) {
  if (a.form_.index() != b.form_.index()) return std::partial_ordering::unordered;
  return std::visit(
      [&](const auto& left) -> std::partial_ordering {
        using T = std::remove_cvref_t<decltype(left)>;
        const T& right = std::get<T>(b.form_);
        if constexpr (std::is_same_v<T, String>) {
          // Byte order; std::string compares as unsigned bytes.
          return left.value.compare(right.value) <=> 0;
        } else {
          return left.value <=> right.value;
        }
      },
      a.form_);
}

ast::PropertyValue RangeIndexLiteral::to_property_value() const {
  return std::visit(
      [](const auto& literal) {
        using T = std::remove_cvref_t<decltype(literal)>;
        if constexpr (std::is_same_v<T, I64>) return ast::PropertyValue::i64(literal.value);
        if constexpr (std::is_same_v<T, DateTime>) return ast::PropertyValue::date_time(literal.value);
        if constexpr (std::is_same_v<T, F64>) return ast::PropertyValue::f64(literal.value);
        if constexpr (std::is_same_v<T, F32>) return ast::PropertyValue::f32(literal.value);
        if constexpr (std::is_same_v<T, String>) return ast::PropertyValue::string(literal.value);
      },
      form_);
}

void write_canonical(CanonicalSink& sink, const RangeIndexLiteral& literal) {
  std::visit(
      [&](const auto& l) {
        using T = std::remove_cvref_t<decltype(l)>;
        if constexpr (std::is_same_v<T, RangeIndexLiteral::I64>) write_tagged_variant(sink, "i64", l.value);
        if constexpr (std::is_same_v<T, RangeIndexLiteral::DateTime>) write_tagged_variant(sink, "date_time", l.value);
        if constexpr (std::is_same_v<T, RangeIndexLiteral::F64>) write_tagged_variant(sink, "f64", l.value);
        if constexpr (std::is_same_v<T, RangeIndexLiteral::F32>) write_tagged_variant(sink, "f32", l.value);
        if constexpr (std::is_same_v<T, RangeIndexLiteral::String>) write_tagged_variant(sink, "string", l.value);
      },
      literal.form());
}

void write_canonical(CanonicalSink& sink, const RangeIndexValue& value) {
  if (const RangeIndexLiteral* literal = value.literal()) {
    write_tagged_variant(sink, "literal", *literal);
  } else {
    write_tagged_variant(sink, "param", std::get<RangeIndexValue::Param>(value.form()).name);
  }
}

std::optional<IndexBound> IndexBound::tighter_lower_bound(const IndexBound& a, const IndexBound& b) {
  return tighter_bound(a, b, std::partial_ordering::greater);
}

std::optional<IndexBound> IndexBound::tighter_upper_bound(const IndexBound& a, const IndexBound& b) {
  return tighter_bound(a, b, std::partial_ordering::less);
}

void write_canonical(CanonicalSink& sink, const IndexBound& bound) {
  write_tagged_variant(sink, bound.is_exclusive() ? "exclusive" : "inclusive", bound.value());
}

std::optional<IndexBetweenRange> IndexBetweenRange::create(IndexBound lower, IndexBound upper) {
  if (lower.literal() != nullptr && upper.literal() != nullptr) {
    const std::partial_ordering cmp = RangeIndexLiteral::partial_cmp_same_type(*lower.literal(), *upper.literal());
    if (cmp == std::partial_ordering::unordered || cmp > 0) return std::nullopt;
  }
  return IndexBetweenRange(std::move(lower), std::move(upper));
}

void write_canonical(CanonicalSink& sink, const IndexBetweenRange& range) {
  CanonicalRecord(sink).member("lower", range.lower()).member("upper", range.upper());
}

const IndexBound* IndexRange::lower_bound() const {
  if (const auto* lower = std::get_if<Lower>(&form_)) return &lower->lower;
  if (const auto* between = std::get_if<IndexBetweenRange>(&form_)) return &between->lower();
  return nullptr;
}

const IndexBound* IndexRange::upper_bound() const {
  if (const auto* upper = std::get_if<Upper>(&form_)) return &upper->upper;
  if (const auto* between = std::get_if<IndexBetweenRange>(&form_)) return &between->upper();
  return nullptr;
}

std::optional<IndexRange> IndexRange::intersect(const IndexRange& other) const {
  if (*this == other) return *this;
  if (std::holds_alternative<All>(form_)) return other;
  if (std::holds_alternative<All>(other.form_)) return *this;

  auto combine = [](const IndexBound* a, const IndexBound* b, auto tighter) -> std::optional<std::optional<IndexBound>> {
    if (a != nullptr && b != nullptr) {
      std::optional<IndexBound> bound = tighter(*a, *b);
      if (!bound) return std::nullopt;
      return bound;
    }
    if (a != nullptr) return std::optional<IndexBound>(*a);
    if (b != nullptr) return std::optional<IndexBound>(*b);
    return std::optional<IndexBound>();
  };
  auto lower = combine(lower_bound(), other.lower_bound(), &IndexBound::tighter_lower_bound);
  if (!lower) return std::nullopt;
  auto upper = combine(upper_bound(), other.upper_bound(), &IndexBound::tighter_upper_bound);
  if (!upper) return std::nullopt;

  if (*lower && *upper) {
    std::optional<IndexBetweenRange> between = IndexBetweenRange::create(std::move(**lower), std::move(**upper));
    if (!between) return std::nullopt;
    return IndexRange(std::move(*between));
  }
  if (*lower) return IndexRange(Lower{std::move(**lower)});
  // Two non-`all` ranges have at least one bound between them.
  return IndexRange(Upper{std::move(**upper)});
}

bool IndexRange::contains_range(const IndexRange& other) const {
  if (std::holds_alternative<All>(form_)) return true;
  if (*this == other) return true;
  if (const IndexBound* lower = lower_bound()) {
    if (!bound_within(*lower, other.lower_bound(), std::partial_ordering::greater)) return false;
  }
  if (const IndexBound* upper = upper_bound()) {
    if (!bound_within(*upper, other.upper_bound(), std::partial_ordering::less)) return false;
  }
  return true;
}

bool IndexRange::contains_secondary_literal(const SecondaryIndexLiteral& literal) const {
  const std::optional<RangeIndexLiteral> value = range_view(literal);
  if (!value) return false;
  if (std::holds_alternative<All>(form_)) return true;
  if (const IndexBound* lower = lower_bound()) {
    if (against_lower(*value, *lower) != BoundAnswer::Satisfied) return false;
  }
  if (const IndexBound* upper = upper_bound()) {
    if (against_upper(*value, *upper) != BoundAnswer::Satisfied) return false;
  }
  return true;
}

bool IndexRange::excludes_secondary_literal(const SecondaryIndexLiteral& literal) const {
  const std::optional<RangeIndexLiteral> value = range_view(literal);
  if (!value) return false;
  const IndexBound* lower = lower_bound();
  const IndexBound* upper = upper_bound();
  return (lower != nullptr && against_lower(*value, *lower) == BoundAnswer::Violated) ||
         (upper != nullptr && against_upper(*value, *upper) == BoundAnswer::Violated);
}

void write_canonical(CanonicalSink& sink, const IndexRange& range) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, IndexRange::All>) {
          write_unit_variant(sink, "all");
        } else if constexpr (std::is_same_v<T, IndexRange::Lower>) {
          CanonicalVariantRecord(sink, "lower").member("lower", form.lower);
        } else if constexpr (std::is_same_v<T, IndexRange::Upper>) {
          CanonicalVariantRecord(sink, "upper").member("upper", form.upper);
        } else {
          write_tagged_variant(sink, "between", form);
        }
      },
      range.form());
}

}  // namespace quarn::planner
