#include "db/config/runtime_index_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/program_fault.h"
#include "index_v2/test_util.h"

namespace quarn::db::config {
namespace {

namespace catalog = planner::catalog;
using index_v2::model::IndexElementKind;
using index_v2::model::ValidatedDynamicIndexDefinition;
using index_v2::model::ValidatedSecondaryIndexDefinition;
using index_v2::model::ValidatedTextIndexDefinition;
using index_v2::model::ValidatedVectorIndexDefinition;
using Dir = ast::RangeIndexDirection;

constexpr auto c = index_v2::model::testing::component;

std::string scoped(std::string_view label, std::string_view property) {
  return scoped_secondary_index_property(label, property);
}

VectorIndexDefinition runtime_vector(VectorElementType type, std::string_view label,
                                     std::optional<std::string_view> tenant = std::nullopt) {
  auto definition = *VectorIndexDefinition::create(type, label, "embedding", 3,
                                                   ast::VectorDistanceMetric::Cosine);
  return *std::move(definition).with_tenant_property_option(tenant);
}

ValidatedDynamicIndexDefinition validated(VectorIndexDefinition runtime) {
  return *ValidatedDynamicIndexDefinition::try_from(std::move(runtime));
}

// The seven answers for one scoped text, in the order of the questions.
std::vector<bool> answers(const RuntimeIndexCatalog& catalog, std::string_view text) {
  return {catalog.contains_node_equality_scoped(text),
          catalog.contains_node_unique_equality_scoped(text),
          catalog.contains_edge_equality_scoped(text),
          catalog.contains_node_range_scoped(text),
          catalog.contains_node_range_desc_scoped(text),
          catalog.contains_edge_range_scoped(text),
          catalog.contains_edge_range_desc_scoped(text)};
}

TEST(RuntimeIndexCatalog, EmptyCatalog) {
  const RuntimeIndexCatalog catalog;
  EXPECT_EQ(answers(catalog, scoped("Person", "email")), std::vector<bool>(7, false));
  EXPECT_EQ(catalog.planner_snapshot(), catalog::IndexCatalogSnapshot{});
}

TEST(RuntimeIndexCatalog, AnswersTheSevenQuestions) {
  struct Case {
    std::string name;
    ValidatedDynamicIndexDefinition definition;
    std::vector<bool> answers;
  };
  const std::vector<Case> cases = {
      {"unique node equality",
       ValidatedSecondaryIndexDefinition::node_equality(c("Person"), c("email"), true),
       {true, true, false, false, false, false, false}},
      {"node equality",
       ValidatedSecondaryIndexDefinition::node_equality(c("Person"), c("email"), false),
       {true, false, false, false, false, false, false}},
      {"edge equality",
       ValidatedSecondaryIndexDefinition::edge_equality(c("Person"), c("email")),
       {false, false, true, false, false, false, false}},
      {"node range desc",
       ValidatedSecondaryIndexDefinition::node_range(c("Person"), c("email"), Dir::Desc),
       {false, false, false, false, true, false, false}},
      {"node range asc",
       ValidatedSecondaryIndexDefinition::node_range(c("Person"), c("email"), Dir::Asc),
       {false, false, false, true, false, false, false}},
      {"edge range asc",
       ValidatedSecondaryIndexDefinition::edge_range(c("Person"), c("email"), Dir::Asc),
       {false, false, false, false, false, true, false}},
      {"edge range desc",
       ValidatedSecondaryIndexDefinition::edge_range(c("Person"), c("email"), Dir::Desc),
       {false, false, false, false, false, false, true}},
      {"vector", validated(runtime_vector(VectorElementType::Node, "Person")),
       std::vector<bool>(7, false)},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    RuntimeIndexCatalog catalog;
    catalog.insert_dynamic_index(entry.definition);
    EXPECT_EQ(answers(catalog, scoped("Person", "email")), entry.answers);
    // Another label, another index.
    EXPECT_EQ(answers(catalog, scoped("Company", "email")), std::vector<bool>(7, false));
    for (const std::string& unusable : {std::string("Personemail"), std::string("Person\x1f"),
                                        std::string("\x1f"
                                                    "email"),
                                        std::string("Person\x1f"
                                                    "email\x1f"),
                                        std::string()}) {
      SCOPED_TRACE(::testing::PrintToString(unusable));
      EXPECT_EQ(answers(catalog, unusable), std::vector<bool>(7, false));
    }
  }
}

TEST(RuntimeIndexCatalog, LaterNodeEqualityTakesTheNewFlag) {
  RuntimeIndexCatalog catalog;
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::node_equality(c("Person"), c("email"), true));
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::node_equality(c("Person"), c("email"), false));
  EXPECT_TRUE(catalog.contains_node_equality_scoped(scoped("Person", "email")));
  EXPECT_FALSE(catalog.contains_node_unique_equality_scoped(scoped("Person", "email")));
  EXPECT_EQ(catalog.planner_snapshot().node_equality_indexes.size(), 1u);
}

