#include "db/config/definition_differences.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index_v2/test_util.h"

namespace quarn::db::config {
namespace {

using index_v2::model::IndexElementKind;
using index_v2::model::ValidatedDynamicIndexDefinition;
using index_v2::model::ValidatedSecondaryIndexDefinition;
using index_v2::model::ValidatedTextIndexDefinition;
using index_v2::model::ValidatedVectorIndexDefinition;
using index_v2::model::VectorIndexSettings;
using Dir = ast::RangeIndexDirection;

constexpr auto c = index_v2::model::testing::component;

ValidatedDynamicIndexDefinition vector(std::function<void(VectorIndexSettings&)> change = {},
                                       IndexElementKind kind = IndexElementKind::Node,
                                       std::string label = "Doc",
                                       std::optional<std::string> tenant = std::nullopt) {
  VectorIndexSettings s = index_v2::model::testing::default_vector_settings();
  if (change) change(s);
  return *ValidatedVectorIndexDefinition::try_new(kind, std::move(label), "embedding",
                                                  std::move(tenant), s);
}

ValidatedDynamicIndexDefinition text(TextAnalyzerKind analyzer = TextAnalyzerKind::Standard,
                                     bool positions = true,
                                     std::optional<std::string> tenant = std::nullopt,
                                     std::string property = "body") {
  return *ValidatedTextIndexDefinition::try_new(IndexElementKind::Node, "Doc", std::move(property),
                                                std::move(tenant), analyzer, positions);
}

ValidatedDynamicIndexDefinition node_eq(bool unique = false, std::string_view label = "Person") {
  return ValidatedSecondaryIndexDefinition::node_equality(c(label), c("email"), unique);
}

TEST(NonEmptyDefinitionDifferences, NamesTheDifferingFields) {
  struct Case {
    std::string name;
    ValidatedDynamicIndexDefinition a;
    ValidatedDynamicIndexDefinition b;
    std::string text;  // empty: no differences
  };
  const std::vector<Case> cases = {
      {"identical vectors", vector(), vector(), ""},
      {"metric", vector(), vector([](auto& s) { s.metric = ast::VectorDistanceMetric::Euclidean; }),
       "vector_metric"},
      {"secondary and text", node_eq(), text(), "index_family"},
      {"vector and text with other names", vector({}, IndexElementKind::Edge, "X"), text(),
       "index_family"},
      {"node equality unique flag", node_eq(false), node_eq(true), "uniqueness"},
      {"node and edge equality", node_eq(),
       ValidatedSecondaryIndexDefinition::edge_equality(c("Person"), c("email")), "element_type"},
      {"unique node equality and edge range desc", node_eq(true),
       ValidatedSecondaryIndexDefinition::edge_range(c("Person"), c("email"), Dir::Desc),
       "element_type, secondary_kind, uniqueness, direction"},
      {"equality and ascending range", node_eq(),
       ValidatedSecondaryIndexDefinition::node_range(c("Person"), c("email"), Dir::Asc),
       "secondary_kind"},
      {"label by bytes", node_eq(false, "Person"), node_eq(false, "Person "), "label"},
      {"every vector setting", vector(),
       vector(
           [](auto& s) {
             s.dimension = 4;
             s.metric = ast::VectorDistanceMetric::Manhattan;
             s.m = 8;
             s.m0 = 16;
             s.ef_construction = 100;
             s.ml = 0.5f;
             s.simhash_threshold = 44;
             s.sampling_ratio = 0.9f;
             s.adaptive_enabled = false;
             s.adaptive_failure_probability = 0.2f;
           },
           IndexElementKind::Edge, "Doc2", "org"),
       "element_type, label, tenant_property, vector_dimension, vector_metric, "
       "vector_connections, vector_layer0_connections, vector_construction_beam_width, "
       "vector_layer_multiplier, vector_simhash_threshold, vector_sampling_ratio, "
       "vector_adaptive_enabled, vector_adaptive_failure_probability"},
      // Equal by value, different bit patterns.
      {"negative zero sampling ratio", vector([](auto& s) { s.sampling_ratio = 0.0f; }),
       vector([](auto& s) { s.sampling_ratio = -0.0f; }), "vector_sampling_ratio"},
      {"tenant present and absent", vector({}, IndexElementKind::Node, "Doc", "org"), vector(),
       "tenant_property"},
      {"two tenants", vector({}, IndexElementKind::Node, "Doc", "org"),
       vector({}, IndexElementKind::Node, "Doc", "org2"), "tenant_property"},
      {"text fields", text(TextAnalyzerKind::Standard, true, std::nullopt, "body"),
       text(TextAnalyzerKind::StandardStemEn, false, "org", "title"),
       "property, tenant_property, text_analyzer, text_positions_enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto differences = NonEmptyDefinitionDifferences::between(c.a, c.b);
    if (c.text.empty()) {
      EXPECT_EQ(differences, std::nullopt);
      continue;
    }
    ASSERT_TRUE(differences.has_value());
    EXPECT_EQ(differences->to_string(), c.text);
    // The comparison is symmetric.
    EXPECT_EQ(NonEmptyDefinitionDifferences::between(c.b, c.a), differences);
  }
}

TEST(NonEmptyDefinitionDifferences, NegativeZeroIsEqualButDiffers) {
  const auto zero = vector([](auto& s) { s.sampling_ratio = 0.0f; });
  const auto negative_zero = vector([](auto& s) { s.sampling_ratio = -0.0f; });
  EXPECT_EQ(zero, negative_zero);
  const auto differences = NonEmptyDefinitionDifferences::between(zero, negative_zero);
  ASSERT_TRUE(differences.has_value());
  EXPECT_TRUE(differences->contains(DefinitionDifference::VectorSamplingRatio));
  EXPECT_EQ(differences->items(),
            std::vector<DefinitionDifference>{DefinitionDifference::VectorSamplingRatio});
}

}  // namespace
}  // namespace quarn::db::config
