#include "db/config/indexes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/config/utils.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace quarn::db::config {
namespace {

using quarn::testing_support::error_of;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

TEST(ParseIndexComponent, RequiredAndSeparatorRules) {
  struct Case {
    std::string text;
    std::optional<std::string> message;  // none: accepted unchanged
  };
  const std::string required = "secondary index label is required";
  const std::string separator =
      "secondary index label cannot contain the internal secondary-index scope separator";
  const std::vector<Case> cases = {
      {"Person", std::nullopt},
      {" Person ", std::nullopt},
      {"", required},
      {"   ", required},
      {"\t\n\v\f\r", required},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", required},
      // Not White_Space: zero width space, U+001F itself.
      {"\u200B", std::nullopt},
      {"\x1f", separator},
      {" \x1f ", separator},
      {"a\x1f"
       "b",
       separator},
      {"email\x1f", separator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const auto parsed = parse_index_component("secondary index label", c.text);
    if (c.message) {
      EXPECT_EQ(error_of(parsed), *c.message);
    } else {
      EXPECT_EQ(parsed, c.text);
    }
  }
}

TEST(ScopedSecondaryIndexProperty, JoinAndSplit) {
  const std::string scoped = scoped_secondary_index_property("Person", "email");
  EXPECT_EQ(scoped, std::string("Person\x1f"
                                "email"));

  using Parts = std::optional<std::pair<std::string_view, std::string_view>>;
  struct Case {
    std::string scoped;
    Parts parts;
  };
  const std::vector<Case> cases = {
      {"Person\x1f"
       "email",
       Parts{{"Person", "email"}}},
      {"Person", std::nullopt},
      {"", std::nullopt},
      {"\x1f", std::nullopt},
      {"\x1f"
       "email",
       std::nullopt},
      {"Person\x1f", std::nullopt},
      {"L\x1fp\x1fq", Parts{{"L", "p\x1fq"}}},
      {"L\x1f\x1fq", Parts{{"L", "\x1fq"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.scoped));
    EXPECT_EQ(split_scoped_secondary_index_property(c.scoped), c.parts);
  }
}

TEST(ScopedPropertyKeys, CheckLabelThenProperty) {
  const auto key = scoped_property_key("Person", "email");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(planner::catalog::display_string(*key), "Person:email");
  const auto range =
      scoped_property_direction_key(" Person", "age", ast::RangeIndexDirection::Desc);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(planner::catalog::display_string(*range), " Person:age:Desc");

  EXPECT_EQ(error_of(scoped_property_key(" ", "\x1f")), "secondary index label is required");
  EXPECT_EQ(
      error_of(scoped_property_direction_key("Person", "a\x1f", ast::RangeIndexDirection::Asc)),
      "secondary index property cannot contain the internal secondary-index scope separator");
}

TEST(SecondaryIndexDefinition, ConstructorsKeepKindFlagAndTexts) {
  using D = SecondaryIndexDefinition;
  using Dir = ast::RangeIndexDirection;
  struct Case {
    std::expected<D, std::string> definition;
    SecondaryIndexKind kind;
    bool unique;
    Dir direction;
  };
  const std::vector<Case> cases = {
      {D::node_equality(" Person ", "email"), SecondaryIndexKind::NodeEquality, false, Dir::Asc},
      {D::node_unique_equality(" Person ", "email"), SecondaryIndexKind::NodeEquality, true,
       Dir::Asc},
      {D::edge_equality(" Person ", "email"), SecondaryIndexKind::EdgeEquality, false, Dir::Asc},
      {D::node_range_with_direction(" Person ", "email", Dir::Desc), SecondaryIndexKind::NodeRange,
       false, Dir::Desc},
      {D::edge_range_with_direction(" Person ", "email", Dir::Desc), SecondaryIndexKind::EdgeRange,
       false, Dir::Desc},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.definition.has_value());
    EXPECT_EQ(c.definition->kind(), c.kind);
    EXPECT_EQ(c.definition->label(), " Person ");
    EXPECT_EQ(c.definition->property(), "email");
    EXPECT_EQ(c.definition->unique(), c.unique);
    EXPECT_EQ(c.definition->direction(), c.direction);
  }
  EXPECT_EQ(error_of(D::node_equality("", "a\x1f")), "secondary index label is required");
  EXPECT_EQ(error_of(D::edge_range_with_direction("KNOWS", "\x1fw", Dir::Asc)),
            "secondary index property cannot contain the internal secondary-index scope separator");
}

VectorIndexDefinition fresh() {
  return *VectorIndexDefinition::create(VectorElementType::Node, "Doc", "embedding", 3,
                                        ast::VectorDistanceMetric::Cosine);
}

TEST(VectorIndexDefinition, CreateChecksInOrderAndFillsDefaults) {
  using M = ast::VectorDistanceMetric;
  EXPECT_EQ(error_of(VectorIndexDefinition::create(VectorElementType::Node, "", "e", 0, M::Cosine)),
            "vector index label is required");
  EXPECT_EQ(
      error_of(VectorIndexDefinition::create(VectorElementType::Node, "Doc", "\x1f", 0, M::Cosine)),
      "vector index property cannot contain the internal secondary-index scope separator");
  EXPECT_EQ(
      error_of(VectorIndexDefinition::create(VectorElementType::Edge, "Doc", "e", 0, M::Manhattan)),
      "vector index dimension must be positive");

  const VectorIndexDefinition definition = fresh();
  EXPECT_EQ(definition.element_type(), VectorElementType::Node);
  EXPECT_EQ(definition.dimension(), 3u);
  EXPECT_EQ(definition.m(), 16u);
  EXPECT_EQ(definition.m0(), 32u);
  EXPECT_EQ(definition.ef_construction(), 200u);
  EXPECT_EQ(bits_of(definition.ml()), 0x3EB8AA3Bu);
  EXPECT_EQ(definition.simhash_threshold(), 43u);
  EXPECT_EQ(bits_of(definition.sampling_ratio()), 0x3F4CCCCDu);
  EXPECT_TRUE(definition.adaptive_enabled());
  EXPECT_EQ(bits_of(definition.adaptive_failure_probability()), 0x3DCCCCCDu);
  EXPECT_EQ(definition.tenant_property(), std::nullopt);
}

using Step =
    std::function<std::expected<VectorIndexDefinition, std::string>(VectorIndexDefinition)>;

// Applies `steps` to a fresh definition; the first refusal, or the result.
std::expected<VectorIndexDefinition, std::string> apply(const std::vector<Step>& steps) {
  VectorIndexDefinition definition = fresh();
  for (const Step& step : steps) {
    auto next = step(std::move(definition));
    if (!next) return next;
    definition = std::move(*next);
  }
  return definition;
}

Step m(std::uint64_t v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_m(v); };
}
Step m0(std::uint64_t v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_m0(v); };
}
Step ef(std::uint64_t v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_ef_construction(v); };
}
Step ml(float v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_ml(v); };
}
Step simhash(std::uint64_t v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_simhash_threshold(v); };
}
Step sampling(float v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_sampling_ratio(v); };
}
Step failure(float v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_adaptive_failure_prob(v); };
}
Step tenant(std::optional<std::string_view> v) {
  return [=](VectorIndexDefinition d) { return std::move(d).with_tenant_property_option(v); };
}

