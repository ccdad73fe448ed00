// Value facts the static analyses rely on: ordering, reflexive equality,
// three-valued literal equality and the literal collections of `is_in`.
//
// The run time compares i64, f64 and f32 by value, so two numbers are only
// known to differ, or ordered, when their nearest 64-bit floats differ; any
// other numeric pair is undecided. Unordered pairs compare equal at run
// time, so an ordering of none must never decide anything here.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "ast/property_value.h"

namespace quarn::planner::analysis {

enum class Ordering : std::uint8_t { Less, Equal, Greater, None };

// The ordering of two values as far as it is known statically. Numbers of
// any of the three numeric kinds are ordered by their nearest doubles when
// those differ; NaN and mixed non-numeric kinds give None.
Ordering property_value_ordering(const ast::PropertyValue& a, const ast::PropertyValue& b);

// False for an f64/f32 NaN and for an `array` or `object` holding one at any
// depth; typed float arrays are reflexive whatever they hold.
bool property_value_has_reflexive_equality(const ast::PropertyValue& value);

// Whether the run time's query equality holds: true, false or unknown.
std::optional<bool> literal_equality(const ast::PropertyValue& a, const ast::PropertyValue& b);

// The members an `is_in` constant is tested against, deduplicated, or none.
// An f64_array or f32_array is compared as a whole value by the run time and
// so gives none, as does an `array` with a non-reflexive member.
std::optional<std::vector<ast::PropertyValue>> literal_collection_values(
    const ast::PropertyValue& value);

// Keeps the first of each run of values known equal, in first-occurrence
// order.
std::vector<ast::PropertyValue> dedup_property_values(std::vector<ast::PropertyValue> values);

// A list of values bucketed so that values known or possibly equal always
// share a bucket (numbers by their nearest double, strings by their text,
// other values by kind); every bucket match is confirmed by
// literal_equality. Borrows the list.
class ValueBuckets {
 public:
  explicit ValueBuckets(const std::vector<ast::PropertyValue>& values);
  // Whether some member is known equal to `value`.
  bool contains_equal(const ast::PropertyValue& value) const;
  // Whether some member is not known to differ from `value`.
  bool contains_possible(const ast::PropertyValue& value) const;

 private:
  const std::vector<ast::PropertyValue>* values_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> buckets_;
};

// Whether a constant of this kind is a collection whose emptiness makes
// `is_in` false at run time (array, i64_array, string_array).
bool is_member_list_kind(ast::PropertyValue::Kind kind);

}  // namespace quarn::planner::analysis
