#include "planner/ir/contracts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "ast/canonical_json.h"
#include "base/program_fault.h"
#include "planner/catalog/catalog.h"
#include "planner/ir/batch.h"
#include "planner/ir/order.h"
#include "planner/properties/properties.h"

namespace quarn::planner {
namespace {

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

AtLeast<std::uint64_t, 1> ids(std::vector<std::uint64_t> values) {
  return *AtLeast<std::uint64_t, 1>::try_from_vec(std::move(values));
}

AtLeast<NonEmptyString, 1> names(std::vector<std::string> texts) {
  std::vector<NonEmptyString> out;
  for (auto& t : texts) out.push_back(name(t));
  return *AtLeast<NonEmptyString, 1>::try_from_vec(std::move(out));
}

TEST(NonEmptyString, AcceptsAnyNonEmptyTextUnchanged) {
  EXPECT_FALSE(NonEmptyString::try_new("").has_value());
  EXPECT_EQ(NonEmptyString::try_new(" ")->value(), " ");
  EXPECT_EQ(NonEmptyString::try_new(" a\n")->value(), " a\n");
  EXPECT_EQ(NonEmptyString::from_static("name").value(), "name");
  EXPECT_THROW(NonEmptyString::from_static(""), base::ProgramFault);
}

TEST(NonEmptyString, DisplayDebugCanonicalOrderAndHash) {
  const NonEmptyString s = name("ab\"c");
  EXPECT_EQ(fmt::format("{}", s), "ab\"c");
  EXPECT_EQ(fmt::format("[{:>6}]", name("ab")), "[    ab]");
  EXPECT_EQ(fmt::format("[{:<6}]", name("ab")), "[ab    ]");
  EXPECT_EQ(fmt::format("[{:^6}]", name("ab")), "[  ab  ]");
  EXPECT_EQ(debug_string(s), R"(NonEmptyString { value: "ab\"c" })");
  EXPECT_EQ(ast::canonical_json(s), R"("ab\"c")");
  // Byte order: upper case before lower case, a prefix before its extensions.
  EXPECT_LT(name("B"), name("a"));
  EXPECT_LT(name("a"), name("ab"));
  EXPECT_LT(name("\x7f"), name("\xc3\xa9"));
  std::unordered_set<NonEmptyString> set{name("x"), name("x"), name("y")};
  EXPECT_EQ(set.size(), 2u);
  std::map<NonEmptyString, int> map{{name("b"), 1}, {name("a"), 2}};
  EXPECT_EQ(map.begin()->first, name("a"));
}

TEST(NonEmptyString, FromPrefixedDisplay) {
  const auto key = *catalog::SearchIndexKey::try_new(catalog::ElementKind::Node, "Doc", "body");
  EXPECT_EQ(NonEmptyString::from_prefixed_display("text:", key).value(), "text:node:Doc:body");
  EXPECT_EQ(NonEmptyString::from_prefixed_display("n:", 42).value(), "n:42");
  EXPECT_EQ(NonEmptyString::from_prefixed_display("p", std::string()).value(), "p");
  EXPECT_THROW(NonEmptyString::from_prefixed_display("", key), base::ProgramFault);
}

TEST(AtLeast, BuildsAndSplitsLists) {
  EXPECT_FALSE((AtLeast<int, 2>::try_from_vec({1}).has_value()));
  EXPECT_FALSE((AtLeast<int, 1>::try_from_vec({}).has_value()));
  const auto two = *AtLeast<int, 2>::try_from_vec({4, 5});
  EXPECT_EQ(two.items(), (std::vector<int>{4, 5}));

  const auto pair = AtLeast<std::string, 2>::from_pair_and_rest("a", "b", {"c", "d"});
  EXPECT_EQ(pair.items(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(pair.items().capacity(), 4u);

  const auto one = AtLeast<int, 1>::from_one_and_rest(1, {2, 3});
  EXPECT_EQ(one.items(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(one.size(), 3u);
  EXPECT_EQ(one[1], 2);

  auto [first, rest] = AtLeast<int, 1>::into_first_and_rest(one);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(rest, (std::vector<int>{2, 3}));
  auto [alone, none] = AtLeast<int, 1>::into_first_and_rest(AtLeast<int, 1>::from_one_and_rest(9, {}));
  EXPECT_EQ(alone, 9);
  EXPECT_TRUE(none.empty());

  EXPECT_EQ(debug_string(two), "AtLeast { items: [4, 5] }");
  EXPECT_EQ(ast::canonical_json(two), "[4,5]");
}

TEST(AtLeast, SortedDedupOfKinds) {
  const auto kinds = AtLeast<KeyLocality, 1>::from_one_and_rest(
      KeyLocality::Sparse, {KeyLocality::Unknown, KeyLocality::Sparse, KeyLocality::Close, KeyLocality::Unknown});
  const auto sorted = AtLeast<KeyLocality, 1>::sorted_dedup(kinds);
  EXPECT_EQ(sorted.items(), (std::vector{KeyLocality::Unknown, KeyLocality::Close, KeyLocality::Sparse}));
  const auto numbers = AtLeast<int, 1>::sorted_dedup(AtLeast<int, 1>::from_one_and_rest(3, {1, 3, 2, 1}));
  EXPECT_EQ(numbers.items(), (std::vector<int>{1, 2, 3}));
}

TEST(AtLeast, TryMapRefStopsAtTheFirstFailure) {
  const auto list = AtLeast<int, 2>::from_pair_and_rest(1, 2, {3, -4, -5});
  int calls = 0;
  auto failed = list.try_map_ref([&](const int& v) -> std::expected<std::string, int> {
    ++calls;
    if (v < 0) return std::unexpected(v);
    return std::to_string(v);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), -4);
  EXPECT_EQ(calls, 4);

  auto mapped = AtLeast<int, 2>::from_pair_and_rest(1, 2, {3}).try_map_ref(
      [](const int& v) -> std::expected<std::string, int> { return std::to_string(v * 10); });
  ASSERT_TRUE(mapped.has_value());
  static_assert(std::is_same_v<decltype(mapped)::value_type, AtLeast<std::string, 2>>);
  EXPECT_EQ(mapped->items(), (std::vector<std::string>{"10", "20", "30"}));
}

TEST(ElementIds, RejectsTheFirstRepeatedId) {
  struct Case {
    std::vector<std::uint64_t> ids;
    std::optional<std::uint64_t> repeated;
  };
  const Case cases[] = {
      {{7, 3, 3, 7}, 3}, {{7}, std::nullopt}, {{1, 2, 1, 2}, 1}, {{5, 4, 3, 2, 1}, std::nullopt}, {{0, 0}, 0},
  };
  for (const Case& c : cases) {
    auto result = ElementIds::create(ids(c.ids));
    if (c.repeated) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.repeated);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->ids().items(), c.ids);  // request order kept
    }
  }
}

TEST(ElementIds, Slice) {
  const ElementIds five = *ElementIds::create(ids({10, 20, 30, 40, 50}));
  struct Case {
    std::size_t start;
    std::size_t end;
    std::optional<std::vector<std::uint64_t>> ids;
  };
  const Case cases[] = {
      {0, 5, std::vector<std::uint64_t>{10, 20, 30, 40, 50}},
      {1, 3, std::vector<std::uint64_t>{20, 30}},
      {4, 5, std::vector<std::uint64_t>{50}},
      {2, 2, std::nullopt},
      {4, 6, std::nullopt},
      {3, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    auto window = five.slice(c.start, c.end);
    ASSERT_EQ(window.has_value(), c.ids.has_value());
    if (window) {
      EXPECT_EQ(window->ids().items(), *c.ids);
    }
  }
  EXPECT_EQ(five.size(), 5u);
  EXPECT_EQ(ast::canonical_json(five), "[10,20,30,40,50]");
}

TEST(ReturnVariables, RejectsTheFirstRepeatedName) {
  auto repeated = ReturnVariables::create(names({"a", "b", "a"}));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), name("a"));
  auto distinct = ReturnVariables::create(names({"a", "A"}));
  ASSERT_TRUE(distinct.has_value());
  EXPECT_EQ(ast::canonical_json(*distinct), R"(["a","A"])");
}

TEST(OrderKeys, ThePropertyIsTheKeyWhateverTheDirection) {
  auto repeated = OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(
      {name("age"), ast::Order::Asc}, {{name("name"), ast::Order::Asc}, {name("age"), ast::Order::Desc}}));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), name("age"));

  auto keys = OrderKeys::create(
      AtLeast<OrderKey, 1>::from_one_and_rest({name("age"), ast::Order::Desc}, {{name("name"), ast::Order::Asc}}));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(ast::canonical_json(*keys), R"([{"property":"age","order":"desc"},{"property":"name","order":"asc"}])");
  EXPECT_EQ(debug_string(keys->keys()[0]), R"(OrderKey { property: NonEmptyString { value: "age" }, order: Desc })");
  EXPECT_EQ(debug_string(*OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest({name("a"), ast::Order::Asc}, {}))),
            R"(OrderKeys { keys: AtLeast { items: [OrderKey { property: NonEmptyString { value: "a" }, order: Asc }] } })");
}

