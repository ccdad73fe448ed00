// Index records and their lifecycle.
#include "db/index_v2/model/record.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "index_v2/test_util.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::model {
namespace {

using quarn::testing_support::error_of;
using testing::component;
using testing::default_vector_settings;
using E = IndexV2ModelError;
using S = IndexState;
using V = IndexStateEvent;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

IndexOperationId op(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  return IndexOperationId(base::Uuid(bytes));
}

ValidatedDynamicIndexDefinition secondary() {
  return ValidatedSecondaryIndexDefinition::node_equality(component("Person"), component("name"), false);
}

ValidatedVectorIndexDefinition vector_definition(ast::VectorDistanceMetric metric,
                                                 std::optional<std::string> tenant = std::nullopt) {
  auto settings = default_vector_settings();
  settings.metric = metric;
  auto d = ValidatedVectorIndexDefinition::try_new(IndexElementKind::Node, "Doc", "embedding", std::move(tenant),
                                                   settings);
  if (!d) std::abort();
  return *d;
}

ValidatedDynamicIndexDefinition text_definition() {
  auto d = ValidatedTextIndexDefinition::try_new(IndexElementKind::Node, "Doc", "body", std::nullopt,
                                                 config::TextAnalyzerKind::Standard, true);
  if (!d) std::abort();
  return *d;
}

PhysicalGeneration secondary_gen(std::uint64_t g) { return PhysicalGeneration::Secondary{IndexGenerationId(g)}; }

PhysicalGeneration vector_gen(const ValidatedVectorIndexDefinition& d, std::uint64_t g) {
  std::optional<VectorPhysicalIndexId> physical;
  if (!d.tenant_property()) physical = VectorPhysicalIndexId(9);
  return PhysicalGeneration::Vector{IndexGenerationId(g), physical, VectorPhysicalDescriptor::for_definition(d)};
}

IndexRecordV2 record(ValidatedDynamicIndexDefinition definition, std::uint64_t revision, IndexState state) {
  IndexIdentity identity = definition.identity();
  auto r = IndexRecordV2::try_new(IndexId(3), std::move(identity), std::move(definition), revision, std::move(state));
  if (!r) std::abort();
  return *r;
}

std::vector<IndexState> states_of_generation(std::uint64_t g) {
  return {S::Building{op(1), secondary_gen(g)}, S::Active{op(1), secondary_gen(g)},
          S::Aborting{op(1), secondary_gen(g)}, S::Dropping{op(2), secondary_gen(g)},
          S::Dropped{op(2), IndexGenerationId(g)}};
}

TEST(IndexRecordV2, TransitionTableOverEveryStateAndEvent) {
  const std::vector<IndexStateEvent> events = {V::Activate{},     V::BeginAbort{},   V::CompleteAbort{},
                                               V::BeginDrop{op(2)}, V::CompleteDrop{}, V::Recreate{op(3), secondary_gen(5)}};
  // Rows are states, columns events; nothing where the pair is refused.
  const std::vector<std::vector<std::optional<IndexState>>> table = {
      {S::Active{op(1), secondary_gen(4)}, S::Aborting{op(1), secondary_gen(4)}, {}, {}, {}, {}},
      {{}, {}, {}, S::Dropping{op(2), secondary_gen(4)}, {}, {}},
      {{}, {}, S::Dropped{op(1), IndexGenerationId(4)}, {}, {}, {}},
      {{}, {}, {}, {}, S::Dropped{op(2), IndexGenerationId(4)}, {}},
      {{}, {}, {}, {}, {}, S::Building{op(3), secondary_gen(5)}},
  };
  const auto states = states_of_generation(4);
  ASSERT_EQ(states.size(), 5u);
  for (std::size_t s = 0; s < states.size(); ++s) {
    for (std::size_t e = 0; e < events.size(); ++e) {
      SCOPED_TRACE(std::string(states[s].display_name()) + " using " + std::string(events[e].display_name()));
      const IndexRecordV2 before = record(secondary(), 10, states[s]);
      const IndexRecordV2 copy = before;
      const auto after = IndexRecordV2::transition(before, events[e]);
      EXPECT_EQ(before, copy);
      if (const auto& want = table[s][e]) {
        ASSERT_TRUE(after.has_value()) << after.error().to_string();
        EXPECT_EQ(after->state(), *want);
        EXPECT_EQ(after->revision(), 11u);
        EXPECT_EQ(after->index_id(), IndexId(3));
        EXPECT_EQ(after->definition(), before.definition());
      } else {
        EXPECT_EQ(error_of(after), E::illegal_transition(states[s].display_name(), events[e].display_name()));
      }
    }
  }
  EXPECT_EQ(error_of(IndexRecordV2::transition(record(secondary(), 1, states[1]), V::CompleteDrop{})).to_string(),
            "illegal index state transition from active using complete_drop");
}

TEST(IndexRecordV2, RecreateTakesTheNextGenerationOfTheSameFamily) {
  const IndexRecordV2 dropped = record(secondary(), 7, S::Dropped{op(2), IndexGenerationId(4)});
  const auto next = IndexRecordV2::transition(dropped, V::Recreate{op(3), secondary_gen(5)});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->state(), IndexState(S::Building{op(3), secondary_gen(5)}));