TEST(VectorIndexDefinition, BuilderRefusals) {
  struct Case {
    std::vector<Step> steps;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{m(0)}, "connections must be non-zero"},
      {{m(40)}, "layer-0 connections must be at least 40, got 32"},
      {{m0(300), m(250)}, "construction beam width must be at least 250, got 200"},
      {{m0(0)}, "layer-0 connections must be non-zero"},
      {{m0(8)}, "layer-0 connections must be at least 16, got 8"},
      {{ef(0)}, "construction beam width must be non-zero"},
      {{ef(15)}, "construction beam width must be at least 16, got 15"},
      {{ml(kNaN)}, "layer multiplier must be finite"},
      {{ml(-kInf)}, "layer multiplier must be finite"},
      {{ml(0)}, "layer multiplier must be positive"},
      {{ml(-1)}, "layer multiplier must be positive"},
      {{simhash(65)}, "collision threshold must be at most 64, got 65"},
      {{sampling(kNaN)}, "unit interval must be finite"},
      {{sampling(1.5f)}, "unit interval must be between zero and one inclusive"},
      {{sampling(-0.25f)}, "unit interval must be between zero and one inclusive"},
      {{failure(kNaN)}, "failure probability must be finite"},
      {{failure(0)}, "failure probability must be greater than zero and less than one"},
      {{failure(1)}, "failure probability must be greater than zero and less than one"},
      {{tenant(" ")}, "index tenant property is required"},
      {{tenant("org\x1f")},
       "index tenant property cannot contain the internal secondary-index scope separator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of(apply(c.steps)), c.message);
  }
}

