// The order, distinct and window rules of one access: each removes its
// operator, or pushes it into the access, when the access makes it
// redundant; otherwise the operator is implemented as a pipeline over the
// access.
//
// A window over literal point ids is never sliced: rows are built only for
// ids whose element exists, so the window's positions count existing
// elements, not listed ids. Only the bound facts (at most n rows) are used.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <optional>
#include <variant>

#include "planner/catalog/catalog.h"
#include "planner/ir/access.h"
#include "planner/ir/order.h"
#include "planner/logical/access_stream.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules {

// Whether the access already delivers the order.
bool access_satisfies_order(const AccessOrder& order);
// Whether the access yields no element twice: at most one row, or literal
// point ids (distinct by construction).
bool access_makes_distinct_redundant(const AccessPath& access);

// Why the range direction rewrite cannot be built, in the order tested.
enum class RangeDirectionRefusal : std::uint8_t {
  NotOneKey,
  NotRangeIndex,
  OtherProperty,
  SameDirection,
  NoIndex,
};

// The range source read through the index of the order key's direction.
template <class K>
std::expected<AccessPlan<K>, RangeDirectionRefusal> rewrite_access_order_range_direction(
    const AccessPlan<K>& source, const OrderKeys& ordering,
    const catalog::IndexCatalogSnapshot& catalog);

// A source that makes the window unnecessary, or nothing.
template <class K>
std::optional<AccessPlan<K>> simplify_access_window(const AccessPlan<K>& source,
                                                    const AccessWindowRange& window);

// A search source (vector or text) with its limit replaced by `k`; nothing
// for another source.
template <class K>
std::optional<AccessPlan<K>> search_source(const AccessPlan<K>& source, SearchLimitPlan k);

// The outcome of the window rewrite: nothing, the window over a new access,
// or the access alone.
struct AccessWindowRewrite {
  std::variant<std::monostate, AccessWindow, AccessPath> form;

  RuleResult into_rule_result() &&;
};
AccessWindowRewrite rewrite_access_window(const AccessWindow& window);

}  // namespace quarn::planner::rules
