#include "planner/properties/properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/canonical_json.h"

namespace quarn::planner {
namespace {

using ast::Order;

OrderKeys keys(std::vector<std::pair<const char*, Order>> list) {
  std::vector<OrderKey> items;
  for (const auto& [property, order] : list) items.push_back({*NonEmptyString::try_new(property), order});
  return *OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec(std::move(items)));
}

DeliveredProperties delivered(std::optional<ElementKind> element, DeliveredOrdering ordering) {
  DeliveredProperties d;
  d.element = element;
  d.ordering = std::move(ordering);
  return d;
}

TEST(Satisfaction, ElementAndOrderingPrefix) {
  struct Case {
    const char* what;
    DeliveredProperties delivered;
    RequiredProperties required;
    bool satisfied;
  };
  const Case cases[] = {
      {"default requirement, nothing delivered", {}, {}, true},
      {"default requirement, ordered edges",
       delivered(ElementKind::Edge, keys({{"b", Order::Desc}})), {}, true},
      {"element required, none delivered", {}, {ElementKind::Node, {}}, false},
      {"element required and delivered", delivered(ElementKind::Node, {}), {ElementKind::Node, {}}, true},
      {"other element delivered", delivered(ElementKind::Edge, {}), {ElementKind::Node, {}}, false},
      {"prefix of the delivered keys",
       delivered(std::nullopt, keys({{"a", Order::Asc}, {"b", Order::Desc}})),
       {std::nullopt, keys({{"a", Order::Asc}})}, true},
      {"keys in another order", delivered(std::nullopt, keys({{"b", Order::Desc}, {"a", Order::Asc}})),
       {std::nullopt, keys({{"a", Order::Asc}})}, false},
      {"other direction", delivered(std::nullopt, keys({{"a", Order::Desc}})),
       {std::nullopt, keys({{"a", Order::Asc}})}, false},
      {"unordered", delivered(std::nullopt, {}), {std::nullopt, keys({{"a", Order::Asc}})}, false},
      {"fewer delivered keys than required", delivered(std::nullopt, keys({{"a", Order::Asc}})),
       {std::nullopt, keys({{"a", Order::Asc}, {"b", Order::Asc}})}, false},
      {"equal keys, both conditions",
       delivered(ElementKind::Node, keys({{"a", Order::Asc}, {"b", Order::Asc}})),
       {ElementKind::Node, keys({{"a", Order::Asc}, {"b", Order::Asc}})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(satisfies(c.delivered, c.required), c.satisfied);
  }
}

TEST(Properties, CanonicalForms) {
  EXPECT_EQ(ast::canonical_json(DeliveredProperties{}),
            R"({"element":null,"ordering":"unordered","cardinality":{"lower":0,"upper":null},)"
            R"("materialization":"streaming","effect":"pure","key_locality":"unknown"})");
  DeliveredProperties d;
  d.element = ElementKind::Edge;
  d.ordering = keys({{"age", Order::Desc}});
  d.cardinality = {2, 5};
  d.materialization = MaterializationKind::Materialized;
  d.effect = EffectKind::Barrier;
  d.key_locality = KeyLocality::Sparse;
  EXPECT_EQ(ast::canonical_json(d),
            R"({"element":"edge","ordering":{"by_keys":[{"property":"age","order":"desc"}]},)"
            R"("cardinality":{"lower":2,"upper":5},"materialization":"materialized","effect":"barrier",)"
            R"("key_locality":"sparse"})");
  EXPECT_EQ(ast::canonical_json(RequiredOrdering{}), R"("any")");
  EXPECT_EQ(ast::canonical_json(RequiredOrdering{keys({{"a", Order::Asc}})}),
            R"({"by_keys":[{"property":"a","order":"asc"}]})");
  EXPECT_EQ(ast::canonical_json(KeyLocality::Close), R"("close")");
  EXPECT_EQ(ast::canonical_json(*PositiveUsize::try_new(3)), "3");
  EXPECT_FALSE(PositiveUsize::try_new(0).has_value());
}

TEST(Properties, DebugForms) {
  EXPECT_EQ(debug_string(RequiredProperties{}), "RequiredProperties { element: None, ordering: Any }");
  EXPECT_EQ(debug_string(RequiredProperties{ElementKind::Node, {}}),
            "RequiredProperties { element: Some(Node), ordering: Any }");
  EXPECT_EQ(debug_string(RequiredProperties{std::nullopt, keys({{"name", Order::Asc}})}),
            R"(RequiredProperties { element: None, ordering: ByKeys(OrderKeys { keys: AtLeast { items: )"
            R"([OrderKey { property: NonEmptyString { value: "name" }, order: Asc }] } }) })");
  EXPECT_EQ(debug_string(DeliveredProperties{}),
            "DeliveredProperties { element: None, ordering: Unordered, cardinality: CardinalityBounds { lower: 0, "
            "upper: None }, materialization: Streaming, effect: Pure, key_locality: Unknown }");
  EXPECT_EQ(debug_string(CardinalityBounds{1, 4}), "CardinalityBounds { lower: 1, upper: Some(4) }");
  EXPECT_EQ(debug_string(*PositiveUsize::try_new(2)), "PositiveUsize(2)");
}

}  // namespace
}  // namespace quarn::planner