TEST(VectorIndexDefinition, BuilderAcceptances) {
  const auto m40 = apply({m(40)});
  ASSERT_FALSE(m40.has_value());
  const auto after_m0 = apply({m0(64), m(40)});
  ASSERT_TRUE(after_m0.has_value());
  EXPECT_EQ(after_m0->m(), 40u);
  EXPECT_EQ(after_m0->ml(), 1.0f / static_cast<float>(std::log(40.0)));

  EXPECT_EQ(bits_of(apply({m(1)})->ml()), bits_of(apply({m(2)})->ml()));
  EXPECT_EQ(apply({m(1)})->m(), 1u);
  // ml set after m survives; m set after ml resets it.
  EXPECT_EQ(apply({m(8), ml(0.5f)})->ml(), 0.5f);
  EXPECT_EQ(bits_of(apply({ml(0.5f), m(16)})->ml()), 0x3EB8AA3Bu);

  EXPECT_EQ(apply({simhash(64)})->simhash_threshold(), 64u);
  EXPECT_EQ(apply({simhash(0)})->simhash_threshold(), 0u);
  EXPECT_EQ(apply({sampling(0)})->sampling_ratio(), 0.0f);
  EXPECT_EQ(apply({sampling(1)})->sampling_ratio(), 1.0f);
  EXPECT_EQ(bits_of(apply({sampling(-0.0f)})->sampling_ratio()), 0u);
  EXPECT_EQ(apply({failure(1e-9f)})->adaptive_failure_probability(), 1e-9f);
  EXPECT_EQ(apply({ml(std::numeric_limits<float>::denorm_min())})->ml(),
            std::numeric_limits<float>::denorm_min());

  const auto with_tenant = apply({tenant(" org ")});
  EXPECT_EQ(with_tenant->tenant_property(), " org ");
  EXPECT_EQ(apply({tenant(" org "), tenant(std::nullopt)})->tenant_property(), std::nullopt);
}

TEST(VectorIndexDefinition, LayerMultiplierBitsMatchPythonStruct) {
  const std::string script = R"(
import math, struct
def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
def bits(x): return struct.unpack('<I', struct.pack('<f', x))[0]
# The float quotient of two floats equals the double quotient rounded once.
for m in range(1, 1001):
    print(bits(1.0 / f32(math.log(max(m, 2)))))
print(bits(0.8))
print(bits(0.1))
)";
  std::istringstream oracle(quarn::testing::run_python_code(script));
  for (std::uint64_t value = 1; value <= 1000; ++value) {
    std::uint32_t expected = 0;
    ASSERT_TRUE(oracle >> expected) << "oracle output ends before m = " << value;
    const auto definition = apply({m0(1000), ef(1000), m(value)});
    ASSERT_TRUE(definition.has_value());
    EXPECT_EQ(bits_of(definition->ml()), expected) << "m = " << value;
  }
  std::uint32_t sampling_bits = 0;
  std::uint32_t failure_bits = 0;
  ASSERT_TRUE(oracle >> sampling_bits >> failure_bits);
  EXPECT_EQ(bits_of(fresh().sampling_ratio()), sampling_bits);
  EXPECT_EQ(bits_of(fresh().adaptive_failure_probability()), failure_bits);
}

