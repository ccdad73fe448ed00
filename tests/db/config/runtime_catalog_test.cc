#include "db/config/runtime_catalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index_v2/test_util.h"
#include "support/error_of.h"

namespace quarn::db::config {
namespace {

using index_v2::model::IndexElementKind;
using index_v2::model::IndexIdentityFamily;
using index_v2::model::ValidatedDynamicIndexDefinition;
using planner::IndexDdlCreateSpec;
using planner::IndexDdlDropSpec;
using planner::NonEmptyString;
using planner::VectorIndexDimension;
using planner::catalog::IndexUniqueness;
using planner::catalog::ScopedPropertyDirectionKey;
using planner::catalog::ScopedPropertyKey;
using planner::catalog::SearchIndexScope;
using testing_support::error_of;
using Dir = ast::RangeIndexDirection;

ScopedPropertyKey key(std::string_view label, std::string_view property) {
  return *ScopedPropertyKey::try_new(label, property);
}
ScopedPropertyDirectionKey dkey(std::string_view label, std::string_view property, Dir direction) {
  return *ScopedPropertyDirectionKey::try_new(label, property, direction);
}
SearchIndexScope tenant(std::string_view property) {
  return SearchIndexScope::Tenant{*NonEmptyString::try_new(std::string(property))};
}
const SearchIndexScope kUnscoped = SearchIndexScope::Unscoped{};
VectorIndexDimension dim(std::uint64_t value) { return *VectorIndexDimension::create(value); }

template <class Runtime>
ValidatedDynamicIndexDefinition validate(std::expected<Runtime, std::string> runtime) {
  EXPECT_TRUE(runtime.has_value());
  auto validated = ValidatedDynamicIndexDefinition::try_from(std::move(*runtime));
  EXPECT_TRUE(validated.has_value());
  return std::move(*validated);
}

TEST(IndexStatementConversion, CreateStatementsBecomeValidatedDefinitions) {
  struct Case {
    std::string name;
    IndexDdlCreateSpec spec;
    ValidatedDynamicIndexDefinition expected;
  };
  const std::vector<Case> cases = {
      {"unique node equality",
       {IndexDdlCreateSpec::NodeEquality{key("Person", "email"), IndexUniqueness::Unique}},
       validate(SecondaryIndexDefinition::node_unique_equality("Person", "email"))},
      {"node equality",
       {IndexDdlCreateSpec::NodeEquality{key("Person", "email"), IndexUniqueness::NonUnique}},
       validate(SecondaryIndexDefinition::node_equality("Person", "email"))},
      {"descending node range",
       {IndexDdlCreateSpec::NodeRange{dkey("Person", "age", Dir::Desc)}},
       validate(SecondaryIndexDefinition::node_range_with_direction("Person", "age", Dir::Desc))},
      {"edge equality",
       {IndexDdlCreateSpec::EdgeEquality{key("KNOWS", "since")}},
       validate(SecondaryIndexDefinition::edge_equality("KNOWS", "since"))},
      {"edge range",
       {IndexDdlCreateSpec::EdgeRange{dkey("KNOWS", "since", Dir::Asc)}},
       validate(SecondaryIndexDefinition::edge_range_with_direction("KNOWS", "since", Dir::Asc))},
      {"edge text",
       {IndexDdlCreateSpec::EdgeText{key("NOTE", "body"), kUnscoped}},
       validate(TextIndexDefinition::create(VectorElementType::Edge, "NOTE", "body", false,
                                            TextAnalyzerKind::Standard))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dynamic_index_definition_from_create_spec(c.spec), c.expected);
  }
}

TEST(IndexStatementConversion, VectorStatementsGetTheDefaultParameters) {
  const auto created = dynamic_index_definition_from_create_spec(
      {IndexDdlCreateSpec::NodeVector{key("Doc", "embedding"), dim(3), ast::VectorDistanceMetric::Cosine,
                                      tenant("tenant_id")}});
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  const auto* vector = created->vector();
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->settings(), index_v2::model::testing::default_vector_settings());
  EXPECT_EQ(vector->element_kind(), IndexElementKind::Node);
  ASSERT_TRUE(vector->tenant_property().has_value());
  EXPECT_EQ(vector->tenant_property()->value(), "tenant_id");

