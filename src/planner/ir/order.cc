#include "planner/ir/order.h"

namespace quarn::planner {

std::string_view debug_name(ast::Order order) { return order == ast::Order::Asc ? "Asc" : "Desc"; }

std::string_view debug_name(ast::RangeIndexDirection direction) {
  return direction == ast::RangeIndexDirection::Asc ? "Asc" : "Desc";
}

void append_debug(std::string& out, const OrderKey& key) {
  DebugRecord(out, "OrderKey").field("property", key.property).field_text("order", debug_name(key.order));
}

void write_canonical(CanonicalSink& sink, const OrderKey& key) {
  CanonicalRecord(sink).member("property", key.property).member("order", ast::json_name(key.order));
}

std::expected<OrderKeys, NonEmptyString> OrderKeys::create(AtLeast<OrderKey, 1> keys) {
  auto repeated = first_repeated_key(keys, [](const OrderKey& key) -> const NonEmptyString& { return key.property; });
  if (repeated) return std::unexpected(std::move(*repeated));
  return OrderKeys(std::move(keys));
}

void append_debug(std::string& out, const OrderKeys& keys) { DebugRecord(out, "OrderKeys").field("keys", keys.keys()); }

void write_canonical(CanonicalSink& sink, const OrderKeys& keys) { write_canonical_value(sink, keys.keys()); }

}  // namespace quarn::planner