TEST(TextIndexDefinition, CreateAndTenantProperty) {
  EXPECT_EQ(error_of(TextIndexDefinition::create(VectorElementType::Edge, "\u3000", "", false,
                                                 TextAnalyzerKind::Standard)),
            "text index label is required");
  EXPECT_EQ(error_of(TextIndexDefinition::create(VectorElementType::Edge, "Doc", " ", false,
                                                 TextAnalyzerKind::Standard)),
            "text index property is required");
  auto definition = TextIndexDefinition::create(VectorElementType::Edge, "Doc", "body", true,
                                                TextAnalyzerKind::WhitespaceLowercase);
  ASSERT_TRUE(definition.has_value());
  EXPECT_EQ(error_of(TextIndexDefinition(*definition).with_tenant_property_option("")),
            "index tenant property is required");
  const auto scoped = std::move(*definition).with_tenant_property_option("org");
  ASSERT_TRUE(scoped.has_value());
  EXPECT_EQ(scoped->tenant_property(), "org");
  EXPECT_EQ(scoped->element_type(), VectorElementType::Edge);
  EXPECT_TRUE(scoped->positions_enabled());
  EXPECT_EQ(scoped->analyzer(), TextAnalyzerKind::WhitespaceLowercase);
}

TEST(TextAnalyzerKind, ReadsBothFormsAndWritesTheName) {
  struct Case {
    std::string json;
    TextAnalyzerKind kind;
  };
  const std::vector<Case> cases = {
      {R"("Standard")", TextAnalyzerKind::Standard},
      {R"("StandardStemEn")", TextAnalyzerKind::StandardStemEn},
      {R"("WhitespaceLowercase")", TextAnalyzerKind::WhitespaceLowercase},
      {R"({"StandardStemEn":null})", TextAnalyzerKind::StandardStemEn},
      {R"( { "WhitespaceLowercase" : null } )", TextAnalyzerKind::WhitespaceLowercase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto kind = json::read_document(c.json, read_text_analyzer_kind);
    ASSERT_TRUE(kind.has_value()) << kind.error().to_string();
    EXPECT_EQ(*kind, c.kind);

    std::string written;
    json::StringSink sink(written);
    json::Writer writer(sink);
    write_text_analyzer_kind(writer, c.kind);
    EXPECT_EQ(json::read_document(written, read_text_analyzer_kind), c.kind);
  }

  std::string written;
  json::StringSink sink(written);
  json::Writer writer(sink);
  write_text_analyzer_kind(writer, TextAnalyzerKind::StandardStemEn);
  EXPECT_EQ(written, R"("StandardStemEn")");
}

TEST(TextAnalyzerKind, RefusesOtherNamesAndValues) {
  const std::string unknown =
      "unknown variant `Simple`, expected one of `Standard`, `StandardStemEn`, "
      "`WhitespaceLowercase`";
  struct Case {
    std::string json;
    std::optional<std::string> message;  // none: any error
  };
  const std::vector<Case> cases = {
      {R"("Simple")", unknown},
      {R"({"Simple":null})", unknown},
      {R"("standard")", std::nullopt},
      {R"({"Standard":1})", std::nullopt},
      {R"({"Standard":null,"Standard":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(0)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(["Standard"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto kind = json::read_document(c.json, read_text_analyzer_kind);
    const json::Error& error = error_of(kind);
    if (c.message) {
      EXPECT_EQ(error.message(), *c.message);
    }
  }
}

TEST(TextAnalyzerKind, ReadsAsARecordMember) {
  static constexpr json::Member kMembers[] = {{"analyzer", json::Presence::Required}};
  static constexpr json::RecordShape kShape{"struct Manifest", kMembers};
  TextAnalyzerKind analyzer = TextAnalyzerKind::Standard;
  const auto read = json::read_document(
      R"({"analyzer":"WhitespaceLowercase"})",
      [&](json::Reader& reader) { return json::read_fields(reader, kShape, analyzer); });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(analyzer, TextAnalyzerKind::WhitespaceLowercase);
}

TEST(ConfigError, DisplayIsTheMessage) {
  const ConfigError error("vector index label \"x\" is required");
  EXPECT_EQ(error.to_string(), "vector index label \"x\" is required");
  EXPECT_EQ(error.debug(), R"(ConfigError { message: "vector index label \"x\" is required" })");
}

}  // namespace
}  // namespace quarn::db::config
