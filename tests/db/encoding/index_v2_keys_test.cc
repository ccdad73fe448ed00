// Keys of index rows: the scoped family 0x06 and the global 0xFE sentinel.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "encoding/test_util.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

using quarn::testing_support::error_of;

namespace quarn::db::encoding::v1 {
namespace {

using index_model::BlobGcRunId;
using index_model::IndexComponent;
using index_model::IndexElementKind;
using index_model::IndexGenerationId;
using index_model::IndexId;
using index_model::IndexIdentity;
using index_model::IndexIdentityFamily;
using index_model::IndexOperationId;
using index_model::TextUploadIntentId;
using testing::be64;
using testing::ByteVec;
using testing::bytes_of;
using testing::concat;
using testing::repeat;
using testing::text;
using E = EncodingError;
using K = IndexV2Key;
using G = GlobalIndexV2Key;

const TenantId kTenant{0x0102030405060708, 0x090A0B0C0D0E0F10};

base::Uuid uuid(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  return base::Uuid(bytes);
}
ByteVec uuid_bytes(std::uint8_t fill) { return repeat(fill, 16); }
BlobHash hash(std::uint8_t fill) {
  BlobHash h;
  h.fill(fill);
  return h;
}
ByteVec be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

IndexComponent component(std::string_view field, std::string_view text) {
  auto c = IndexComponent::try_new(field, text);
  if (!c) std::abort();
  return std::move(*c);
}

SecondaryEntryKey entry(SecondaryLane lane, CanonicalSecondaryValue value, std::optional<std::uint64_t> entity,
                        std::uint64_t id = 7, std::uint64_t generation = 1) {
  auto key = SecondaryEntryKey::try_new(IndexId(id), IndexGenerationId(generation), lane, std::move(value), entity);
  if (!key) std::abort();
  return std::move(*key);
}

const ByteVec kIdGen = concat({be64(7), be64(1)});

// ---- Scoped keys

TEST(IndexV2Key, MalformedLogicalKeysFailWithTheirExactError) {
  struct Case {
    const char* name;
    ByteVec bytes;
    E error;
  };
  const ByteVec op = {6, 2};
  const ByteVec identity = {6, 1, 1, 1};
  const std::vector<Case> cases = {
      {"family byte alone", {6}, E::buffer_too_short(2, 1)},
      {"empty", {}, E::buffer_too_short(2, 0)},
      {"another family", {7, 1}, E::invalid_key_prefix(7)},
      {"global value kind 11", {6, 0x0b}, E::invalid_key("V2 value kind 0x0b has no scoped key")},
      {"global value kind 14", {6, 0x0e}, E::invalid_key("V2 value kind 0x0e has no scoped key")},
      {"kind 16", {6, 0x10}, E::invalid_key("unknown V2 index record kind 0x10")},
      {"kind 0", {6, 0x00}, E::invalid_key("unknown V2 index record kind 0x00")},
      {"operation 15 bytes", concat({op, repeat(1, 15)}), E::buffer_too_short(16, 15)},
      {"operation nil", concat({op, repeat(0, 16)}),
       E::invalid_key("index operation ID must be a non-nil UUID")},
      {"operation 17 bytes", concat({op, repeat(1, 17)}), E::invalid_key("V2 key has 1 trailing bytes")},
      {"index id zero", concat({{6, 3}, be64(0), be64(1), {1}, be64(5)}), E::invalid_key("index ID must be non-zero")},
      {"generation zero", concat({{6, 4}, be64(7), be64(0), {1}, be64(5)}),
       E::invalid_key("index generation ID must be non-zero")},
      {"generation cut short", concat({{6, 3}, be64(7), {0, 1}}), E::buffer_too_short(8, 2)},
      {"entity kind 3", concat({{6, 3}, kIdGen, {3}, be64(5)}), E::invalid_key("unknown V2 element kind 0x03")},
      {"entity id cut short", concat({{6, 4}, kIdGen, {2}, {0, 0, 0}}), E::buffer_too_short(8, 3)},
      {"identity family 5", {6, 1, 5, 1}, E::invalid_key("unknown V2 identity family 0x05")},
      {"identity element 0", {6, 1, 4, 0}, E::invalid_key("unknown V2 element kind 0x00")},
      {"label length absent", concat({identity, {0, 0}}), E::buffer_too_short(4, 2)},
      {"label empty", concat({identity, be32(0), be32(1), text("p")}), E::invalid_key("index label must not be empty")},
      {"property empty", concat({identity, be32(1), text("l"), be32(0)}),
       E::invalid_key("index property must not be empty")},
      {"label of 4 GiB on a short slice", concat({identity, be32(0xFFFFFFFF), text("abc")}),
       E::buffer_too_short(0xFFFFFFFF, 3)},
      {"label 65536 bytes", concat({identity, be32(65536), repeat('a', 65536), be32(1), text("p")}),
       E::invalid_key("index label is 65536 bytes; maximum is 65535")},
      {"identity trailing", concat({identity, be32(1), text("l"), be32(1), text("p"), {0}}),
       E::invalid_key("V2 key has 1 trailing bytes")},
      {"lane absent", concat({{6, 5}, kIdGen}), E::buffer_too_short(1, 0)},
      {"lane 0", concat({{6, 5}, kIdGen, {0}}), E::invalid_key("unknown V2 secondary lane 0x00")},
      {"lane 8", concat({{6, 5}, kIdGen, {8}, repeat(1, 16)}), E::invalid_key("unknown V2 secondary lane 0x08")},
      {"range lane under 8 bytes", concat({{6, 5}, kIdGen, {3}, repeat(1, 7)}), E::buffer_too_short(8, 7)},
      {"descending value without terminator", concat({{6, 5}, kIdGen, {4}, {0x9E}, be64(9)}),
       E::invalid_index_key("descending range value missing terminator")},
      {"descending value with a bad escape", concat({{6, 5}, kIdGen, {7}, {0xFF, 0x01, 0xFF, 0xFE}, be64(9)}),
       E::invalid_index_key("invalid descending range value escape")},
      {"equality value cut short", concat({{6, 5}, kIdGen, {1}, repeat(1, 5)}), E::buffer_too_short(8, 5)},
      {"equality entity cut short", concat({{6, 5}, kIdGen, {5}, repeat(1, 8), repeat(1, 4)}),
       E::buffer_too_short(8, 4)},
      {"unique lane with an entity", concat({{6, 5}, kIdGen, {2}, repeat(1, 8), be64(3)}),
       E::invalid_key("V2 key has 8 trailing bytes")},
      {"candidate owner 3", concat({{6, 10}, kIdGen, {3}, repeat(9, 32)}),
       E::invalid_key("unknown GC candidate owner 0x03")},
      {"candidate owner 3, short hash", concat({{6, 10}, kIdGen, {3}, repeat(9, 20)}), E::buffer_too_short(32, 20)},
      {"candidate owner absent", concat({{6, 10}, kIdGen}), E::buffer_too_short(1, 0)},
      {"candidate owner 2 without intent", concat({{6, 10}, kIdGen, {2}, repeat(9, 32)}), E::buffer_too_short(16, 0)},
      {"candidate owner 2, nil intent", concat({{6, 10}, kIdGen, {2}, repeat(9, 32), repeat(0, 16)}),
       E::invalid_key("text upload intent ID must be a non-nil UUID")},
      {"candidate owner 1 with intent", concat({{6, 10}, kIdGen, {1}, repeat(9, 32), repeat(1, 16)}),
       E::invalid_key("V2 key has 16 trailing bytes")},
      {"upload intent nil", concat({{6, 8}, kIdGen, repeat(0, 16)}),
       E::invalid_key("text upload intent ID must be a non-nil UUID")},
      {"commit proof nil", concat({{6, 13}, kIdGen, repeat(0, 16)}),
       E::invalid_key("text upload intent ID must be a non-nil UUID")},
      {"manifest page number cut short", concat({{6, 7}, kIdGen, repeat(4, 32), {0, 0}}), E::buffer_too_short(4, 2)},
      {"vector mapping trailing", concat({{6, 15}, kIdGen, repeat(4, 33)}), E::invalid_key("V2 key has 1 trailing bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(K::parse_from_slice(c.bytes)), c.error);
  }
}

TEST(IndexV2Key, NonUtf8ComponentIsTheInvalidUtf8Error) {
  const ByteVec bytes = concat({{6, 1, 1, 1}, be32(2), {0xC3, 0x28}, be32(1), text("p")});
  EXPECT_EQ(error_of(K::parse_from_slice(bytes)).kind(), E::Kind::InvalidUtf8);
  const ByteVec ascending = concat({{6, 5}, kIdGen, {3}, {0xFF}, be64(1)});
  EXPECT_EQ(error_of(K::parse_from_slice(ascending)).kind(), E::Kind::InvalidUtf8);
}

TEST(IndexV2Key, WorkedBytesOfEachLayout) {
  const IndexIdentity identity{IndexIdentityFamily::SecondaryRange, IndexElementKind::Edge, component("label", "Movie"),
                               component("property", "released")};
  const auto intent = TextUploadIntentId(uuid(0x11));
  const PartitionFingerprint fingerprint = hash(0x22);
  struct Case {
    const char* name;
    IndexV2Key key;
    ByteVec bytes;
  };
  const std::vector<Case> cases = {
      {"identity of labels 5 and 8", K::IndexRecord{identity},
       concat({{6, 1, 2, 2}, be32(5), text("Movie"), be32(8), text("released")})},
      {"operation", K::Operation{IndexOperationId(uuid(0x33))}, concat({{6, 2}, uuid_bytes(0x33)})},
      {"build delta", K::BuildDelta{IndexId(7), IndexGenerationId(1), {IndexElementKind::Node, 5}},
       concat({{6, 3}, kIdGen, {1}, be64(5)})},
      {"applied state", K::AppliedState{IndexId(7), IndexGenerationId(1), {IndexElementKind::Edge, 5}},
       concat({{6, 4}, kIdGen, {2}, be64(5)})},
      {"unique lane", K::SecondaryEntry{entry(SecondaryLane::NodeUniqueEquality,
                                              CanonicalSecondaryValue::equality({1, 2, 3, 4, 5, 6, 7, 8}), {})},
       concat({{6, 5}, kIdGen, {2}, {1, 2, 3, 4, 5, 6, 7, 8}})},
      {"node equality lane", K::SecondaryEntry{entry(SecondaryLane::NodeEquality,
                                                     CanonicalSecondaryValue::equality({1, 2, 3, 4, 5, 6, 7, 8}), 9)},
       concat({{6, 5}, kIdGen, {1}, {1, 2, 3, 4, 5, 6, 7, 8}, be64(9)})},
      {"descending lane",
       K::SecondaryEntry{entry(SecondaryLane::NodeRangeDescending,
                               CanonicalSecondaryValue::range(RangeIndexDirection::Desc, base::as_bytes("abc")), 9)},
       concat({{6, 5}, kIdGen, {4}, {0x9E, 0x9D, 0x9C, 0xFF, 0xFE}, be64(9)})},
      {"ascending empty value",
       K::SecondaryEntry{entry(SecondaryLane::EdgeRangeAscending,
                               CanonicalSecondaryValue::range(RangeIndexDirection::Asc, {}), 9)},
       concat({{6, 5}, kIdGen, {6}, be64(9)})},
      {"manifest root", K::TextManifestRoot{IndexId(7), IndexGenerationId(1), fingerprint},
       concat({{6, 6}, kIdGen, repeat(0x22, 32)})},
      {"manifest page", K::TextManifestPage{IndexId(7), IndexGenerationId(1), fingerprint, 3},
       concat({{6, 7}, kIdGen, repeat(0x22, 32), be32(3)})},
      {"upload intent", K::TextUploadIntent{IndexId(7), IndexGenerationId(1), intent},
       concat({{6, 8}, kIdGen, uuid_bytes(0x11)})},
      {"build artifact", K::TextBuildArtifact{{IndexId(7), IndexGenerationId(1), fingerprint, 4}},
       concat({{6, 9}, kIdGen, repeat(0x22, 32), be32(4)})},
      {"generation candidate",
       K::BlobGcCandidate{IndexId(7), IndexGenerationId(1), BlobGcCandidateOwner::generation(), hash(0x44)},
       concat({{6, 10}, kIdGen, {1}, repeat(0x44, 32)})},
      {"intent candidate",
       K::BlobGcCandidate{IndexId(7), IndexGenerationId(1), BlobGcCandidateOwner::upload_intent(intent), hash(0x44)},
       concat({{6, 10}, kIdGen, {2}, repeat(0x44, 32), uuid_bytes(0x11)})},
      {"entity state", K::TextEntityState{IndexId(7), IndexGenerationId(1), fingerprint, {IndexElementKind::Node, 2}},
       concat({{6, 12}, kIdGen, repeat(0x22, 32), {1}, be64(2)})},
      {"commit proof", K::ActiveMutationCommitProof{IndexId(7), IndexGenerationId(1), intent},
       concat({{6, 13}, kIdGen, uuid_bytes(0x11)})},
      {"vector mapping", K::VectorPartitionMapping{IndexId(7), IndexGenerationId(1), fingerprint},
       concat({{6, 15}, kIdGen, repeat(0x22, 32)})},
  };
  const std::vector<std::size_t> lengths = {25, 18, 27, 27, 27, 35, 32, 27, 50, 54, 34, 54, 51, 67, 59, 34, 50};
  ASSERT_EQ(cases.size(), lengths.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes_of(c.key.to_bytes()), c.bytes);
    EXPECT_EQ(c.key.encoded_len(), lengths[i]);
    const auto parsed = K::parse_from_slice(c.bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().debug();
    EXPECT_EQ(*parsed, c.key);
  }
}

TEST(IndexV2Key, LabelOfTheLargestLengthParses) {
  const std::string label(65535, 'x');
  const ByteVec bytes = concat({{6, 1, 4, 1}, be32(65535), text(label), be32(1), text("p")});
  const auto key = K::parse_from_slice(bytes);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::get<K::IndexRecord>(key->get()).identity.label.view(), label);
}

TEST(IndexV2Key, BytesAfterALaneValueAreTrailingOnlyInTheUniqueLane) {
  const ByteVec value = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(error_of(K::parse_from_slice(concat({{6, 5}, kIdGen, {2}, value, {0}}))),
            E::invalid_key("V2 key has 1 trailing bytes"));
  // In a range lane the last 8 bytes are the entity; an extra byte before
  // them belongs to the value.
  const auto key = K::parse_from_slice(concat({{6, 5}, kIdGen, {3}, text("ab"), {'c'}, be64(9)}));
  ASSERT_TRUE(key.has_value());
  const auto& parsed = std::get<K::SecondaryEntry>(key->get()).key;
  EXPECT_EQ(parsed.value().decode_range(RangeIndexDirection::Asc).value(), "abc");
  EXPECT_EQ(parsed.entity_id(), std::optional<std::uint64_t>(9));
}

TEST(SecondaryEntryKey, ShapeAndBounds) {
  const auto eq = CanonicalSecondaryValue::equality({1, 2, 3, 4, 5, 6, 7, 8});
  const auto asc = CanonicalSecondaryValue::range(RangeIndexDirection::Asc, base::as_bytes("x"));
  const E shape = E::invalid_key("secondary lane/value/entity shape mismatch");
  struct Case {
    SecondaryLane lane;
    CanonicalSecondaryValue value;
    std::optional<std::uint64_t> entity;
  };
  const std::vector<Case> refused = {
      {SecondaryLane::NodeRangeAscending, eq, 1},
      {SecondaryLane::NodeUniqueEquality, eq, 1},
      {SecondaryLane::NodeEquality, eq, {}},
      {SecondaryLane::EdgeEquality, asc, 1},
      {SecondaryLane::EdgeRangeDescending, asc, {}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(static_cast<int>(c.lane));
    EXPECT_EQ(error_of(SecondaryEntryKey::try_new(IndexId(1), IndexGenerationId(1), c.lane, c.value, c.entity)),
              shape);
  }
  // An ascending value in a descending lane does not decode.
  EXPECT_EQ(error_of(SecondaryEntryKey::try_new(IndexId(1), IndexGenerationId(1), SecondaryLane::NodeRangeDescending,
                                                asc, 1)),
            E::invalid_index_key("descending range value missing terminator"));

  // 19 head bytes + value + 8 entity bytes; exactly 1 MiB is accepted.
  const std::size_t largest = (1 << 20) - 27;
  const std::string value(largest, 'v');
  const auto at_bound = SecondaryEntryKey::try_new(
      IndexId(1), IndexGenerationId(1), SecondaryLane::NodeRangeAscending,
      CanonicalSecondaryValue::range(RangeIndexDirection::Asc, base::as_bytes(value)), 1);
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ(K(K::SecondaryEntry{*at_bound}).to_bytes().size(), std::size_t{1} << 20);
  const std::string longer(largest + 1, 'v');
  EXPECT_EQ(error_of(SecondaryEntryKey::try_new(
                IndexId(1), IndexGenerationId(1), SecondaryLane::NodeRangeAscending,
                CanonicalSecondaryValue::range(RangeIndexDirection::Asc, base::as_bytes(longer)), 1)),
            E::invalid_key("secondary V2 key exceeds 1 MiB"));
  EXPECT_EQ(error_of(eq.decode_range(RangeIndexDirection::Asc)),
            E::invalid_key("equality secondary value cannot decode as a range"));
}

TEST(SecondaryEntryKey, LaneFollowsTheDefinition) {
  using D = index_model::ValidatedSecondaryIndexDefinition;
  const auto l = [] { return component("label", "L"); };
  const auto p = [] { return component("property", "p"); };
  EXPECT_EQ(secondary_lane_of(D::node_equality(l(), p(), false)), SecondaryLane::NodeEquality);
  EXPECT_EQ(secondary_lane_of(D::node_equality(l(), p(), true)), SecondaryLane::NodeUniqueEquality);
  EXPECT_EQ(secondary_lane_of(D::node_range(l(), p(), ast::RangeIndexDirection::Asc)),
            SecondaryLane::NodeRangeAscending);
  EXPECT_EQ(secondary_lane_of(D::node_range(l(), p(), ast::RangeIndexDirection::Desc)),
            SecondaryLane::NodeRangeDescending);
  EXPECT_EQ(secondary_lane_of(D::edge_equality(l(), p())), SecondaryLane::EdgeEquality);
  EXPECT_EQ(secondary_lane_of(D::edge_range(l(), p(), ast::RangeIndexDirection::Asc)),
            SecondaryLane::EdgeRangeAscending);
  EXPECT_EQ(secondary_lane_of(D::edge_range(l(), p(), ast::RangeIndexDirection::Desc)),
            SecondaryLane::EdgeRangeDescending);
}

TEST(IndexV2Key, PrefixBytes) {
  EXPECT_EQ(bytes_of(K::logical_prefix(IndexV2RecordKind::IndexRecord)), (ByteVec{6, 1}));
  EXPECT_EQ(bytes_of(K::secondary_lane_prefix(IndexId(7), IndexGenerationId(1), SecondaryLane::NodeRangeDescending)),
            concat({{6, 5}, be64(7), be64(1), {4}}));
  EXPECT_EQ(bytes_of(K::generation_prefix(IndexV2RecordKind::AppliedState, IndexId(7), IndexGenerationId(1))),
            concat({{6, 4}, be64(7), be64(1)}));
  EXPECT_EQ(bytes_of(K::generation_cleanup_candidate_prefix(IndexId(7), IndexGenerationId(1))),
            concat({{6, 10}, be64(7), be64(1), {1}}));
  EXPECT_EQ(display_name(IndexV2RecordKind::ActiveMutationCommitProof), "ActiveMutationCommitProof");
  EXPECT_EQ(display_name(IndexV2RecordKind::BlobGcState), "BlobGcState");
}

// ---- Random keys of every variant

class KeyGen {
 public:
  explicit KeyGen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t u64() { return rng_(); }
  std::uint64_t small(std::uint64_t n) { return rng_() % n; }
  std::uint64_t non_zero() { return 1 + small(3); }
  base::Uuid id() {
    base::Uuid::ByteArray b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    b[0] |= 1;
    return base::Uuid(b);
  }
  BlobHash bytes32() {
    BlobHash h;
    for (auto& x : h) x = static_cast<std::uint8_t>(rng_());
    return h;
  }
  IndexEntity entity() { return {small(2) ? IndexElementKind::Node : IndexElementKind::Edge, u64()}; }
  std::string text_value() {
    static const std::vector<std::string> pieces = {"a", "b", std::string(1, '\0'), "\xC3\xA9", "\xE2\x82\xAC", "z"};
    std::string out;
    for (std::uint64_t i = small(5); i > 0; --i) out += pieces[small(pieces.size())];
    return out;
  }

  IndexV2Key scoped(std::size_t variant) {
    const IndexId id(non_zero());
    const IndexGenerationId gen(non_zero());
    const auto new_id = [this] { return this->id(); };
    switch (variant) {
      case 0:
        return K::IndexRecord{{static_cast<IndexIdentityFamily>(1 + small(4)), IndexElementKind::Node,
                               component("label", "L" + text_value()), component("property", "p" + text_value())}};
      case 1: return K::Operation{IndexOperationId(new_id())};
      case 2: return K::BuildDelta{id, gen, entity()};
      case 3: return K::AppliedState{id, gen, entity()};
      case 4: {
        const auto lane = static_cast<SecondaryLane>(1 + small(7));
        std::optional<std::uint64_t> entity;
        if (lane_has_entity(lane)) entity = u64();
        if (!is_range_lane(lane)) {
          CanonicalSecondaryValue::EqualityBytes eq;
          for (auto& x : eq) x = static_cast<std::uint8_t>(rng_());
          return K::SecondaryEntry{entry(lane, CanonicalSecondaryValue::equality(eq), entity, id.value(), gen.value())};
        }
        const std::string value = text_value();
        return K::SecondaryEntry{entry(
            lane, CanonicalSecondaryValue::range(range_lane_direction(lane), base::as_bytes(value)), entity,
            id.value(), gen.value())};
      }
      case 5: return K::TextManifestRoot{id, gen, bytes32()};
      case 6: return K::TextManifestPage{id, gen, bytes32(), static_cast<std::uint32_t>(u64())};
      case 7: return K::TextUploadIntent{id, gen, TextUploadIntentId(this->id())};
      case 8: return K::TextBuildArtifact{{id, gen, bytes32(), static_cast<std::uint32_t>(u64())}};
      case 9:
        return K::BlobGcCandidate{id, gen,
                                  small(2) ? BlobGcCandidateOwner::generation()
                                           : BlobGcCandidateOwner::upload_intent(TextUploadIntentId(this->id())),
                                  bytes32()};
      case 10: return K::TextEntityState{id, gen, bytes32(), entity()};
      case 11: return K::ActiveMutationCommitProof{id, gen, TextUploadIntentId(this->id())};
      default: return K::VectorPartitionMapping{id, gen, bytes32()};
    }
  }

  DataScope scope() { return small(2) ? DataScope::legacy_unscoped() : DataScope::tenant(kTenant); }

  GlobalIndexV2Key global(std::size_t variant) {
    switch (variant) {
      case 0: return G::StorageMarker{};
      case 1: return G::LogicalIndexWatermark{};
      case 2: return G::VectorPhysicalWatermark{};
      case 3: return G::OperationPointer{IndexOperationId(id())};
      case 4: return G::UploadPointer{TextUploadIntentId(id())};
      case 5: return G::BlobGcRunRoot{BlobGcRunId(id())};
      case 6:
        return G::BlobGcReachabilityMark{BlobGcRunId(id()), small(2) ? BlobGcPass::First : BlobGcPass::Second,
                                         non_zero(), bytes32()};
      case 7: {
        const auto owner = static_cast<BlobReferenceOwnerKind>(1 + small(3));
        const std::size_t variant_of_owner = owner == BlobReferenceOwnerKind::UploadIntent   ? 7
                                             : owner == BlobReferenceOwnerKind::ManifestPage ? 6
                                                                                             : 8;
        const auto owner_key = scoped(variant_of_owner).to_bytes();
        auto key = BlobReferenceGlobalKey::try_new(bytes32(), owner, scope(), owner_key, static_cast<std::uint32_t>(u64()));
        if (!key) std::abort();
        return G::BlobReachabilityReference{std::move(*key)};
      }
      default: return G::BlobGcCandidateMember{BlobGcRunId(id()), bytes32()};
    }
  }

 private:
  std::mt19937_64 rng_;
};

TEST(IndexV2Key, RandomKeysOfEveryVariantRoundTripInBothScopes) {
  KeyGen gen(36);
  for (int round = 0; round < 200; ++round) {
    for (std::size_t variant = 0; variant < std::variant_size_v<K::Variant>; ++variant) {
      const IndexV2Key key = gen.scoped(variant);
      SCOPED_TRACE(display_name(key.kind()));
      const base::Bytes bytes = key.to_bytes();
      ASSERT_EQ(key.encoded_len(), bytes.size());
      const auto parsed = K::parse_from_slice(bytes);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().debug();
      EXPECT_EQ(*parsed, key);
      for (const DataScope& scope : {DataScope::legacy_unscoped(), DataScope::tenant(kTenant)}) {
        const Key physical = Key::data(scope, key);
        const base::Bytes scoped = physical.to_bytes();
        EXPECT_EQ(scoped.size(), scope.prefix_length() + bytes.size());
        const auto back = Key::parse_from_slice(scope, scoped);
        ASSERT_TRUE(back.has_value()) << back.error().debug();
        EXPECT_EQ(*back, physical);
      }
    }
  }
}

TEST(GlobalIndexV2Key, RandomKeysOfEveryVariantRoundTrip) {
  KeyGen gen(29);
  for (int round = 0; round < 200; ++round) {
    for (std::size_t variant = 0; variant < std::variant_size_v<G::Variant>; ++variant) {
      const GlobalIndexV2Key key = gen.global(variant);
      const base::Bytes bytes = key.to_bytes();
      ASSERT_EQ(key.encoded_len(), bytes.size());
      const auto parsed = G::parse_from_slice(bytes);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().debug();
      EXPECT_EQ(*parsed, key);
      // Written without a tenant prefix or a family byte.
      EXPECT_EQ(bytes_of(Key(key).to_bytes()), bytes_of(bytes));
    }
  }
}

// ---- Order

TEST(IndexV2Key, GenerationPrefixCoversExactlyTheRowsOfOneKindAndGeneration) {
  KeyGen gen(7);
  std::vector<IndexV2Key> keys;
  for (int i = 0; i < 600; ++i) keys.push_back(gen.scoped(2 + gen.small(11)));
  std::vector<base::Bytes> sorted;
  for (const auto& k : keys) sorted.push_back(k.to_bytes());
  std::sort(sorted.begin(), sorted.end());
  for (std::uint8_t kind : {3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15}) {
    for (std::uint64_t id = 1; id <= 3; ++id) {
      for (std::uint64_t generation = 1; generation <= 3; ++generation) {
        const base::Bytes prefix = K::generation_prefix(static_cast<IndexV2RecordKind>(kind), IndexId(id),
                                                        IndexGenerationId(generation));
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
          const auto parsed = K::parse_from_slice(sorted[i]);
          ASSERT_TRUE(parsed.has_value());
          const bool member = std::visit(
              [&](const auto& v) {
                if constexpr (requires { v.index_id; }) {
                  return v.index_id.value() == id && v.generation.value() == generation;
                } else if constexpr (requires { v.key.index_id(); }) {
                  return v.key.index_id().value() == id && v.key.generation().value() == generation;
                } else if constexpr (requires { v.key.index_id; }) {
                  return v.key.index_id.value() == id && v.key.generation.value() == generation;
                } else {
                  return false;
                }
              },
              parsed->get()) && static_cast<std::uint8_t>(parsed->kind()) == kind;
          const bool prefixed = std::equal(prefix.view().begin(), prefix.view().end(), sorted[i].view().begin(),
                                           sorted[i].view().begin() + std::min(prefix.size(), sorted[i].size()));
          EXPECT_EQ(member, prefixed && sorted[i].size() >= prefix.size());
          if (member) hits.push_back(i);
        }
        if (!hits.empty()) {
          EXPECT_EQ(hits.back() - hits.front() + 1, hits.size()) << "rows are not contiguous";
        }
      }
    }
  }
}

TEST(IndexV2Key, RangeLanesScanInValueOrder) {
  // Texts with NUL and multi-byte characters. Ascending values are the bytes
  // as they are, so none of these ascending texts is a prefix of another;
  // the descending form is terminated and takes every text.
  const std::vector<std::string> ascending = {std::string("a\0b", 3), "ab", "b", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC",
                                              "zz", std::string("\0x", 2)};
  std::vector<std::string> descending = ascending;
  for (const char* extra : {"a", "", "\xC3\xA9"}) descending.push_back(extra);
  descending.push_back(std::string("a\0", 2));

  const auto scan = [](SecondaryLane lane, const std::vector<std::string>& values) {
    std::vector<std::pair<base::Bytes, std::string>> rows;
    std::uint64_t entity = 0xFFFFFFFFFFFFFFFF;
    for (const auto& v : values) {
      const auto key = entry(lane, CanonicalSecondaryValue::range(range_lane_direction(lane), base::as_bytes(v)),
                             entity--);
      rows.emplace_back(K(K::SecondaryEntry{key}).to_bytes(), v);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& r : rows) {
      const auto parsed = K::parse_from_slice(r.first);
      out.push_back(std::get<K::SecondaryEntry>(parsed->get()).key.value().decode_range(range_lane_direction(lane)).value());
    }
    return out;
  };
  for (const SecondaryLane lane : {SecondaryLane::NodeRangeAscending, SecondaryLane::EdgeRangeAscending}) {
    auto want = ascending;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(scan(lane, ascending), want);
  }
  for (const SecondaryLane lane : {SecondaryLane::NodeRangeDescending, SecondaryLane::EdgeRangeDescending}) {
    auto want = descending;
    std::sort(want.begin(), want.end(), std::greater<>());
    EXPECT_EQ(scan(lane, descending), want);
  }
}

// ---- Global keys

const ByteVec kSentinel = repeat(0xFE, 17);

ByteVec upload_owner_key() { return concat({{6, 8}, kIdGen, uuid_bytes(0x11)}); }
ByteVec page_owner_key() { return concat({{6, 7}, kIdGen, repeat(0x22, 32), be32(3)}); }

TEST(GlobalIndexV2Key, MalformedKeysFailWithTheirExactError) {
  struct Case {
    const char* name;
    ByteVec bytes;
    E error;
  };
  ByteVec bad_sentinel = concat({kSentinel, {1}});
  bad_sentinel[5] = 0xFD;
  const ByteVec run = uuid_bytes(0x55);
  const ByteVec ref = concat({kSentinel, {8}, repeat(0x66, 32)});
  const std::vector<Case> cases = {
      {"sentinel alone", kSentinel, E::buffer_too_short(18, 17)},
      {"marker and a byte", concat({kSentinel, {1, 0}}), E::invalid_key("V2 key has 1 trailing bytes")},
      {"sentinel with 0xfd", bad_sentinel, E::invalid_key("global V2 sentinel mismatch")},
      {"kind 10", concat({kSentinel, {0x0a}}), E::invalid_key("unknown global V2 key kind 0x0a")},
      {"kind 0", concat({kSentinel, {0}}), E::invalid_key("unknown global V2 key kind 0x00")},
      {"operation pointer short", concat({kSentinel, {4}, repeat(1, 3)}), E::buffer_too_short(16, 3)},
      {"operation pointer nil", concat({kSentinel, {4}, repeat(0, 16)}),
       E::invalid_key("index operation ID must be a non-nil UUID")},
      {"upload pointer nil", concat({kSentinel, {5}, repeat(0, 16)}),
       E::invalid_key("text upload intent ID must be a non-nil UUID")},
      {"run root nil", concat({kSentinel, {6}, repeat(0, 16)}), E::invalid_key("blob GC run ID must be a non-nil UUID")},
      {"mark without pass", concat({kSentinel, {7}, run}), E::buffer_too_short(1, 0)},
      {"mark pass 3", concat({kSentinel, {7}, run, {3}, be64(1), repeat(9, 32)}),
       E::invalid_key("unknown blob GC pass 0x03")},
      {"mark attempt 0", concat({kSentinel, {7}, run, {1}, be64(0), repeat(9, 32)}),
       E::invalid_key("blob GC scan attempt must be non-zero")},
      {"mark attempt short", concat({kSentinel, {7}, run, {1}, {0, 1}}), E::buffer_too_short(8, 2)},
      {"mark hash short", concat({kSentinel, {7}, run, {2}, be64(1), repeat(9, 31)}), E::buffer_too_short(32, 31)},
      {"member hash short", concat({kSentinel, {9}, run, repeat(9, 4)}), E::buffer_too_short(32, 4)},
      {"reference hash short", concat({kSentinel, {8}, repeat(0x66, 10)}), E::buffer_too_short(32, 10)},
      {"reference owner 4", concat({ref, {4, 0}}), E::invalid_key("unknown blob reference owner 0x04")},
      {"reference scope 2", concat({ref, {1, 2}}), E::invalid_key("unknown V2 scope kind 0x02")},
      {"reference tenant short", concat({ref, {1, 1}, repeat(3, 10)}), E::buffer_too_short(16, 10)},
      {"reference key of 4 GiB", concat({ref, {1, 0}, be32(0xFFFFFFFF), repeat(3, 10)}),
       E::buffer_too_short(0xFFFFFFFF, 10)},
      {"reference slot short", concat({ref, {1, 0}, be32(34), upload_owner_key(), {0}}), E::buffer_too_short(4, 1)},
      {"reference owner disagrees", concat({ref, {2, 0}, be32(34), upload_owner_key(), be32(0)}),
       E::invalid_key("blob-reference owner kind disagrees with its complete logical V2 key")},
      {"reference owner key trailing", concat({ref, {3, 0}, be32(35), upload_owner_key(), {0}, be32(0)}),
       E::invalid_key("V2 key has 1 trailing bytes")},
      {"reference owner key of another family", concat({ref, {1, 0}, be32(2), {2, 1}, be32(0)}),
       E::invalid_key_prefix(2)},
      {"reference trailing", concat({ref, {1, 0}, be32(34), upload_owner_key(), be32(0), {0}}),
       E::invalid_key("V2 key has 1 trailing bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(G::parse_from_slice(c.bytes)), c.error);
  }
}

TEST(GlobalIndexV2Key, WorkedBytesAndLengths) {
  const auto marker = G::parse_from_slice(concat({kSentinel, {1}}));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(*marker, GlobalIndexV2Key(G::StorageMarker{}));

  const G mark = G::BlobGcReachabilityMark{BlobGcRunId(uuid(0x55)), BlobGcPass::Second, 5, hash(9)};
  const ByteVec mark_bytes = concat({kSentinel, {7}, uuid_bytes(0x55), {2}, be64(5), repeat(9, 32)});
  EXPECT_EQ(bytes_of(mark.to_bytes()), mark_bytes);
  EXPECT_EQ(mark_bytes.size(), 75u);

  const auto unscoped = BlobReferenceGlobalKey::try_new(hash(0x66), BlobReferenceOwnerKind::UploadIntent,
                                                        DataScope::legacy_unscoped(), upload_owner_key(), 4);
  ASSERT_TRUE(unscoped.has_value());
  const ByteVec unscoped_bytes = concat({kSentinel, {8}, repeat(0x66, 32), {1, 0}, be32(34), upload_owner_key(), be32(4)});
  EXPECT_EQ(bytes_of(G(G::BlobReachabilityReference{*unscoped}).to_bytes()), unscoped_bytes);
  EXPECT_EQ(unscoped_bytes.size(), 94u);

  const auto tenant = BlobReferenceGlobalKey::try_new(hash(0x66), BlobReferenceOwnerKind::ManifestPage,
                                                      DataScope::tenant(kTenant), page_owner_key(), 4);
  ASSERT_TRUE(tenant.has_value());
  const ByteVec tenant_bytes = concat({kSentinel, {8}, repeat(0x66, 32), {2, 1},
                                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, be32(54),
                                       page_owner_key(), be32(4)});
  const G reference = G::BlobReachabilityReference{*tenant};
  EXPECT_EQ(bytes_of(reference.to_bytes()), tenant_bytes);
  EXPECT_EQ(tenant_bytes.size(), 130u);
  EXPECT_EQ(*G::parse_from_slice(tenant_bytes), reference);

  EXPECT_EQ(bytes_of(G::logical_prefix(G::Kind::OperationPointer)), concat({kSentinel, {4}}));
  EXPECT_EQ(bytes_of(G::blob_gc_candidate_member_prefix(BlobGcRunId(uuid(0x55)))),
            concat({kSentinel, {9}, uuid_bytes(0x55)}));
  EXPECT_EQ(bytes_of(G::blob_gc_reachability_mark_run_prefix(BlobGcRunId(uuid(0x55)))),
            concat({kSentinel, {7}, uuid_bytes(0x55)}));
  EXPECT_EQ(bytes_of(G::blob_reachability_reference_prefix(hash(0x66))), concat({kSentinel, {8}, repeat(0x66, 32)}));
  EXPECT_EQ(error_of(blob_gc_pass_try_from_u8(0)), E::invalid_key("unknown blob GC pass 0x00"));
  EXPECT_EQ(error_of(blob_reference_owner_kind_try_from_u8(0)), E::invalid_key("unknown blob reference owner 0x00"));
}

TEST(IndexV2Key, BytesAgreeWithPythonStructOracle) {
  // Python's struct module writes the same layouts from the field values.
  const std::string oracle = quarn::testing::run_python_code(R"(
import struct
be64 = lambda v: struct.pack('>Q', v)
be32 = lambda v: struct.pack('>I', v)
idgen = be64(7) + be64(1)
identity = bytes([6, 1, 2, 2]) + be32(5) + b'Movie' + be32(8) + b'released'
raw = 'a\x00\u00e9'.encode()
desc = b''.join(b'\xff\x00' if c == 0 else bytes([0xff - c]) for c in raw) + b'\xff\xfe'
entry = bytes([6, 5]) + idgen + bytes([4]) + desc + be64(9)
owner = bytes([6, 7]) + idgen + b'\x22' * 32 + be32(3)
ref = b'\xfe' * 17 + bytes([8]) + b'\x66' * 32 + bytes([2, 1]) + struct.pack('>QQ', 0x0102030405060708, 0x090A0B0C0D0E0F10) + be32(len(owner)) + owner + be32(4)
print(identity.hex()); print(entry.hex()); print(ref.hex())
)");
  const auto hex = [](base::ByteView bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
  };
  const IndexIdentity identity{IndexIdentityFamily::SecondaryRange, IndexElementKind::Edge, component("label", "Movie"),
                               component("property", "released")};
  const std::string raw("a\0\xC3\xA9", 4);
  const auto reference = BlobReferenceGlobalKey::try_new(hash(0x66), BlobReferenceOwnerKind::ManifestPage,
                                                         DataScope::tenant(kTenant), page_owner_key(), 4);
  ASSERT_TRUE(reference.has_value());
  const std::string ours =
      hex(K(K::IndexRecord{identity}).to_bytes()) + "\n" +
      hex(K(K::SecondaryEntry{entry(SecondaryLane::NodeRangeDescending,
                                    CanonicalSecondaryValue::range(RangeIndexDirection::Desc, base::as_bytes(raw)), 9)})
              .to_bytes()) +
      "\n" + hex(G(G::BlobReachabilityReference{*reference}).to_bytes()) + "\n";
  EXPECT_EQ(ours, oracle);
}

TEST(GlobalIndexV2Key, MarkPrefixSelectsOnePassAndAttempt) {
  const BlobGcRunId run(uuid(0x55));
  const base::Bytes prefix = G::blob_gc_reachability_mark_prefix(run, BlobGcPass::First, 5);
  EXPECT_EQ(prefix.size(), 43u);
  for (const BlobGcRunId r : {run, BlobGcRunId(uuid(0x56))}) {
    for (const BlobGcPass pass : {BlobGcPass::First, BlobGcPass::Second}) {
      for (const std::uint64_t attempt : {4, 5, 6, 0x0500}) {
        const base::Bytes key = G(G::BlobGcReachabilityMark{r, pass, attempt, hash(0xFF)}).to_bytes();
        const bool selected = std::equal(prefix.view().begin(), prefix.view().end(), key.view().begin());
        EXPECT_EQ(selected, r == run && pass == BlobGcPass::First && attempt == 5);
      }
    }
  }
}

TEST(Key, IndexFamilyAndGlobalKeysInThePhysicalKey) {
  // A scoped key in a tenant scope: 16 more bytes, parsed back under it.
  const K op = K::Operation{IndexOperationId(uuid(0x33))};
  const Key tenant_key = Key::data(DataScope::tenant(kTenant), op);
  EXPECT_EQ(tenant_key.to_bytes().size(), 34u);
  EXPECT_EQ(error_of(Key::parse_from_slice(DataScope::legacy_unscoped(), ByteVec{6})), E::buffer_too_short(2, 1));
  EXPECT_EQ(error_of(Key::parse_from_slice(DataScope::tenant(kTenant), concat({repeat(1, 16), {6, 2}}))),
            E::invalid_key("physical key does not match tenant scope"));
  EXPECT_EQ(bytes_of(Key::data_prefix(DataScope::tenant(kTenant), K::logical_prefix(IndexV2RecordKind::IndexRecord))),
            concat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {6, 1}}));
}

}  // namespace
}  // namespace quarn::db::encoding::v1
