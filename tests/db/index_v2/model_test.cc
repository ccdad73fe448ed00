#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/ids.h"
#include "index_v2/test_util.h"
#include "search/vector/test_util.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::model {
namespace {

using quarn::testing_support::error_of;
using search::vector::testing::fault_text;
using testing::component;
using E = IndexV2ModelError;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(IndexV2ModelError, DisplayAndDebug) {
  struct Case {
    E error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {E::empty_component("label"), "index label must not be empty",
       R"(EmptyComponent { field: "label" })"},
      {E::component_too_long("tenant property", 70000, 65535),
       "index tenant property is 70000 bytes; maximum is 65535",
       R"(ComponentTooLong { field: "tenant property", actual: 70000, maximum: 65535 })"},
      {E::zero_value("index ID"), "index ID must be non-zero",
       R"(ZeroValue { field: "index ID" })"},
      {E::exhausted("index revision"), "index revision is exhausted",
       R"(Exhausted { field: "index revision" })"},
      {E::nil_uuid("index operation ID"), "index operation ID must be a non-nil UUID",
       R"(NilUuid { field: "index operation ID" })"},
      {E::invalid_vector_setting("dimension", "must be non-zero"),
       "invalid V2 vector setting dimension: must be non-zero",
       R"(InvalidVectorSetting { setting: "dimension", reason: "must be non-zero" })"},
      {E::vector_setting_exceeds_u32("m"), "V2 vector setting m exceeds u32",
       R"(VectorSettingExceedsU32 { setting: "m" })"},
      {E::identity_mismatch(), "index identity does not match its validated definition",
       "IdentityMismatch"},
      {E::physical_family_mismatch(),
       "physical generation family does not match the index definition", "PhysicalFamilyMismatch"},
      {E::vector_descriptor_mismatch(),
       "vector physical descriptor does not match its validated definition",
       "VectorDescriptorMismatch"},
      {E::vector_layout_mismatch(),
       "vector physical layout does not match its validated definition", "VectorLayoutMismatch"},
      {E::illegal_transition("active", "begin_build"),
       "illegal index state transition from active using begin_build",
       R"(IllegalTransition { state: "active", event: "begin_build" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(IndexComponent, LengthIsCountedInBytes) {
  // 21,845 three-byte characters are 65,535 bytes; one more ASCII byte is
  // one past the limit although far fewer characters than bytes.
  std::string at_limit;
  for (int i = 0; i < 21845; ++i) at_limit += "\xE2\x82\xAC";  // U+20AC
  ASSERT_EQ(at_limit.size(), 65535u);
  ASSERT_TRUE(IndexComponent::try_new("label", at_limit).has_value());

  const std::string too_long = at_limit + "x";
  const E error = error_of(IndexComponent::try_new("label", too_long));
  EXPECT_EQ(error, E::component_too_long("label", 65536, 65535));
  EXPECT_EQ(error.to_string(), "index label is 65536 bytes; maximum is 65535");
  EXPECT_EQ(error_of(IndexComponent::try_new("label", std::string(too_long))), error);

  EXPECT_EQ(error_of(IndexComponent::try_new("property", "")), E::empty_component("property"));
}

TEST(IndexComponent, KeepsTextUnchangedAndEscapesDebug) {
  struct Case {
    std::string text;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"   ", R"(IndexComponent("   "))"},
      {" a ", R"(IndexComponent(" a "))"},
      {"a\x1f"
       "b",
       R"(IndexComponent("a\u{1f}b"))"},
      {"say \"hi\"\\", R"(IndexComponent("say \"hi\"\\"))"},
      {"tab\there\nline", R"(IndexComponent("tab\there\nline"))"},
      {"Größe", R"(IndexComponent("Größe"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    const auto component = IndexComponent::try_new("label", c.text);
    ASSERT_TRUE(component.has_value());
    EXPECT_EQ(component->value(), c.text);
    EXPECT_EQ(component->debug(), c.debug);
  }
}

TEST(IndexIdentity, DebugFormEqualityAndHash) {
  const auto definition =
      ValidatedSecondaryIndexDefinition::node_equality(component("a"), component("b"), false);
  const IndexIdentity identity = definition.identity();
  EXPECT_EQ(
      identity.debug(),
      R"(IndexIdentity { family: SecondaryEquality, element_kind: Node, label: IndexComponent("a"), property: IndexComponent("b") })");

  const IndexIdentity edge_range =
      ValidatedSecondaryIndexDefinition::edge_range(component("KNOWS"), component("weight"),
                                                    ast::RangeIndexDirection::Desc)
          .identity();
  EXPECT_EQ(edge_range.family, IndexIdentityFamily::SecondaryRange);
  EXPECT_EQ(edge_range.element_kind, IndexElementKind::Edge);

  // All four fields take part in equality; the set sees five identities.
  std::unordered_set<IndexIdentity> set = {
      identity,
      {IndexIdentityFamily::SecondaryRange, IndexElementKind::Node, component("a"), component("b")},
      {IndexIdentityFamily::SecondaryEquality, IndexElementKind::Edge, component("a"),
       component("b")},
      {IndexIdentityFamily::SecondaryEquality, IndexElementKind::Node, component("b"),
       component("a")},
      {IndexIdentityFamily::SecondaryEquality, IndexElementKind::Node, component("a"),
       component("b ")},
  };
  EXPECT_EQ(set.size(), 5u);
  EXPECT_TRUE(set.contains(definition.identity()));
}

TEST(IndexIds, TupleDebugForms) {
  const base::Uuid uuid = *base::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(IndexId(7).debug(), "IndexId(7)");
  EXPECT_EQ(IndexGenerationId(2).debug(), "IndexGenerationId(2)");
  EXPECT_EQ(VectorPhysicalIndexId(3).debug(), "VectorPhysicalIndexId(3)");
  EXPECT_EQ(BlobGcRunRevision(4).debug(), "BlobGcRunRevision(4)");
  EXPECT_EQ(TextManifestRevision(5).debug(), "TextManifestRevision(5)");
  EXPECT_EQ(TextLogicalVersion(18446744073709551615u).debug(),
            "TextLogicalVersion(18446744073709551615)");
  EXPECT_EQ(IndexOperationId(uuid).debug(),
            "IndexOperationId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(TextUploadIntentId(uuid).debug(),
            "TextUploadIntentId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(BlobGcRunId(uuid).debug(), "BlobGcRunId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(BlobPublicationPermitId(uuid).debug(),
            "BlobPublicationPermitId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
}

TEST(IndexIds, PermitIdsAreFreshVersion4Uuids) {
  const auto a = BlobPublicationPermitId::new_v4();
  const auto b = BlobPublicationPermitId::new_v4();
  EXPECT_EQ(a.value().version(), 4);
  EXPECT_EQ(a.value().bytes()[8] & 0xC0, 0x80);  // RFC 9562 variant
  EXPECT_FALSE(a.value().is_nil());
  EXPECT_NE(a, b);
}

VectorIndexSettings default_settings() { return testing::default_vector_settings(); }

std::expected<ValidatedVectorIndexDefinition, E> vector_with(
    VectorIndexSettings settings, std::string label = "Doc",
    std::optional<std::string> tenant = std::nullopt) {
  return ValidatedVectorIndexDefinition::try_new(IndexElementKind::Node, std::move(label),
                                                 "embedding", std::move(tenant), settings);
}

TEST(ValidatedVectorIndexDefinition, TryNewReportsTheFirstFailure) {
  struct Case {
    std::string name;
    VectorIndexSettings settings;
    std::string label;
    std::optional<std::string> tenant;
    std::optional<std::string> message;  // none: accepted
  };
  const auto with = [](auto change) {
    VectorIndexSettings s = default_settings();
    change(s);
    return s;
  };
  const float subnormal = std::numeric_limits<float>::denorm_min();
  const std::vector<Case> cases = {
      {"defaults", default_settings(), "Doc", std::nullopt, std::nullopt},
      {"dimension and m zero", with([](auto& s) { s.dimension = 0, s.m = 0; }), "Doc", std::nullopt,
       "invalid V2 vector setting dimension: must be non-zero"},
      {"m zero", with([](auto& s) { s.m = 0; }), "", std::nullopt,
       "invalid V2 vector setting m: must be non-zero"},
      {"m0 zero", with([](auto& s) { s.m0 = 0; }), "Doc", std::nullopt,
       "invalid V2 vector setting m0: must be non-zero"},
      {"ef zero", with([](auto& s) { s.ef_construction = 0; }), "Doc", std::nullopt,
       "invalid V2 vector setting ef_construction: must be non-zero"},
      {"ml zero", with([](auto& s) { s.ml = 0; }), "Doc", std::nullopt,
       "invalid V2 vector setting ml: must be finite and positive"},
      {"ml negative", with([](auto& s) { s.ml = -1; }), "Doc", std::nullopt,
       "invalid V2 vector setting ml: must be finite and positive"},
      {"ml infinite", with([](auto& s) { s.ml = kInf; }), "Doc", std::nullopt,
       "invalid V2 vector setting ml: must be finite and positive"},
      {"ml NaN", with([](auto& s) { s.ml = kNaN; }), "Doc", std::nullopt,
       "invalid V2 vector setting ml: must be finite and positive"},
      {"ml subnormal", with([&](auto& s) { s.ml = subnormal; }), "Doc", std::nullopt, std::nullopt},
      {"m above m0 passes the model", with([](auto& s) { s.m = 40; }), "Doc", std::nullopt,
       std::nullopt},
      {"simhash 0", with([](auto& s) { s.simhash_threshold = 0; }), "Doc", std::nullopt,
       std::nullopt},
      {"simhash 64", with([](auto& s) { s.simhash_threshold = 64; }), "Doc", std::nullopt,
       std::nullopt},
      {"simhash 65", with([](auto& s) { s.simhash_threshold = 65; }), "Doc", std::nullopt,
       "invalid V2 vector setting simhash_threshold: exceeds SimHash bit width"},
      {"sampling 0", with([](auto& s) { s.sampling_ratio = 0; }), "Doc", std::nullopt,
       std::nullopt},
      {"sampling 1", with([](auto& s) { s.sampling_ratio = 1; }), "Doc", std::nullopt,
       std::nullopt},
      {"sampling NaN", with([](auto& s) { s.sampling_ratio = kNaN; }), "Doc", std::nullopt,
       "invalid V2 vector setting sampling_ratio: must be finite and within [0, 1]"},
      {"sampling above 1", with([](auto& s) { s.sampling_ratio = 1.0001f; }), "Doc", std::nullopt,
       "invalid V2 vector setting sampling_ratio: must be finite and within [0, 1]"},
      {"failure 1e-6", with([](auto& s) { s.adaptive_failure_probability = 1e-6f; }), "Doc",
       std::nullopt, std::nullopt},
      {"failure 0.999999", with([](auto& s) { s.adaptive_failure_probability = 0.999999f; }), "Doc",
       std::nullopt, std::nullopt},
      {"failure 0.9999995", with([](auto& s) { s.adaptive_failure_probability = 0.9999995f; }),
       "Doc", std::nullopt,
       "invalid V2 vector setting adaptive_failure_probability: must be finite and within "
       "[1e-6, 0.999999]"},
      {"failure 0", with([](auto& s) { s.adaptive_failure_probability = 0; }), "Doc", std::nullopt,
       "invalid V2 vector setting adaptive_failure_probability: must be finite and within "
       "[1e-6, 0.999999]"},
      {"failure 1", with([](auto& s) { s.adaptive_failure_probability = 1; }), "Doc", std::nullopt,
       "invalid V2 vector setting adaptive_failure_probability: must be finite and within "
       "[1e-6, 0.999999]"},
      {"failure NaN before empty label",
       with([](auto& s) { s.adaptive_failure_probability = kNaN; }), "", std::nullopt,
       "invalid V2 vector setting adaptive_failure_probability: must be finite and within "
       "[1e-6, 0.999999]"},
      {"empty label", default_settings(), "", std::nullopt, "index label must not be empty"},
      {"label of spaces", default_settings(), "   ", std::nullopt, std::nullopt},
      {"tenant too long", default_settings(), "Doc", std::string(70000, 't'),
       "index tenant property is 70000 bytes; maximum is 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = vector_with(c.settings, c.label, c.tenant);
    if (!c.message) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    } else {
      EXPECT_EQ(error_of(result).to_string(), *c.message);
    }
  }
}

config::VectorIndexDefinition runtime_vector(config::VectorElementType type,
                                             std::optional<std::string_view> tenant) {
  auto definition = config::VectorIndexDefinition::create(type, "Doc", "embedding", 384,
                                                          ast::VectorDistanceMetric::Euclidean);
  return *std::move(*definition).with_tenant_property_option(tenant);
}

TEST(ValidatedVectorIndexDefinition, RuntimeRoundTrip) {
  for (const auto type : {config::VectorElementType::Node, config::VectorElementType::Edge}) {
    for (const std::optional<std::string_view> tenant :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"tenant"}}) {
      SCOPED_TRACE(std::string(config::debug_name(type)) + (tenant ? " tenant" : ""));
      const config::VectorIndexDefinition runtime = runtime_vector(type, tenant);
      const auto validated = ValidatedVectorIndexDefinition::try_from_runtime(runtime);
      ASSERT_TRUE(validated.has_value());
      EXPECT_EQ(validated->element_kind(), type == config::VectorElementType::Node
                                               ? IndexElementKind::Node
                                               : IndexElementKind::Edge);
      EXPECT_EQ(validated->identity().family, IndexIdentityFamily::Vector);
      EXPECT_EQ(validated->settings(),
                (VectorIndexSettings{.dimension = 384,
                                     .metric = ast::VectorDistanceMetric::Euclidean,
                                     .m = 16,
                                     .m0 = 32,
                                     .ef_construction = 200,
                                     .ml = runtime.ml(),
                                     .simhash_threshold = 43,
                                     .sampling_ratio = 0.8f,
                                     .adaptive_enabled = true,
                                     .adaptive_failure_probability = 0.1f}));
      EXPECT_EQ(validated->codec(), VectorCodec::Production);
      EXPECT_EQ(validated->to_runtime(), runtime);
      EXPECT_EQ(validated->try_to_runtime(), runtime);
    }
  }
}

TEST(ValidatedVectorIndexDefinition, TryFromRuntimeChecksWidthsBeforeFloats) {
  auto base = runtime_vector(config::VectorElementType::Node, std::nullopt);
  constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;
  // m of 2^32 (m0 and ef_construction raised so the runtime rules hold)
  // beside a failure probability the runtime accepts and the model refuses:
  // the width of m is reported, before m0 and before any float.
  auto wide = *std::move(base).with_m0(k2To32);
  wide = *std::move(wide).with_ef_construction(k2To32);
  wide = *std::move(wide).with_m(k2To32);
  wide = *std::move(wide).with_adaptive_failure_prob(1e-9f);
  EXPECT_EQ(error_of(ValidatedVectorIndexDefinition::try_from_runtime(wide)),
            E::vector_setting_exceeds_u32("m"));

  auto m_only = runtime_vector(config::VectorElementType::Node, std::nullopt);
  m_only = *std::move(m_only).with_adaptive_failure_prob(1e-9f);
  EXPECT_EQ(error_of(ValidatedVectorIndexDefinition::try_from_runtime(m_only)).to_string(),
            "invalid V2 vector setting adaptive_failure_probability: must be finite and within "
            "[1e-6, 0.999999]");

  auto dimension =
      config::VectorIndexDefinition::create(config::VectorElementType::Node, "Doc", "embedding",
                                            k2To32, ast::VectorDistanceMetric::Cosine);
  EXPECT_EQ(error_of(ValidatedVectorIndexDefinition::try_from_runtime(*dimension)).to_string(),
            "V2 vector setting dimension exceeds u32");

  auto m_wide = runtime_vector(config::VectorElementType::Node, std::nullopt);
  m_wide = *std::move(m_wide).with_m0(k2To32);
  m_wide = *std::move(m_wide).with_ef_construction(k2To32 + 5);
  EXPECT_EQ(error_of(ValidatedVectorIndexDefinition::try_from_runtime(m_wide)),
            E::vector_setting_exceeds_u32("m0"));
  auto ef_wide = runtime_vector(config::VectorElementType::Node, std::nullopt);
  ef_wide = *std::move(ef_wide).with_ef_construction(k2To32);
  EXPECT_EQ(error_of(ValidatedVectorIndexDefinition::try_from_runtime(ef_wide)),
            E::vector_setting_exceeds_u32("ef_construction"));
}

TEST(ValidatedVectorIndexDefinition, U32MaximumIsAccepted) {
  constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;
  auto runtime = runtime_vector(config::VectorElementType::Node, std::nullopt);
  runtime = *std::move(runtime).with_m0(k2To32 - 1);
  runtime = *std::move(runtime).with_ef_construction(k2To32 - 1);
  ASSERT_TRUE(ValidatedVectorIndexDefinition::try_from_runtime(runtime).has_value());
}

TEST(ValidatedVectorIndexDefinition, EqualityComparesEveryField) {
  auto settings = default_settings();
  const auto a = *vector_with(settings);
  settings.adaptive_enabled = false;
  const auto b = *vector_with(settings);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, *vector_with(default_settings()));

  // Floats compare by value: -0.0 equals 0.0.
  auto zero = default_settings();
  zero.sampling_ratio = 0.0f;
  auto negative_zero = default_settings();
  negative_zero.sampling_ratio = -0.0f;
  EXPECT_EQ(*vector_with(zero), *vector_with(negative_zero));
}

TEST(ValidatedVectorIndexDefinition, StoredDefinitionsTheRuntimeRefuses) {
  struct Case {
    std::string name;
    VectorIndexSettings settings;
    std::string label;
    std::optional<std::string> tenant;
    std::string message;  // try_to_runtime
    std::string stop;     // to_runtime
  };
  const auto with = [](auto change) {
    VectorIndexSettings s = default_settings();
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"label of spaces", default_settings(), "   ", std::nullopt, "vector index label is required",
       "V2 vector components satisfy runtime validation"},
      {"m0 8", with([](auto& s) { s.m0 = 8; }), "Doc", std::nullopt,
       "layer-0 connections must be at least 16, got 8",
       "V2 layer-0 connections satisfy runtime validation"},
      {"ef 8", with([](auto& s) { s.ef_construction = 8; }), "Doc", std::nullopt,
       "construction beam width must be at least 16, got 8",
       "V2 construction beam satisfies runtime validation"},
      {"m 40", with([](auto& s) { s.m = 40; }), "Doc", std::nullopt,
       "layer-0 connections must be at least 40, got 32",
       "V2 connections satisfy runtime validation"},
      {"m0 8 and a label of spaces", with([](auto& s) { s.m0 = 8; }), "   ", std::nullopt,
       "vector index label is required", "V2 vector components satisfy runtime validation"},
      {"tenant with separator", with([](auto& s) { s.m0 = 64, s.m = 40; }), "Doc",
       "a\x1f"
       "b",
       "index tenant property cannot contain the internal secondary-index scope separator",
       "V2 tenant property satisfies runtime validation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto validated = vector_with(c.settings, c.label, c.tenant);
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(error_of(validated->try_to_runtime()), c.message);
    EXPECT_EQ(fault_text([&] { (void)validated->to_runtime(); }), c.stop);
  }
}

TEST(ValidatedSecondaryIndexDefinition, TryFromAndBack) {
  using R = config::SecondaryIndexDefinition;
  const std::vector<R> runtimes = {
      *R::node_equality("Person", "email"),
      *R::node_unique_equality("Person", "email"),
      *R::edge_equality("KNOWS", "since"),
      *R::node_range_with_direction("Person", "age", ast::RangeIndexDirection::Desc),
      *R::edge_range_with_direction("KNOWS", "weight", ast::RangeIndexDirection::Asc),
  };
  const std::vector<std::pair<IndexIdentityFamily, IndexElementKind>> identities = {
      {IndexIdentityFamily::SecondaryEquality, IndexElementKind::Node},
      {IndexIdentityFamily::SecondaryEquality, IndexElementKind::Node},
      {IndexIdentityFamily::SecondaryEquality, IndexElementKind::Edge},
      {IndexIdentityFamily::SecondaryRange, IndexElementKind::Node},
      {IndexIdentityFamily::SecondaryRange, IndexElementKind::Edge},
  };
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto validated = ValidatedDynamicIndexDefinition::try_from(runtimes[i]);
    ASSERT_TRUE(validated.has_value());
    const IndexIdentity identity = validated->identity();
    EXPECT_EQ(identity.family, identities[i].first);
    EXPECT_EQ(identity.element_kind, identities[i].second);
    EXPECT_EQ(identity.label.value(), runtimes[i].label());
    ASSERT_NE(validated->secondary(), nullptr);
    EXPECT_EQ(validated->secondary()->to_runtime(), runtimes[i]);
  }

