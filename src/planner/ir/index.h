// Index lookup values and the range algebra of range-index accesses.
//
// An equality-index access carries one lookup value (`IndexValue`), a
// range-index access a range of values (`IndexRange`). The optimizer's rules
// intersect ranges to merge two accesses, test containment to drop an access
// another one covers, and test exclusion to find a filter that contradicts a
// range. Every operation answers none or false when it cannot decide:
// parameters, literals of different kinds and NaN never give a guess, and
// an inverted (empty) range is never built.
//
// Thread-safety: plain values and pure functions, thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "ast/property_value.h"
#include "planner/digest/canonical.h"

namespace quarn::planner {

enum class SecondaryIndexLiteralError : std::uint8_t {
  Composite,   // an array of values or an object
  Null,        // the null value
  NullString,  // the string "null" (exact bytes)
};

// A value that may key an equality-index lookup: any value except null, an
// array of values, an object and the exact string "null".
class SecondaryIndexLiteral {
 public:
  static std::expected<SecondaryIndexLiteral, SecondaryIndexLiteralError> create(ast::PropertyValue value);

  const ast::PropertyValue& value() const { return value_; }
  friend bool operator==(const SecondaryIndexLiteral&, const SecondaryIndexLiteral&) = default;

 private:
  explicit SecondaryIndexLiteral(ast::PropertyValue value) : value_(std::move(value)) {}

  ast::PropertyValue value_;
};
// The value's own canonical form.
void write_canonical(CanonicalSink& sink, const SecondaryIndexLiteral& literal);

// The value of an equality-index access: a literal, or a parameter read at
// execution time. {"literal":P} or {"param":S}
class IndexValue {
 public:
  struct Param {
    std::string name;
    friend bool operator==(const Param&, const Param&) = default;
  };
  using Form = std::variant<SecondaryIndexLiteral, Param>;

  IndexValue(SecondaryIndexLiteral literal) : form_(std::move(literal)) {}  // NOLINT: implicit by design
  IndexValue(Param param) : form_(std::move(param)) {}                      // NOLINT: implicit by design

  const Form& form() const { return form_; }
  const SecondaryIndexLiteral* literal() const { return std::get_if<SecondaryIndexLiteral>(&form_); }
  friend bool operator==(const IndexValue&, const IndexValue&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const IndexValue& value);

// A constant usable as a range bound. Floats compare by IEEE value (NaN
// equals nothing, 0.0 equals -0.0).
class RangeIndexLiteral {
 public:
  struct I64 {
    std::int64_t value;
    friend bool operator==(const I64&, const I64&) = default;
  };
  struct DateTime {
    std::int64_t value;
    friend bool operator==(const DateTime&, const DateTime&) = default;
  };
  struct F64 {
    double value;
    friend bool operator==(const F64&, const F64&) = default;
  };
  struct F32 {
    float value;
    friend bool operator==(const F32&, const F32&) = default;
  };
  struct String {
    std::string value;
    friend bool operator==(const String&, const String&) = default;
  };
  using Form = std::variant<I64, DateTime, F64, F32, String>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  RangeIndexLiteral(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }

  // Less, equivalent, greater, or unordered when the kinds differ (no
  // comparison across kinds, not even i64 against f64) or a float is NaN.
  static std::partial_ordering partial_cmp_same_type(const RangeIndexLiteral& a, const RangeIndexLiteral& b);
  // The property value of the same kind (the text copied).
  ast::PropertyValue to_property_value() const;

  friend bool operator==(const RangeIndexLiteral&, const RangeIndexLiteral&) = default;

 private:
  Form form_;
};
// {"i64":n}, {"date_time":n}, {"f64":x}, {"f32":x}, {"string":S}
void write_canonical(CanonicalSink& sink, const RangeIndexLiteral& literal);

// A range bound's value: a literal or a parameter name.
class RangeIndexValue {
 public:
  struct Param {
    std::string name;
    friend bool operator==(const Param&, const Param&) = default;
  };
  using Form = std::variant<RangeIndexLiteral, Param>;