  EXPECT_EQ(error_of(IndexRecordV2::transition(dropped, V::Recreate{op(3), secondary_gen(6)})),
            E::illegal_transition("dropped", "recreate"));
  EXPECT_EQ(error_of(IndexRecordV2::transition(dropped, V::Recreate{op(3), secondary_gen(4)})),
            E::illegal_transition("dropped", "recreate"));
  EXPECT_EQ(error_of(IndexRecordV2::transition(
                dropped, V::Recreate{op(3), PhysicalGeneration::Text{IndexGenerationId(5)}})),
            E::physical_family_mismatch());
}

TEST(IndexRecordV2, LargestGenerationAndRevisionAreExhausted) {
  const IndexRecordV2 last_generation = record(secondary(), 7, S::Dropped{op(2), IndexGenerationId(kMax)});
  const auto recreated = IndexRecordV2::transition(last_generation, V::Recreate{op(3), secondary_gen(1)});
  EXPECT_EQ(error_of(recreated), E::exhausted("index generation ID"));
  EXPECT_EQ(error_of(recreated).to_string(), "index generation ID is exhausted");

  const IndexRecordV2 last_revision = record(secondary(), kMax, S::Building{op(1), secondary_gen(1)});
  EXPECT_EQ(error_of(IndexRecordV2::transition(last_revision, V::Activate{})), E::exhausted("index revision"));
  EXPECT_EQ(error_of(IndexRecordV2::transition(last_revision, V::CompleteDrop{})),
            E::illegal_transition("building", "complete_drop"));
  // One below the largest still moves, to the largest.
  const auto to_max = IndexRecordV2::transition(record(secondary(), kMax - 1, S::Building{op(1), secondary_gen(1)}),
                                                V::Activate{});
  ASSERT_TRUE(to_max.has_value());
  EXPECT_EQ(to_max->revision(), kMax);
}