TEST(RuntimeIndexCatalog, SearchListsKeepTheFirstEntry) {
  RuntimeIndexCatalog catalog;
  const auto first = runtime_vector(VectorElementType::Node, "Doc", "org");
  catalog.insert_vector_definition(first);
  auto second = *std::move(runtime_vector(VectorElementType::Node, "Doc")).with_m(8);
  catalog.insert_vector_definition(second);
  const auto edge = runtime_vector(VectorElementType::Edge, "Doc");
  catalog.insert_dynamic_index(validated(edge));
  ASSERT_EQ(catalog.vector_definitions().size(), 2u);
  EXPECT_EQ(catalog.vector_definitions()[0], first);
  EXPECT_EQ(catalog.vector_definitions()[1], edge);

  const auto text = *TextIndexDefinition::create(VectorElementType::Node, "Doc", "body", true,
                                                 TextAnalyzerKind::Standard);
  catalog.insert_text_definition(text);
  catalog.insert_dynamic_index(*ValidatedTextIndexDefinition::try_new(
      IndexElementKind::Node, "Doc", "body", std::string("org"), TextAnalyzerKind::StandardStemEn,
      false));
  ASSERT_EQ(catalog.text_definitions().size(), 1u);
  EXPECT_EQ(catalog.text_definitions()[0], text);
}

TEST(RuntimeIndexCatalog, PlannerSnapshotNamesEveryIndex) {
  RuntimeIndexCatalog catalog;
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::node_equality(c("Person"), c("email"), true));
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::node_range(c("Person"), c("age"), Dir::Desc));
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::edge_equality(c("KNOWS"), c("since")));
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::edge_range(c("KNOWS"), c("weight"), Dir::Asc));
  catalog.insert_dynamic_index(validated(runtime_vector(VectorElementType::Node, "Doc")));
  catalog.insert_dynamic_index(*ValidatedTextIndexDefinition::try_new(
      IndexElementKind::Edge, "Doc", "body", std::string("org"), TextAnalyzerKind::Standard, true));

  const auto key = [](std::string_view label, std::string_view property) {
    return *catalog::ScopedPropertyKey::try_new(label, property);
  };
  const auto id = [](std::string_view text) {
    return *planner::NonEmptyString::try_new(std::string(text));
  };
  catalog::IndexCatalogSnapshot expected;
  expected.node_equality_indexes.emplace(
      key("Person", "email"),
      catalog::NodeEqualityIndexMeta{id("node_eq:Person:email"), catalog::IndexUniqueness::Unique});
  expected.node_range_indexes.emplace(
      *catalog::ScopedPropertyDirectionKey::try_new("Person", "age", Dir::Desc),
      catalog::NodeRangeIndexMeta{id("node_range:Person:age:Desc")});
  expected.edge_equality_indexes.emplace(key("KNOWS", "since"),
                                         catalog::EdgeEqualityIndexMeta{id("edge_eq:KNOWS:since")});
  expected.edge_range_indexes.emplace(
      *catalog::ScopedPropertyDirectionKey::try_new("KNOWS", "weight", Dir::Asc),
      catalog::EdgeRangeIndexMeta{id("edge_range:KNOWS:weight:Asc")});
  expected.vector_indexes.emplace(
      *catalog::SearchIndexKey::try_new(catalog::ElementKind::Node, "Doc", "embedding"),
      catalog::VectorIndexMeta{id("vector:node:Doc:embedding"),
                               catalog::SearchIndexScope::Unscoped{}});
  expected.text_indexes.emplace(
      *catalog::SearchIndexKey::try_new(catalog::ElementKind::Edge, "Doc", "body"),
      catalog::TextIndexMeta{id("text:edge:Doc:body"),
                             catalog::SearchIndexScope::Tenant{id("org")}});
  EXPECT_EQ(catalog.planner_snapshot(), expected);

  // Snapshots and copies are independent of the catalog.
  const RuntimeIndexCatalog copy = catalog;
  catalog.insert_dynamic_index(
      ValidatedSecondaryIndexDefinition::edge_equality(c("KNOWS"), c("until")));
  EXPECT_EQ(copy.planner_snapshot(), expected);
  EXPECT_TRUE(catalog.contains_edge_equality_scoped(scoped("KNOWS", "until")));
  EXPECT_FALSE(copy.contains_edge_equality_scoped(scoped("KNOWS", "until")));
}

TEST(RuntimeIndexCatalog, StoredDefinitionsTheRuntimeRefuses) {
  RuntimeIndexCatalog catalog;
  const ValidatedDynamicIndexDefinition blank =
      ValidatedSecondaryIndexDefinition::node_equality(c(" "), c("email"), false);
  EXPECT_EQ(catalog.try_insert_dynamic_index(blank),
            std::unexpected(std::string("secondary index label is required")));
  auto settings = index_v2::model::testing::default_vector_settings();
  settings.m0 = 8;
  const ValidatedDynamicIndexDefinition small_m0 = *ValidatedVectorIndexDefinition::try_new(
      IndexElementKind::Node, "Doc", "embedding", std::nullopt, settings);
  EXPECT_EQ(catalog.try_insert_dynamic_index(small_m0),
            std::unexpected(std::string("layer-0 connections must be at least 16, got 8")));
  EXPECT_EQ(catalog.planner_snapshot(), catalog::IndexCatalogSnapshot{});

  EXPECT_TRUE(catalog
                  .try_insert_dynamic_index(
                      ValidatedSecondaryIndexDefinition::node_equality(c("P"), c("e"), false))
                  .has_value());
  EXPECT_TRUE(catalog.contains_node_equality_scoped(scoped("P", "e")));

  try {
    catalog.insert_dynamic_index(blank);
    ADD_FAILURE() << "a refused stored definition must stop insert_dynamic_index";
  } catch (const base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "V2 components satisfy runtime validation");
  }
}

}  // namespace
}  // namespace quarn::db::config
