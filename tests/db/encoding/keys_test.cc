#include "db/encoding/v1/keys/key.h"

#include <gtest/gtest.h>

#include "encoding/test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::db::encoding::v1 {
namespace {

using testing::ByteVec;
using testing::be64;
using testing::bytes_of;
using testing::concat;

const NameHash kAbcName = {0x89, 0x5A, 0x25, 0x1D};
const ValueHash kAbcValue = {0xEF, 0x09, 0xE0, 0xF4, 0x89, 0x5A, 0x25, 0x1D};
const ByteVec kName(kAbcName.begin(), kAbcName.end());
const ByteVec kValue(kAbcValue.begin(), kAbcValue.end());

const TenantId kTenant{0x0102030405060708, 0x090A0B0C0D0E0F10};
ByteVec tenant_bytes() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }

TEST(IndexKey, WorkedBytesOfTheAbcKeys) {
  EXPECT_EQ(hash_property_name("abc"), kAbcName);
  EXPECT_EQ(hash_property_value(base::as_bytes("abc")), kAbcValue);
  struct Case {
    IndexKey key;
    ByteVec bytes;
  };
  const std::vector<Case> cases = {
      {EqualityIndexKey{kAbcName, kAbcValue}, concat({{3, 0}, kName, kValue})},
      {RangeIndexKey{kAbcName, "abc", 1, RangeIndexDirection::Asc}, concat({{3, 1}, kName, testing::text("abc"), be64(1)})},
      {RangeIndexKey{kAbcName, "abc", 1, RangeIndexDirection::Desc},
       concat({{3, 5}, kName, {0x9E, 0x9D, 0x9C, 0xFF, 0xFE}, be64(1)})},
      {RangeIndexKey{kAbcName, "", 1, RangeIndexDirection::Asc}, concat({{3, 1}, kName, be64(1)})},
      {RangeIndexKey{kAbcName, "", 1, RangeIndexDirection::Desc}, concat({{3, 5}, kName, {0xFF, 0xFE}, be64(1)})},
      {RangeIndexKey{kAbcName, std::string("a\0", 2), 1, RangeIndexDirection::Desc},
       concat({{3, 5}, kName, {0x9E, 0xFF, 0x00, 0xFF, 0xFE}, be64(1)})},
      {EdgeEqualityIndexKey{EdgeDirection::In, 9, kAbcName, kAbcValue}, concat({{3, 2, 1}, be64(9), kName, kValue})},
      {EdgeRangeIndexKey{EdgeRangeIndexDirection::Asc, EdgeDirection::Out, 9, kAbcName, "abc", 4},
       concat({{3, 3, 0}, be64(9), kName, testing::text("abc"), be64(4)})},
      {EdgeRangeIndexKey{EdgeRangeIndexDirection::Desc, EdgeDirection::In, 9, kAbcName, std::string(3, '\0'), 4},
       concat({{3, 6, 1}, be64(9), kName, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0xFE}, be64(4)})},
      {EdgeLabelKey{kAbcValue}, concat({{3, 4}, kValue})},
      {EdgeLabelNeighborKey{EdgeDirection::In, 9, kAbcValue}, concat({{3, 0x10, 1}, be64(9), kValue})},
      {GlobalEdgeEqualityIndexKey{kAbcName, kAbcValue}, concat({{3, 8}, kName, kValue})},
      {GlobalEdgeRangeIndexKey{kAbcName, "abc", 4, RangeIndexDirection::Asc},
       concat({{3, 9}, kName, testing::text("abc"), be64(4)})},
      {GlobalEdgeRangeIndexKey{kAbcName, "abc", 4, RangeIndexDirection::Desc},
       concat({{3, 0x0A}, kName, {0x9E, 0x9D, 0x9C, 0xFF, 0xFE}, be64(4)})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint8_t> out;
    cases[i].key.encode_into(out);
    EXPECT_EQ(out, cases[i].bytes);
    EXPECT_EQ(cases[i].key.encoded_len(), out.size());
    const auto parsed = IndexKey::parse_from_slice(out);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, cases[i].key);
    // The graph key carries the same bytes with exactly presized capacity.
    const Key key = Key::data(DataScope::tenant(kTenant), cases[i].key);
    EXPECT_EQ(bytes_of(key.to_bytes()), concat({tenant_bytes(), cases[i].bytes}));
    EXPECT_EQ(Key::parse_from_slice(DataScope::tenant(kTenant), key.to_bytes()), key);
  }
}

