// Order keys of ordering steps and of delivered and required orderings.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <expected>
#include <string>

#include "ast/enums.h"
#include "planner/ir/contracts.h"

namespace quarn::planner {

// Debug names of the request's sort and range-index directions: "Asc", "Desc".
std::string_view debug_name(ast::Order order);
std::string_view debug_name(ast::RangeIndexDirection direction);

struct OrderKey {
  NonEmptyString property;
  ast::Order order;

  friend bool operator==(const OrderKey&, const OrderKey&) = default;
};

void append_debug(std::string& out, const OrderKey& key);
// {"property":"age","order":"asc"}
void write_canonical(CanonicalSink& sink, const OrderKey& key);

// The keys of one ordering, most significant first, no property twice
// (whatever its direction).
class OrderKeys {
 public:
  // The list, or the first property that repeats an earlier one.
  static std::expected<OrderKeys, NonEmptyString> create(AtLeast<OrderKey, 1> keys);

  const AtLeast<OrderKey, 1>& keys() const { return keys_; }

  friend bool operator==(const OrderKeys&, const OrderKeys&) = default;

 private:
  explicit OrderKeys(AtLeast<OrderKey, 1> keys) : keys_(std::move(keys)) {}

  AtLeast<OrderKey, 1> keys_;
};

void append_debug(std::string& out, const OrderKeys& keys);
// The bare array of the keys.
void write_canonical(CanonicalSink& sink, const OrderKeys& keys);

}  // namespace quarn::planner