TEST(BatchVariableConditionPlan, Forms) {
  const BatchVariableConditionPlan conditions[] = {
      BatchVariableConditionPlan::VarNotEmpty{name("v")},
      BatchVariableConditionPlan::VarEmpty{name("v")},
      BatchVariableConditionPlan::VarMinSize{name("v"), 3},
  };
  const char* canonical[] = {
      R"({"var_not_empty":{"variable":"v"}})",
      R"({"var_empty":{"variable":"v"}})",
      R"({"var_min_size":{"variable":"v","size":3}})",
  };
  const char* debug[] = {
      R"(VarNotEmpty { variable: NonEmptyString { value: "v" } })",
      R"(VarEmpty { variable: NonEmptyString { value: "v" } })",
      R"(VarMinSize { variable: NonEmptyString { value: "v" }, size: 3 })",
  };
  for (std::size_t i = 0; i < std::size(conditions); ++i) {
    EXPECT_EQ(ast::canonical_json(conditions[i]), canonical[i]);
    EXPECT_EQ(debug_string(conditions[i]), debug[i]);
    EXPECT_EQ(conditions[i].variable(), name("v"));
    const BatchVariableConditionPlan copy = conditions[i];
    EXPECT_EQ(copy, conditions[i]);
  }
  EXPECT_NE(conditions[0], conditions[1]);
}

}  // namespace
}  // namespace quarn::planner