  RangeIndexValue(RangeIndexLiteral literal) : form_(std::move(literal)) {}  // NOLINT: implicit by design
  RangeIndexValue(Param param) : form_(std::move(param)) {}                  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  const RangeIndexLiteral* literal() const { return std::get_if<RangeIndexLiteral>(&form_); }
  friend bool operator==(const RangeIndexValue&, const RangeIndexValue&) = default;

 private:
  Form form_;
};
// {"literal":L} or {"param":S}
void write_canonical(CanonicalSink& sink, const RangeIndexValue& value);

// One end of a range, inclusive or exclusive. {"inclusive":V}
class IndexBound {
 public:
  enum class Kind : std::uint8_t { Inclusive, Exclusive };

  static IndexBound inclusive(RangeIndexValue value) { return IndexBound(Kind::Inclusive, std::move(value)); }
  static IndexBound exclusive(RangeIndexValue value) { return IndexBound(Kind::Exclusive, std::move(value)); }

  Kind kind() const { return kind_; }
  bool is_exclusive() const { return kind_ == Kind::Exclusive; }
  const RangeIndexValue& value() const { return value_; }
  const RangeIndexLiteral* literal() const { return value_.literal(); }

  // The bound that admits fewer values from below (from above), or nothing
  // when the two cannot be compared. Of equal values the exclusive bound is
  // the tighter one.
  static std::optional<IndexBound> tighter_lower_bound(const IndexBound& a, const IndexBound& b);
  static std::optional<IndexBound> tighter_upper_bound(const IndexBound& a, const IndexBound& b);

  friend bool operator==(const IndexBound&, const IndexBound&) = default;

 private:
  IndexBound(Kind kind, RangeIndexValue value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  RangeIndexValue value_;
};
void write_canonical(CanonicalSink& sink, const IndexBound& bound);

// A lower and an upper bound whose literals, when both are literals, are of
// one kind and in order (lower <= upper; the bound kinds play no part, so
// exclusive 5 to exclusive 5 exists). Bounds holding a parameter are taken
// unchecked.
class IndexBetweenRange {
 public:
  static std::optional<IndexBetweenRange> create(IndexBound lower, IndexBound upper);

  const IndexBound& lower() const { return lower_; }
  const IndexBound& upper() const { return upper_; }
  friend bool operator==(const IndexBetweenRange&, const IndexBetweenRange&) = default;

 private:
  IndexBetweenRange(IndexBound lower, IndexBound upper) : lower_(std::move(lower)), upper_(std::move(upper)) {}

  IndexBound lower_;
  IndexBound upper_;
};
// {"lower":B,"upper":B}
void write_canonical(CanonicalSink& sink, const IndexBetweenRange& range);

// The values a range-index access admits.
class IndexRange {
 public:
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Lower {
    IndexBound lower;
    friend bool operator==(const Lower&, const Lower&) = default;
  };
  struct Upper {
    IndexBound upper;
    friend bool operator==(const Upper&, const Upper&) = default;
  };
  using Form = std::variant<All, Lower, Upper, IndexBetweenRange>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  IndexRange(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // The lower bound of `lower` and `between`, else null; likewise upper.
  const IndexBound* lower_bound() const;
  const IndexBound* upper_bound() const;

  // The values both ranges admit, or nothing when that is not one range
  // (incomparable bounds, or the lower bound above the upper one).
  std::optional<IndexRange> intersect(const IndexRange& other) const;
  // True when every value `other` admits is certainly admitted here.
  bool contains_range(const IndexRange& other) const;
  // True when the range certainly admits (refuses) the literal. With a
  // parameter bound or a literal of another kind both answers are false.
  bool contains_secondary_literal(const SecondaryIndexLiteral& literal) const;
  bool excludes_secondary_literal(const SecondaryIndexLiteral& literal) const;

  friend bool operator==(const IndexRange&, const IndexRange&) = default;

 private:
  Form form_;
};
// "all", {"lower":{"lower":B}}, {"upper":{"upper":B}}, {"between":{...}}
void write_canonical(CanonicalSink& sink, const IndexRange& range);

}  // namespace quarn::planner
