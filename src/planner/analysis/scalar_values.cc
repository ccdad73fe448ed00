#include "planner/analysis/scalar_values.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace quarn::planner::analysis {
namespace {

using Kind = ast::PropertyValue::Kind;

// The nearest double of a numeric value, or none for other kinds.
std::optional<double> numeric_value(const ast::PropertyValue& v) {
  if (const auto* i = v.get_if<Kind::I64>()) return static_cast<double>(*i);
  if (const auto* d = v.get_if<Kind::F64>()) return *d;
  if (const auto* f = v.get_if<Kind::F32>()) return static_cast<double>(*f);
  return std::nullopt;
}

Ordering order_of(auto a, auto b) {
  if (a < b) return Ordering::Less;
  if (b < a) return Ordering::Greater;
  return Ordering::Equal;
}

}  // namespace

Ordering property_value_ordering(const ast::PropertyValue& a, const ast::PropertyValue& b) {
  const std::optional<double> da = numeric_value(a);
  const std::optional<double> db = numeric_value(b);
  if (da && db) {
    if (std::isnan(*da) || std::isnan(*db)) return Ordering::None;
    if (*da != *db) return order_of(*da, *db);
    // Same nearest double: only an identical value of one kind is known
    // equal (i64 2^53+1 and i64 2^53 share a double yet the run time may
    // order them either way against a third number).
    if (a.kind() == b.kind() && a == b) return Ordering::Equal;
    return Ordering::None;
  }
  if (a.kind() != b.kind()) return Ordering::None;
  if (const auto* x = a.get_if<Kind::DateTime>()) return order_of(*x, b.get<Kind::DateTime>());
  if (const auto* s = a.get_if<Kind::String>()) {
    return order_of(std::string_view(*s), std::string_view(b.get<Kind::String>()));
  }
  return Ordering::None;
}

bool property_value_has_reflexive_equality(const ast::PropertyValue& value) {
  switch (value.kind()) {
    case Kind::F64:
      return !std::isnan(value.get<Kind::F64>());
    case Kind::F32:
      return !std::isnan(value.get<Kind::F32>());
    case Kind::Array:
      for (const ast::PropertyValue& m : value.get<Kind::Array>()) {
        if (!property_value_has_reflexive_equality(m)) return false;
      }
      return true;
    case Kind::Object:
      for (const auto& [name, m] : value.get<Kind::Object>()) {
        if (!property_value_has_reflexive_equality(m)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::optional<bool> literal_equality(const ast::PropertyValue& a, const ast::PropertyValue& b) {
  const std::optional<double> da = numeric_value(a);
  const std::optional<double> db = numeric_value(b);
  if (da && db) {
    if (std::isnan(*da) || std::isnan(*db)) return false;
    if (*da != *db) return false;
    if (a.kind() == b.kind() && a == b) return true;
    return std::nullopt;
  }
  if (a.kind() != b.kind()) return false;
  if (a == b) return true;
  // Nested lists and objects may hold numbers the run time equates across
  // kinds; their inequality is not decided here.
  if (a.kind() == Kind::Array || a.kind() == Kind::Object) return std::nullopt;
  return false;
}

bool is_member_list_kind(ast::PropertyValue::Kind kind) {
  return kind == Kind::Array || kind == Kind::I64Array || kind == Kind::StringArray;
}

std::optional<std::vector<ast::PropertyValue>> literal_collection_values(
    const ast::PropertyValue& value) {
  std::vector<ast::PropertyValue> members;
  switch (value.kind()) {
    case Kind::I64Array:
      for (std::int64_t m : value.get<Kind::I64Array>()) members.push_back(ast::PropertyValue::i64(m));
      break;
    case Kind::StringArray:
      for (const std::string& m : value.get<Kind::StringArray>()) {
        members.push_back(ast::PropertyValue::string(m));
      }
      break;
    case Kind::Array:
      for (const ast::PropertyValue& m : value.get<Kind::Array>()) {
        if (!property_value_has_reflexive_equality(m)) return std::nullopt;
      }
      members = value.get<Kind::Array>();
      break;
    default:
      return std::nullopt;
  }
  return dedup_property_values(std::move(members));
}

namespace {

// A bucket key under which values known equal always meet: numbers by their
// nearest double (so +0.0 and -0.0 meet), other values by kind alone.
std::size_t bucket_of(const ast::PropertyValue& v) {
  if (const std::optional<double> d = numeric_value(v)) {
    return std::hash<double>{}(*d == 0.0 ? 0.0 : *d);
  }
  if (const auto* s = v.get_if<Kind::String>()) {
    return std::hash<std::string_view>{}(*s) ^ 0x9e3779b97f4a7c15ULL;
  }
  return static_cast<std::size_t>(v.kind()) * 0x100000001b3ULL;
}

}  // namespace

ValueBuckets::ValueBuckets(const std::vector<ast::PropertyValue>& values) : values_(&values) {
  for (std::size_t i = 0; i < values.size(); ++i) buckets_[bucket_of(values[i])].push_back(i);
}

bool ValueBuckets::contains_equal(const ast::PropertyValue& value) const {
  auto it = buckets_.find(bucket_of(value));
  if (it == buckets_.end()) return false;
  for (std::size_t i : it->second) {
    if (literal_equality((*values_)[i], value) == true) return true;
  }
  return false;
}

bool ValueBuckets::contains_possible(const ast::PropertyValue& value) const {
  auto it = buckets_.find(bucket_of(value));
  if (it == buckets_.end()) return false;
  for (std::size_t i : it->second) {
    if (literal_equality((*values_)[i], value) != false) return true;
  }
  return false;
}

std::vector<ast::PropertyValue> dedup_property_values(std::vector<ast::PropertyValue> values) {
  // Buckets keep this linear on request-sized lists; every bucket match is
  // confirmed by the equality itself.
  std::unordered_map<std::size_t, std::vector<std::size_t>> buckets;
  std::vector<ast::PropertyValue> kept;
  kept.reserve(values.size());
  for (ast::PropertyValue& v : values) {
    std::vector<std::size_t>& bucket = buckets[bucket_of(v)];
    bool seen = false;
    for (std::size_t i : bucket) {
      if (literal_equality(kept[i], v) == true) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    bucket.push_back(kept.size());
    kept.push_back(std::move(v));
  }
  return kept;
}

}  // namespace quarn::planner::analysis