TEST(IndexKey, ParseErrors) {
  const ByteVec equality = concat({{3, 0}, kName, kValue});
  ByteVec node_property = equality;
  node_property[0] = 0x02;
  const ByteVec global_equality = concat({{3, 8}, kName, kValue});
  const ByteVec edge_range = concat({{3, 3, 0}, be64(9), kName, testing::text("abc"), be64(4)});
  auto err = [](auto result) { return error_of(result); };
  using E = EncodingError;
  EXPECT_EQ(err(RangeIndexKey::parse_from_slice(ByteVec(13, 3))), E::buffer_too_short(14, 13));
  EXPECT_EQ(err(EqualityIndexKey::parse_from_slice(concat({equality, {0}}))), E::invalid_index_key("expected 14 bytes, got 15"));
  EXPECT_EQ(err(EqualityIndexKey::parse_from_slice(node_property)), E::custom("expected PropertyIndex key prefix, got NodeProperty"));
  EXPECT_EQ(err(IndexKey::parse_from_slice(node_property)), E::invalid_key("expected PropertyIndex key prefix (0x03), got 0x02"));
  ByteVec unassigned = equality;
  unassigned[0] = 0x07;
  EXPECT_EQ(err(EqualityIndexKey::parse_from_slice(unassigned)), E::invalid_key_prefix(7));
  EXPECT_EQ(err(IndexKey::parse_from_slice(unassigned)), E::invalid_key_prefix(7));
  EXPECT_EQ(err(IndexKey::parse_from_slice(ByteVec{3, 7, 0})), E::invalid_index_prefix(7));
  EXPECT_EQ(err(IndexKey::parse_from_slice(ByteVec{3, 6, 2})), E::invalid_edge_index_direction(2));
  EXPECT_EQ(err(IndexKey::parse_from_slice(ByteVec{3, 0x10})), E::buffer_too_short(3, 2));
  EXPECT_EQ(err(IndexKey::parse_from_slice(ByteVec{3})), E::buffer_too_short(2, 1));
  EXPECT_EQ(err(EqualityIndexKey::parse_from_slice(global_equality)),
            E::custom("expected Equality index prefix, got GlobalEdgeEquality"));
  EXPECT_EQ(err(EdgeLabelNeighborKey::parse_from_slice(concat({{3, 0x10, 0}, be64(9), kName}))),
            E::buffer_too_short(19, 15));
  EXPECT_EQ(err(EdgeLabelKey::parse_from_slice(concat({{3, 0x10, 1}, ByteVec(7, 0)}))),
            E::custom("expected EdgeLabel index prefix, got EdgeLabelNeighbor(In)"));
  EXPECT_EQ(err(EdgeLabelNeighborKey::parse_from_slice(concat({{3, 2, 1}, be64(9), kValue}))),
            E::custom("expected EdgeLabelNeighbor index prefix, got EdgeEquality"));
  EXPECT_EQ(err(EdgeEqualityIndexKey::parse_from_slice(concat({{3, 2, 2}, be64(9), kName, kValue}))),
            E::invalid_edge_index_direction(2));
  EXPECT_EQ(err(EdgeEqualityIndexKey::parse_from_slice(concat({{3, 3, 0}, be64(9), kName, kValue}))),
            E::custom("expected EdgeEquality index prefix, got EdgeRange(Asc, Out)"));
  EXPECT_EQ(err(GlobalEdgeEqualityIndexKey::parse_from_slice(equality)),
            E::custom("expected GlobalEdgeEquality index prefix, got Equality"));
  EXPECT_EQ(err(RangeIndexKey::parse_from_slice(edge_range)), E::invalid_index_key("expected range index key"));
  EXPECT_EQ(err(EdgeRangeIndexKey::parse_from_slice(concat({{3, 1}, kName, testing::text("abcdefghijk"), be64(1)}))),
            E::invalid_index_key("expected edge range index key"));
  EXPECT_EQ(err(GlobalEdgeRangeIndexKey::parse_from_slice(concat({{3, 1}, kName, be64(1)}))),
            E::invalid_index_key("expected global edge range index key"));
  EXPECT_EQ(err(RangeIndexKey::parse_from_slice(concat({{3, 5}, kName, {0xFF, 0x01, 0xFF, 0xFE}, be64(1)}))),
            E::invalid_index_key("invalid descending range value escape"));
  EXPECT_EQ(err(RangeIndexKey::parse_from_slice(concat({{3, 5}, kName, {0x9E, 0xFF}, be64(1)}))),
            E::invalid_index_key("descending range value missing terminator"));
  EXPECT_EQ(err(RangeIndexKey::parse_from_slice(concat({{3, 5}, kName, be64(1)}))),
            E::invalid_index_key("descending range value missing terminator"));
  EXPECT_EQ(err(EdgeRangeIndexKey::parse_from_slice(concat({{3, 6, 0}, be64(9), kName, {0x01}, be64(1)}))),
            E::invalid_index_key("descending range value missing terminator"));
  EXPECT_EQ(err(GlobalEdgeRangeIndexKey::parse_from_slice(concat({{3, 0x0A}, kName, {0x01}, be64(1)}))),
            E::invalid_index_key("descending global edge range value missing terminator"));
  EXPECT_EQ(err(GlobalEdgeRangeIndexKey::parse_from_slice(concat({{3, 0x0A}, kName, {0xFF, 0xFF, 0xFE}, be64(1)}))),
            E::invalid_index_key("invalid descending global edge range value escape"));
  EXPECT_EQ(err(RangeIndexKey::parse_from_slice(concat({{3, 1}, kName, {0xC3}, be64(1)}))).kind(),
            E::Kind::InvalidUtf8);
  EXPECT_EQ(err(EdgeRangeIndexKey::parse_from_slice(concat({{3, 6, 0}, be64(9), kName, {0x3C, 0xFF, 0xFE}, be64(1)}))).kind(),
            E::Kind::InvalidUtf8);
}