TEST(IndexRecordV2, TryNewChecksInOrder) {
  const auto cosine = vector_definition(ast::VectorDistanceMetric::Cosine);
  const auto tenant = vector_definition(ast::VectorDistanceMetric::Euclidean, "tenant");
  auto bad_descriptor = VectorPhysicalDescriptor::for_definition(cosine);
  bad_descriptor.cosine_norm_policy = false;
  auto codec_only = VectorPhysicalDescriptor::for_definition(cosine);
  codec_only.codec = static_cast<VectorCodec>(7);
  auto wrong_dimension = VectorPhysicalDescriptor::for_definition(tenant);
  wrong_dimension.dimension += 1;
  auto wrong_semantic = VectorPhysicalDescriptor::for_definition(tenant);
  wrong_semantic.score_semantic = 1;
  const IndexIdentity other{IndexIdentityFamily::Text, IndexElementKind::Node, component("Doc"), component("body")};

  struct Case {
    const char* name;
    std::optional<IndexIdentity> identity;  // the definition's when absent
    ValidatedDynamicIndexDefinition definition;
    IndexState state;
    std::optional<E> error;
  };
  const auto vec = [](std::optional<VectorPhysicalIndexId> id, VectorPhysicalDescriptor d) {
    return PhysicalGeneration::Vector{IndexGenerationId(1), id, d};
  };
  const std::vector<Case> cases = {
      {"identity first", other, cosine, S::Active{op(1), secondary_gen(1)}, E::identity_mismatch()},
      {"family", {}, secondary(), S::Active{op(1), PhysicalGeneration::Text{IndexGenerationId(1)}},
       E::physical_family_mismatch()},
      {"text for vector", {}, cosine, S::Building{op(1), PhysicalGeneration::Text{IndexGenerationId(1)}},
       E::physical_family_mismatch()},
      {"layout before descriptor", {}, cosine, S::Active{op(1), vec(std::nullopt, bad_descriptor)},
       E::vector_layout_mismatch()},
      {"tenant index with a physical id", {}, tenant,
       S::Active{op(1), vec(VectorPhysicalIndexId(2), VectorPhysicalDescriptor::for_definition(tenant))},
       E::vector_layout_mismatch()},
      {"cosine without norm policy", {}, cosine, S::Active{op(1), vec(VectorPhysicalIndexId(2), bad_descriptor)},
       E::vector_descriptor_mismatch()},
      {"dimension", {}, tenant, S::Active{op(1), vec(std::nullopt, wrong_dimension)}, E::vector_descriptor_mismatch()},
      {"score semantic", {}, tenant, S::Active{op(1), vec(std::nullopt, wrong_semantic)},
       E::vector_descriptor_mismatch()},
      {"codec is not compared", {}, cosine, S::Active{op(1), vec(VectorPhysicalIndexId(2), codec_only)}, {}},
      {"tenant index", {}, tenant, S::Aborting{op(1), vector_gen(tenant, 1)}, {}},
      {"text", {}, text_definition(), S::Dropping{op(1), PhysicalGeneration::Text{IndexGenerationId(1)}}, {}},
      {"dropped pairs with any family", {}, text_definition(), S::Dropped{op(1), IndexGenerationId(1)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexIdentity identity = c.identity ? *c.identity : c.definition.identity();
    const auto r = IndexRecordV2::try_new(IndexId(3), identity, c.definition, 1, c.state);
    if (c.error) {
      EXPECT_EQ(error_of(r), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(r->identity(), identity);
      EXPECT_EQ(r->state(), c.state);
    }
  }
}

TEST(IndexRecordV2, LifecycleOfAVectorIndex) {
  const auto definition = vector_definition(ast::VectorDistanceMetric::Manhattan);
  const PhysicalGeneration physical = vector_gen(definition, 2);
  const auto descriptor = std::get<PhysicalGeneration::Vector>(physical.variant()).descriptor;
  EXPECT_EQ(descriptor.score_semantic, 3);
  EXPECT_FALSE(descriptor.cosine_norm_policy);
  auto building = IndexRecordV2::building(IndexId(3), definition, 1, physical, op(1));
  ASSERT_TRUE(building.has_value());
  EXPECT_EQ(building->identity(), definition.identity());
  EXPECT_EQ(building->state().operation_id(), op(1));
  auto aborting = IndexRecordV2::transition(*building, V::BeginAbort{});
  ASSERT_TRUE(aborting.has_value());
  auto dropped = IndexRecordV2::transition(*aborting, V::CompleteAbort{});
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->state(), IndexState(S::Dropped{op(1), IndexGenerationId(2)}));
  EXPECT_EQ(dropped->state().physical(), nullptr);
  EXPECT_EQ(dropped->revision(), 3u);
  // A recreated vector generation must still match the definition's layout.
  const auto no_physical_id =
      PhysicalGeneration::Vector{IndexGenerationId(3), std::nullopt, VectorPhysicalDescriptor::for_definition(definition)};
  EXPECT_EQ(error_of(IndexRecordV2::transition(*dropped, V::Recreate{op(4), no_physical_id})),
            E::vector_layout_mismatch());
  const auto again = IndexRecordV2::transition(*dropped, V::Recreate{op(4), vector_gen(definition, 3)});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->revision(), 4u);
}

}  // namespace
}  // namespace quarn::db::index_v2::model
