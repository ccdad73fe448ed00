#include "planner/catalog/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "ast/canonical_json.h"
#include "planner/digest/plan_digest.h"

namespace quarn::planner::catalog {
namespace {

using ast::RangeIndexDirection;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

TEST(CatalogKeys, RefuseEmptyNames) {
  EXPECT_FALSE(ScopedPropertyKey::try_new("Person", "").has_value());
  EXPECT_FALSE(ScopedPropertyKey::try_new("", "name").has_value());
  EXPECT_FALSE(ScopedPropertyDirectionKey::try_new("", "age", RangeIndexDirection::Asc).has_value());
  EXPECT_FALSE(ScopedPropertyDirectionKey::try_new("Person", "", RangeIndexDirection::Asc).has_value());
  EXPECT_FALSE(SearchIndexKey::try_new(ElementKind::Edge, "", "body").has_value());
  EXPECT_FALSE(SearchIndexKey::try_new(ElementKind::Edge, "Review", "").has_value());
}

TEST(CatalogKeys, DisplayCanonicalAndDebugForms) {
  const auto scoped = *ScopedPropertyKey::try_new("Person", "name");
  const auto range = *ScopedPropertyDirectionKey::try_new("Person", "age", RangeIndexDirection::Desc);
  const auto search = *SearchIndexKey::try_new(ElementKind::Edge, "Review", "body");
  EXPECT_EQ(fmt::format("{}", scoped), "Person:name");
  EXPECT_EQ(fmt::format("{}", range), "Person:age:Desc");
  EXPECT_EQ(fmt::format("{}", search), "edge:Review:body");
  EXPECT_EQ(fmt::format("{} {}", ElementKind::Node, SearchIndexKind::Vector), "node vector");
  EXPECT_EQ(fmt::format("{}", SearchIndexKind::Text), "text");
  EXPECT_EQ(ast::canonical_json(scoped), R"({"label":"Person","property":"name"})");
  EXPECT_EQ(ast::canonical_json(range), R"({"label":"Person","property":"age","direction":"desc"})");
  EXPECT_EQ(ast::canonical_json(search), R"({"element":"edge","label":"Review","property":"body"})");
  EXPECT_EQ(debug_string(range),
            R"(ScopedPropertyDirectionKey { label: NonEmptyString { value: "Person" }, property: NonEmptyString { value: "age" }, direction: Desc })");
  EXPECT_EQ(debug_string(search),
            R"(SearchIndexKey { element: Edge, label: NonEmptyString { value: "Review" }, property: NonEmptyString { value: "body" } })");
}

TEST(CatalogKeys, ElementSearchKeysWriteTheSearchKeyForm) {
  const NodeSearchIndexKey node{name("Doc"), name("embedding")};
  const EdgeSearchIndexKey edge{name("Doc"), name("embedding")};
  const auto node_key = *SearchIndexKey::try_new(ElementKind::Node, "Doc", "embedding");
  const auto edge_key = *SearchIndexKey::try_new(ElementKind::Edge, "Doc", "embedding");
  EXPECT_EQ(ast::canonical_json(node), ast::canonical_json(node_key));
  EXPECT_EQ(ast::canonical_json(edge), ast::canonical_json(edge_key));
  EXPECT_EQ(PlanDigest::for_tagged_value(DigestTag::MemoExpr, node),
            PlanDigest::for_tagged_value(DigestTag::MemoExpr, node_key));
  EXPECT_NE(ast::canonical_json(node), ast::canonical_json(edge));
}

TEST(CatalogEntries, ScopesAndEntries) {
  const SearchIndexScope unscoped = SearchIndexScope::Unscoped{};
  const SearchIndexScope tenant = SearchIndexScope::Tenant{name("tenant_id")};
  EXPECT_EQ(ast::canonical_json(unscoped), R"("unscoped")");
  EXPECT_EQ(ast::canonical_json(tenant), R"({"tenant":{"property":"tenant_id"}})");
  EXPECT_EQ(tenant.tenant_property()->value(), "tenant_id");
  EXPECT_EQ(unscoped.tenant_property(), nullptr);

  EXPECT_EQ(ast::canonical_json(NodeEqualityIndexMeta{name("node_eq:P:e"), IndexUniqueness::Unique}),
            R"({"index_id":"node_eq:P:e","uniqueness":"unique"})");
  EXPECT_EQ(ast::canonical_json(NodeEqualityIndexMeta{name("i"), IndexUniqueness::NonUnique}),
            R"({"index_id":"i","uniqueness":"non_unique"})");
  EXPECT_EQ(ast::canonical_json(EdgeEqualityIndexMeta{name("i")}), R"({"index_id":"i"})");
  EXPECT_EQ(ast::canonical_json(NodeRangeIndexMeta{name("i")}), R"({"index_id":"i"})");
  EXPECT_EQ(ast::canonical_json(EdgeRangeIndexMeta{name("i")}), R"({"index_id":"i"})");
  EXPECT_EQ(debug_string(VectorIndexMeta{name("v"), tenant}),
            R"(VectorIndexMeta { index_id: NonEmptyString { value: "v" }, scope: Tenant { property: NonEmptyString { value: "tenant_id" } } })");
  EXPECT_EQ(debug_string(TextIndexMeta{name("t"), unscoped}),
            R"(TextIndexMeta { index_id: NonEmptyString { value: "t" }, scope: Unscoped })");
}

TEST(CatalogEntries, IndexIdentifiers) {
  const auto email = *ScopedPropertyKey::try_new("Person", "email");
  const auto since = *ScopedPropertyKey::try_new("Knows", "since");
  const auto age = *ScopedPropertyDirectionKey::try_new("Person", "age", RangeIndexDirection::Asc);
  const auto since_desc = *ScopedPropertyDirectionKey::try_new("Knows", "since", RangeIndexDirection::Desc);
  const auto doc = *SearchIndexKey::try_new(ElementKind::Node, "Doc", "embedding");
  const auto review = *SearchIndexKey::try_new(ElementKind::Edge, "Review", "body");
  const std::pair<NonEmptyString, const char*> cases[] = {
      {node_equality_index_id(email), "node_eq:Person:email"},
      {edge_equality_index_id(since), "edge_eq:Knows:since"},
      {node_range_index_id(age), "node_range:Person:age:Asc"},
      {edge_range_index_id(since_desc), "edge_range:Knows:since:Desc"},
      {vector_index_id(doc), "vector:node:Doc:embedding"},
      {text_index_id(review), "text:edge:Review:body"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(id.value(), text);
}

TEST(IndexCatalogSnapshot, TablesAreKeyedByContent) {
  IndexCatalogSnapshot snapshot;
  const auto asc = *ScopedPropertyDirectionKey::try_new("Person", "age", RangeIndexDirection::Asc);
  const auto desc = *ScopedPropertyDirectionKey::try_new("Person", "age", RangeIndexDirection::Desc);
  snapshot.node_range_indexes.emplace(asc, NodeRangeIndexMeta{node_range_index_id(asc)});
  snapshot.node_range_indexes.emplace(desc, NodeRangeIndexMeta{node_range_index_id(desc)});
  EXPECT_EQ(snapshot.node_range_indexes.size(), 2u);

  const auto email = *ScopedPropertyKey::try_new("Person", "email");
  snapshot.node_equality_indexes.emplace(email,
                                         NodeEqualityIndexMeta{node_equality_index_id(email), IndexUniqueness::Unique});
  const auto doc = *SearchIndexKey::try_new(ElementKind::Node, "Doc", "embedding");
  snapshot.vector_indexes.emplace(doc, VectorIndexMeta{vector_index_id(doc), SearchIndexScope::Unscoped{}});

  // Lookups by freshly built keys with the same content.
  EXPECT_TRUE(snapshot.node_equality_indexes.contains(*ScopedPropertyKey::try_new("Person", "email")));
  EXPECT_FALSE(snapshot.edge_equality_indexes.contains(email));
  EXPECT_FALSE(snapshot.text_indexes.contains(doc));
  EXPECT_FALSE(snapshot.vector_indexes.contains(*SearchIndexKey::try_new(ElementKind::Edge, "Doc", "embedding")));
  EXPECT_EQ(snapshot.node_range_indexes.at(desc).index_id.value(), "node_range:Person:age:Desc");

  // A copy is equal entry by entry and independent of its source.
  IndexCatalogSnapshot copy = snapshot;
  EXPECT_EQ(copy, snapshot);
  EXPECT_NE(&copy.node_range_indexes.at(asc).index_id.value(), &snapshot.node_range_indexes.at(asc).index_id.value());
  copy.node_range_indexes.erase(asc);
  EXPECT_NE(copy, snapshot);
  EXPECT_EQ(snapshot.node_range_indexes.size(), 2u);
}

}  // namespace
}  // namespace quarn::planner::catalog