TEST(IndexPrefix, DebugForms) {
  EXPECT_EQ(IndexPrefix::range(RangeIndexDirection::Desc).debug(), "Range(Desc)");
  EXPECT_EQ(IndexPrefix::edge_label_neighbor(EdgeDirection::In).debug(), "EdgeLabelNeighbor(In)");
  EXPECT_EQ(IndexPrefix::edge_range(EdgeRangeIndexDirection::Asc, EdgeDirection::Out).debug(), "EdgeRange(Asc, Out)");
  EXPECT_EQ(IndexPrefix::global_edge_range(RangeIndexDirection::Asc).debug(), "GlobalEdgeRange(Asc)");
  EXPECT_EQ(IndexPrefix::equality().debug(), "Equality");
}

TEST(Key, WorkedBytesAndRoundTrips) {
  const DataScope unscoped = DataScope::legacy_unscoped();
  const DataScope tenant = DataScope::tenant(kTenant);
  struct Case {
    DataKeyKind kind;
    ByteVec bytes;
  };
  const std::vector<Case> cases = {
      {AdjacencyKey{1}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {EdgePropertyByIdKey{5}, concat({{1}, be64(5)})},
      {EdgePropertyPairKey{5, 6}, concat({{1}, be64(5), be64(6)})},
      {NodePropertyKey{7}, concat({{2}, be64(7)})},
      {IndexKey(EqualityIndexKey{kAbcName, kAbcValue}), concat({{3, 0}, kName, kValue})},
      {EdgeEndpointsKey{8}, concat({{4}, be64(8)})},
      {EdgePairIndexKey{5, 6}, concat({{5}, be64(5), be64(6)})},
      {VectorKey(VectorIndexMetadataKey{2}), concat({{3, 3}, be64(2), {1}})},
      {VectorKey(VectorSimHashKey{2, 3}), concat({{0xF0}, be64(2), {0x12}, be64(3)})},
      {VectorKey(VectorItemKey{2, 3, 4}), concat({{0xF1}, be64(2), {0x02}, be64(3), be64(4)})},
      {MetadataName{"next_node_id"}, concat({{0xFF}, testing::text("next_node_id")})},
      {MetadataName{""}, {0xFF}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    for (const DataScope& scope : {unscoped, tenant}) {
      const Key key = Key::data(scope, cases[i].kind);
      const ByteVec expected = scope.is_tenant() ? concat({tenant_bytes(), cases[i].bytes}) : cases[i].bytes;
      EXPECT_EQ(bytes_of(key.to_bytes()), expected);
      const auto parsed = Key::parse_from_slice(scope, expected);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
      EXPECT_EQ(*parsed, key);
    }
  }
  EXPECT_EQ(bytes_of(Key::metadata(std::string(kNextNodeIdKey)).to_bytes()),
            concat({{0xFF}, testing::text("next_node_id")}));
  EXPECT_EQ(bytes_of(Key::data(DataScope::tenant(TenantId{0, 1}), AdjacencyKey{1}).to_bytes()),
            concat({ByteVec(15, 0), {1}, {0}, be64(1)}));
}

TEST(Key, ParseErrors) {
  const DataScope unscoped = DataScope::legacy_unscoped();
  const DataScope tenant = DataScope::tenant(kTenant);
  using E = EncodingError;
  struct Case {
    DataScope scope;
    ByteVec bytes;
    EncodingError error;
  };
  ByteVec other_tenant = tenant_bytes();
  const ByteVec fifteen(other_tenant.begin(), other_tenant.end() - 1);
  other_tenant[15] = 0x11;
  const std::vector<Case> cases = {
      {unscoped, {}, E::buffer_too_short(1, 0)},
      {tenant, fifteen, E::invalid_key("physical key does not match tenant scope")},
      {tenant, concat({other_tenant, {0}, be64(1)}), E::invalid_key("physical key does not match tenant scope")},
      {tenant, tenant_bytes(), E::buffer_too_short(1, 0)},
      {unscoped, ByteVec(8, 0), E::buffer_too_short(9, 8)},
      {unscoped, ByteVec(10, 0), E::invalid_key("expected 9 bytes, got 10")},
      {unscoped, concat({{2}, be64(1), {0}}), E::invalid_key("expected 9 bytes, got 10")},
      {unscoped, concat({{4}, {0}}), E::buffer_too_short(9, 2)},
      {unscoped, concat({{5}, be64(1)}), E::buffer_too_short(17, 9)},
      {unscoped, concat({{5}, be64(1), be64(2), {0}}), E::invalid_key("expected 17 bytes, got 18")},
      {unscoped, concat({{1}, ByteVec(7, 0)}), E::buffer_too_short(9, 8)},
      {unscoped, concat({{1}, ByteVec(9, 0)}), E::invalid_key("invalid edge property key length: expected 9 or 17 bytes, got 10")},
      {unscoped, concat({{1}, ByteVec(17, 0)}), E::invalid_key("invalid edge property key length: expected 9 or 17 bytes, got 18")},
      {unscoped, ByteVec(18, 0xFE), E::invalid_key_prefix(254)},
      {unscoped, concat({{0xF0}, be64(1), {0x14}}), E::invalid_key_prefix(240)},
      {unscoped, {0xF1}, E::invalid_key_prefix(241)},
      {unscoped, {0x03}, E::buffer_too_short(2, 1)},
      // 0x03 0x03 keys the vector parser rejects are read as index keys.
      {unscoped, concat({{3, 3, 0}, be64(9), kName, ByteVec(7, 0)}), E::buffer_too_short(23, 22)},
      {unscoped, {3, 3, 7}, E::invalid_edge_index_direction(7)},
      {unscoped, {0x42}, E::invalid_key_prefix(0x42)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto parsed = Key::parse_from_slice(cases[i].scope, cases[i].bytes);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), cases[i].error) << parsed.error().debug();
  }
  // A 0x03 0x03 key that is a valid edge range key parses as one.
  const ByteVec edge_range = concat({{3, 3, 0}, be64(9), kName, {0x61}, be64(4)});
  ASSERT_EQ(edge_range.size(), 24u);
  const auto parsed = Key::parse_from_slice(unscoped, edge_range);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(*parsed, Key::data(unscoped, IndexKey(EdgeRangeIndexKey{EdgeRangeIndexDirection::Asc, EdgeDirection::Out,
                                                                      9, kAbcName, "a", 4})));
}

TEST(EdgePropertyKeys, PartParsersCheckTheirFamilyByte) {
  const ByteVec nine = concat({{2}, be64(1)});
  EXPECT_EQ(error_of(EdgePropertyByIdKey::parse_from_slice(nine)),
            EncodingError::invalid_key("expected EdgePropertyById key prefix (0x01), got 0x02"));
  const ByteVec seventeen = concat({{2}, be64(1), be64(2)});
  EXPECT_EQ(error_of(EdgePropertyPairKey::parse_from_slice(seventeen)),
            EncodingError::invalid_key("expected EdgePropertyPair key prefix (0x01), got 0x02"));
  EXPECT_EQ(EncodingError::invalid_key("x").to_string(), "Invalid key: x");
}

TEST(DataScope, StripPrefixAndRange) {
  const DataScope tenant = DataScope::tenant(kTenant);
  const DataScope unscoped = DataScope::legacy_unscoped();
  const ByteVec foreign(16, 0);
  EXPECT_EQ(tenant.strip_key(foreign), std::nullopt);
  EXPECT_EQ(tenant.strip_key(ByteVec(3, 1)), std::nullopt);
  const ByteVec bare = tenant_bytes();
  ASSERT_TRUE(tenant.strip_key(bare).has_value());
  EXPECT_TRUE(tenant.strip_key(bare)->empty());
  const ByteVec any = {0xAA, 0xBB};
  EXPECT_EQ(bytes_of(*unscoped.strip_key(any)), any);

  const auto [start, end] = Key::data_range(tenant, base::Bytes::copy_from(ByteVec{2}), base::Bytes::copy_from(ByteVec{3}));
  EXPECT_EQ(bytes_of(start), concat({tenant_bytes(), {2}}));
  EXPECT_EQ(bytes_of(end), concat({tenant_bytes(), {3}}));
  const base::Bytes two = base::Bytes::copy_from(ByteVec{2});
  const auto [ustart, uend] = Key::data_range(unscoped, two, base::Bytes::copy_from(ByteVec{3}));
  EXPECT_EQ(ustart.data(), two.data());  // handed back, not copied
  EXPECT_EQ(bytes_of(uend), (ByteVec{3}));
  EXPECT_EQ(bytes_of(Key::data_prefix(tenant, base::Bytes())), tenant_bytes());
  EXPECT_TRUE(Key::data_prefix(unscoped, base::Bytes()).empty());
}

}  // namespace
}  // namespace quarn::db::encoding::v1