  // A property too long for the model; the label is checked first.
  const std::string long_text(65536, 'p');
  EXPECT_EQ(
      error_of(ValidatedSecondaryIndexDefinition::try_from(*R::node_equality("L", long_text))),
      E::component_too_long("property", 65536, 65535));
  EXPECT_EQ(error_of(ValidatedSecondaryIndexDefinition::try_from(
                *R::node_equality(long_text, long_text))),
            E::component_too_long("label", 65536, 65535));

  // A stored definition with a blank label stops `to_runtime` only.
  const auto blank =
      ValidatedSecondaryIndexDefinition::node_equality(component(" "), component("b"), true);
  EXPECT_EQ(error_of(blank.try_to_runtime()), "secondary index label is required");
  EXPECT_EQ(fault_text([&] { (void)blank.to_runtime(); }),
            "V2 components satisfy runtime validation");
}

TEST(ValidatedTextIndexDefinition, TryFromRuntimeAndBack) {
  for (const auto type : {config::VectorElementType::Node, config::VectorElementType::Edge}) {
    for (const std::optional<std::string_view> tenant :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"org"}}) {
      SCOPED_TRACE(std::string(config::debug_name(type)) + (tenant ? " tenant" : ""));
      auto created = config::TextIndexDefinition::create(type, "Doc", "body", true,
                                                         config::TextAnalyzerKind::StandardStemEn);
      const auto runtime = *std::move(*created).with_tenant_property_option(tenant);
      const auto validated = ValidatedDynamicIndexDefinition::try_from(runtime);
      ASSERT_TRUE(validated.has_value());
      ASSERT_NE(validated->text(), nullptr);
      EXPECT_EQ(validated->identity().family, IndexIdentityFamily::Text);
      EXPECT_EQ(static_cast<int>(validated->identity().element_kind), static_cast<int>(type) + 1);
      EXPECT_EQ(validated->text()->to_runtime(), runtime);
    }
  }

  EXPECT_EQ(error_of(ValidatedTextIndexDefinition::try_new(
                IndexElementKind::Node, "Doc", "", std::nullopt, config::TextAnalyzerKind::Standard,
                false)),
            E::empty_component("property"));
  EXPECT_EQ(error_of(ValidatedTextIndexDefinition::try_new(
                IndexElementKind::Node, "Doc", "body", std::string(),
                config::TextAnalyzerKind::Standard, false)),
            E::empty_component("tenant property"));

  const auto spaces = *ValidatedTextIndexDefinition::try_new(
      IndexElementKind::Edge, "Doc", "\t", std::nullopt, config::TextAnalyzerKind::Standard, false);
  EXPECT_EQ(error_of(spaces.try_to_runtime()), "text index property is required");
  EXPECT_EQ(fault_text([&] { (void)spaces.to_runtime(); }),
            "V2 text components satisfy runtime validation");
}

}  // namespace
}  // namespace quarn::db::index_v2::model