  const auto edge = dynamic_index_definition_from_create_spec(
      {IndexDdlCreateSpec::EdgeVector{key("LINK", "v"), dim(8), ast::VectorDistanceMetric::Manhattan, kUnscoped}});
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->vector()->element_kind(), IndexElementKind::Edge);
  EXPECT_EQ(edge->vector()->settings().dimension, 8u);
  EXPECT_EQ(edge->vector()->settings().metric, ast::VectorDistanceMetric::Manhattan);
  EXPECT_FALSE(edge->vector()->tenant_property().has_value());
}

TEST(IndexStatementConversion, TextStatementsHaveNoPositionsAndTheStandardAnalyzer) {
  const auto created =
      dynamic_index_definition_from_create_spec({IndexDdlCreateSpec::NodeText{key("Doc", "body"), tenant("t")}});
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  const auto* text = created->text();
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->positions_enabled());
  EXPECT_EQ(text->analyzer(), TextAnalyzerKind::Standard);
  EXPECT_EQ(text->element_kind(), IndexElementKind::Node);
  ASSERT_TRUE(text->tenant_property().has_value());
  EXPECT_EQ(text->tenant_property()->value(), "t");
}

TEST(IndexStatementConversion, CreateRefusalsCarryTheirTexts) {
  const std::string too_long(65536, 'p');
  struct Case {
    std::string name;
    IndexDdlCreateSpec spec;
    QuarnDbError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"blank secondary label",
       {IndexDdlCreateSpec::NodeEquality{key(" \t", "email"), IndexUniqueness::Unique}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: secondary index label is required"},
      {"blank range property",
       {IndexDdlCreateSpec::EdgeRange{dkey("KNOWS", " ", Dir::Asc)}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: secondary index property is required"},
      {"blank vector label",
       {IndexDdlCreateSpec::NodeVector{key("  ", "v"), dim(3), ast::VectorDistanceMetric::Cosine, kUnscoped}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: vector index label is required"},
      {"blank text label",
       {IndexDdlCreateSpec::EdgeText{key("\n", "body"), kUnscoped}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: text index label is required"},
      {"separator in a property",
       {IndexDdlCreateSpec::EdgeEquality{key("KNOWS", "a\x1f" "b")}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: secondary index property cannot contain the internal secondary-index scope "
       "separator"},
      {"blank vector tenant property",
       {IndexDdlCreateSpec::NodeVector{key("Doc", "v"), dim(3), ast::VectorDistanceMetric::Cosine, tenant(" ")}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: index tenant property is required"},
      {"blank text tenant property",
       {IndexDdlCreateSpec::NodeText{key("Doc", "body"), tenant("\t")}},
       QuarnDbError::Kind::Configuration,
       "Configuration error: index tenant property is required"},
      {"oversized property passes the runtime rules, not the model",
       {IndexDdlCreateSpec::NodeEquality{key("Person", too_long), IndexUniqueness::NonUnique}},
       QuarnDbError::Kind::InvalidIndexModel,
       "Invalid V2 index model: index property is 65536 bytes; maximum is 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuarnDbError error = error_of(dynamic_index_definition_from_create_spec(c.spec));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.to_string(), c.text);
  }
}

TEST(IndexStatementConversion, VectorDefinitionRefusesDimensionZero) {
  const QuarnDbError error = error_of(
      vector_definition(VectorElementType::Node, key("Doc", "v"), 0, ast::VectorDistanceMetric::Cosine, kUnscoped));
  EXPECT_EQ(error.kind(), QuarnDbError::Kind::Configuration);
  EXPECT_EQ(error.to_string(), "Configuration error: vector index dimension must be positive");

  const auto text = text_definition(VectorElementType::Edge, key("Doc", "body"), tenant("tenant"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->tenant_property(), std::optional<std::string>("tenant"));
  EXPECT_EQ(text->element_type(), VectorElementType::Edge);
}

TEST(IndexStatementConversion, DropStatementsMapToIdentities) {
  struct Case {
    IndexDdlDropSpec spec;
    IndexElementKind element;
    IndexIdentityFamily family;
  };
  const auto k = key(" Person ", "email");  // kept untrimmed
  const auto d = dkey(" Person ", "email", Dir::Desc);
  const std::vector<Case> cases = {
      {{IndexDdlDropSpec::NodeEquality{k, IndexUniqueness::Unique}}, IndexElementKind::Node,
       IndexIdentityFamily::SecondaryEquality},
      {{IndexDdlDropSpec::NodeRange{d}}, IndexElementKind::Node, IndexIdentityFamily::SecondaryRange},
      {{IndexDdlDropSpec::EdgeEquality{k}}, IndexElementKind::Edge, IndexIdentityFamily::SecondaryEquality},
      {{IndexDdlDropSpec::EdgeRange{d}}, IndexElementKind::Edge, IndexIdentityFamily::SecondaryRange},
      {{IndexDdlDropSpec::NodeVector{k}}, IndexElementKind::Node, IndexIdentityFamily::Vector},
      {{IndexDdlDropSpec::NodeText{k}}, IndexElementKind::Node, IndexIdentityFamily::Text},
      {{IndexDdlDropSpec::EdgeVector{k}}, IndexElementKind::Edge, IndexIdentityFamily::Vector},
      {{IndexDdlDropSpec::EdgeText{k}}, IndexElementKind::Edge, IndexIdentityFamily::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.form.index());
    const auto identity = dynamic_index_identity_from_drop_spec(c.spec);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->element_kind, c.element);
    EXPECT_EQ(identity->family, c.family);
    EXPECT_EQ(identity->label.value(), " Person ");
    EXPECT_EQ(identity->property.value(), "email");
  }
}

TEST(IndexStatementConversion, DropStatementComponentsAreBounded) {
  const std::string long_label(65536, 'l');
  const std::string long_property(65536, 'p');
  struct Case {
    std::string name;
    IndexDdlDropSpec spec;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"property of 65536 bytes", {IndexDdlDropSpec::NodeText{key("Doc", long_property)}},
       "Invalid V2 index model: index property is 65536 bytes; maximum is 65535"},
      {"label checked first", {IndexDdlDropSpec::EdgeEquality{key(long_label, long_property)}},
       "Invalid V2 index model: index label is 65536 bytes; maximum is 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuarnDbError error = error_of(dynamic_index_identity_from_drop_spec(c.spec));
    EXPECT_EQ(error.kind(), QuarnDbError::Kind::InvalidIndexModel);
    EXPECT_EQ(error.to_string(), c.text);
  }
  // The longest label and property pass.
  EXPECT_TRUE(dynamic_index_identity_from_drop_spec(
                  {IndexDdlDropSpec::NodeText{key(std::string(65535, 'l'), std::string(65535, 'p'))}})
                  .has_value());
}

TEST(IndexStatementConversion, DropsAreCheckedAgainstTheStoredIndex) {
  const auto unique_email = validate(SecondaryIndexDefinition::node_unique_equality("Person", "email"));
  const auto asc_age = validate(SecondaryIndexDefinition::node_range_with_direction("Person", "age", Dir::Asc));
  const auto edge_since = validate(SecondaryIndexDefinition::edge_equality("KNOWS", "since"));
  const auto edge_range = validate(SecondaryIndexDefinition::edge_range_with_direction("KNOWS", "w", Dir::Desc));
  auto stored_vector = VectorIndexDefinition::create(VectorElementType::Node, "Doc", "embedding", 3,
                                                     ast::VectorDistanceMetric::Euclidean);
  ASSERT_TRUE(stored_vector.has_value());
  stored_vector = std::move(*stored_vector).with_m(8);
  ASSERT_TRUE(stored_vector.has_value());
  stored_vector = std::move(*stored_vector).with_tenant_property_option("tenant");
  const auto node_vector = validate(std::move(stored_vector));
  const auto edge_text = validate(
      TextIndexDefinition::create(VectorElementType::Edge, "NOTE", "body", true, TextAnalyzerKind::Standard));

  struct Case {
    std::string name;
    IndexDdlDropSpec spec;
    const ValidatedDynamicIndexDefinition* canonical;
    std::optional<std::string> error;  // none: the stored definition comes back
  };
  const std::vector<Case> cases = {
      {"unique drop of a unique index", {IndexDdlDropSpec::NodeEquality{key("Person", "email"), IndexUniqueness::Unique}},
       &unique_email, std::nullopt},
      {"non-unique drop of a unique index",
       {IndexDdlDropSpec::NodeEquality{key("Person", "email"), IndexUniqueness::NonUnique}}, &unique_email,
       "Vector index not found: node equality index `Person:email`"},
      {"ascending drop of an ascending range", {IndexDdlDropSpec::NodeRange{dkey("Person", "age", Dir::Asc)}},
       &asc_age, std::nullopt},
      {"descending drop of an ascending range", {IndexDdlDropSpec::NodeRange{dkey("Person", "age", Dir::Desc)}},
       &asc_age, "Vector index not found: node range index `Person:age:Desc`"},
      {"edge equality", {IndexDdlDropSpec::EdgeEquality{key("KNOWS", "since")}}, &edge_since, std::nullopt},
      {"ascending drop of a descending edge range", {IndexDdlDropSpec::EdgeRange{dkey("KNOWS", "w", Dir::Asc)}},
       &edge_range, "Vector index not found: edge range index `KNOWS:w:Asc`"},
      {"descending edge range", {IndexDdlDropSpec::EdgeRange{dkey("KNOWS", "w", Dir::Desc)}}, &edge_range,
       std::nullopt},
      {"node vector keeps the stored parameters", {IndexDdlDropSpec::NodeVector{key("Doc", "embedding")}},
       &node_vector, std::nullopt},
      {"edge text keeps the stored positions", {IndexDdlDropSpec::EdgeText{key("NOTE", "body")}}, &edge_text,
       std::nullopt},
      {"text statement against a vector index", {IndexDdlDropSpec::NodeText{key("Doc", "embedding")}},
       &node_vector,
       "Vector index not found: IndexIdentity { family: Text, element_kind: Node, label: IndexComponent(\"Doc\"), "
       "property: IndexComponent(\"embedding\") }"},
      {"edge statement against a node index", {IndexDdlDropSpec::EdgeVector{key("Doc", "embedding")}},
       &node_vector,
       "Vector index not found: IndexIdentity { family: Vector, element_kind: Edge, label: "
       "IndexComponent(\"Doc\"), property: IndexComponent(\"embedding\") }"},
      {"another property", {IndexDdlDropSpec::EdgeEquality{key("KNOWS", "until")}}, &edge_since,
       "Vector index not found: IndexIdentity { family: SecondaryEquality, element_kind: Edge, label: "
       "IndexComponent(\"KNOWS\"), property: IndexComponent(\"until\") }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dropped = dynamic_index_definition_from_canonical_drop_spec(c.spec, *c.canonical);
    if (!c.error) {
      ASSERT_TRUE(dropped.has_value()) << dropped.error().to_string();
      EXPECT_EQ(*dropped, *c.canonical);
      continue;
    }
    const QuarnDbError error = error_of(dropped);
    EXPECT_EQ(error.kind(), QuarnDbError::Kind::VectorIndexNotFound);
    EXPECT_EQ(error.to_string(), *c.error);
  }
}

// A stored definition that the runtime rules refuse comes only from a
// damaged row: the drop reports it instead of stopping the process.
TEST(IndexStatementConversion, DropAgainstAStoredDefinitionTheRuntimeRulesRefuse) {
  const ValidatedDynamicIndexDefinition blank_label = index_v2::model::ValidatedSecondaryIndexDefinition::node_equality(
      index_v2::model::testing::component(" "), index_v2::model::testing::component("email"), false);
  const QuarnDbError error = error_of(dynamic_index_definition_from_canonical_drop_spec(
      {IndexDdlDropSpec::NodeEquality{key(" ", "email"), IndexUniqueness::NonUnique}}, blank_label));
  EXPECT_EQ(error.kind(), QuarnDbError::Kind::Configuration);
  EXPECT_EQ(error.to_string(), "Configuration error: secondary index label is required");
}

}  // namespace
}  // namespace quarn::db::config
