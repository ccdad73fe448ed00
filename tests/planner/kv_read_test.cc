#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/exec/kv_read.h"
#include "support/error_of.h"

namespace quarn::planner {
namespace {

using testing_support::error_of;

KvKey node(std::uint64_t id) { return KvKey::from_id(ElementKeyspace::NodeProperty, id); }
KvKey edge(std::uint64_t id) { return KvKey::from_id(ElementKeyspace::EdgeEndpoints, id); }

IndexedKvKeys indexed(std::vector<IndexedKvKey> keys) { return *IndexedKvKeys::try_from_indexed(std::move(keys)); }

std::vector<std::uint64_t> ids_of(const KvMultiGetPlan& plan) {
  std::vector<std::uint64_t> ids;
  for (const KvKey& key : plan.keys()) ids.push_back(key.id());
  return ids;
}

TEST(KvKey, BigEndianBytesOrderLikeIds) {
  const KvKey key = node(0x0102030405060708);
  EXPECT_EQ(key.bytes(), (KvKeyBytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(key.id(), 0x0102030405060708u);
  EXPECT_TRUE(key_bytes_less(node(255), node(256)));
  EXPECT_FALSE(key_bytes_less(edge(7), node(7)));  // the keyspace takes no part
  EXPECT_EQ(ast::canonical_json(node(7)), R"({"keyspace":"node_property","bytes":[0,0,0,0,0,0,0,7]})");
}

TEST(KvKeyBound, CanonicalForms) {
  EXPECT_EQ(ast::canonical_json(KvKeyBound(KvKeyBound::Unbounded{})), R"("unbounded")");
  EXPECT_EQ(ast::canonical_json(KvKeyBound(KvKeyBound::Included{node(1).bytes()})),
            R"({"included":{"bytes":[0,0,0,0,0,0,0,1]}})");
  EXPECT_EQ(ast::canonical_json(KvKeyBound(KvKeyBound::Excluded{node(258).bytes()})),
            R"({"excluded":{"bytes":[0,0,0,0,0,0,1,2]}})");
}

TEST(IndexedKvKeys, Checks) {
  EXPECT_EQ(error_of(IndexedKvKeys::try_from_indexed({})).message(), "multi_get requires at least one key");
  EXPECT_EQ(error_of(IndexedKvKeys::try_from_indexed({{2, node(1)}, {5, node(2)}, {2, node(3)}})).message(),
            "multi_get original input position 2 appears more than once");
  EXPECT_TRUE(IndexedKvKeys::try_from_indexed({{2, node(1)}, {5, node(1)}}).has_value());
}

TEST(KvMultiGetPlan, SortsStablyAndRemembersPositions) {
  const KvMultiGetPlan plan = *KvMultiGetPlan::from_indexed_keys(
      indexed({{0, node(9)}, {3, node(4)}, {1, node(1)}, {7, node(4)}}), KeyLocality::Sparse, 4);
  EXPECT_EQ(ids_of(plan), (std::vector<std::uint64_t>{1, 4, 4, 9}));
  EXPECT_EQ(plan.original_positions(), (OriginalPositions{1, 3, 7, 0}));  // equal keys keep 3, 7
  EXPECT_EQ(plan.keyed_original_positions(),
            (std::vector<std::pair<KvKey, std::uint64_t>>{{node(1), 1}, {node(4), 3}, {node(4), 7}, {node(9), 0}}));
  EXPECT_EQ(ast::canonical_json(plan),
            R"({"keyspace":"node_property","keys":[{"keyspace":"node_property","bytes":[0,0,0,0,0,0,0,1]},)"
            R"({"keyspace":"node_property","bytes":[0,0,0,0,0,0,0,4]},)"
            R"({"keyspace":"node_property","bytes":[0,0,0,0,0,0,0,4]},)"
            R"({"keyspace":"node_property","bytes":[0,0,0,0,0,0,0,9]}],)"
            R"("original_positions":[1,3,7,0],"locality":"sparse","max_batch_size":4})");

  const KvMultiGetPlan same = KvMultiGetPlan::from_keys(
      KvMultiGetKeys{*AtLeast<IndexedKvKey, 1>::try_from_vec({{0, node(9)}, {3, node(4)}, {1, node(1)}, {7, node(4)}}),
                     4},
      KeyLocality::Sparse);
  EXPECT_EQ(same, plan);
}

TEST(KvMultiGetPlan, ChecksKeyspaceBeforeSize) {
  struct Case {
    const char* name;
    std::vector<IndexedKvKey> keys;
    std::uint64_t max;
    const char* message;
  };
  const Case cases[] = {
      {"mixed and oversized", {{0, node(1)}, {1, node(2)}, {2, edge(3)}}, 2,
       "multi_get keyspace mismatch: expected `node_property`, got `edge_endpoints`"},
      {"edge first", {{0, edge(1)}, {1, node(2)}}, 8,
       "multi_get keyspace mismatch: expected `edge_endpoints`, got `node_property`"},
      {"oversized", {{0, node(1)}, {1, node(2)}, {2, node(3)}}, 2, "multi_get batch has 3 keys, max is 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(KvMultiGetPlan::from_indexed_keys(indexed(c.keys), KeyLocality::Unknown, c.max)).message(),
              c.message);
  }
}

TEST(KvMultiGetPlan, PrefixByOriginalPosition) {
  const KvMultiGetPlan plan = *KvMultiGetPlan::from_indexed_keys(
      indexed({{0, node(30)}, {1, node(10)}, {2, node(20)}, {3, node(5)}}), KeyLocality::Close, 8);
  EXPECT_EQ(error_of(plan.prefix_by_original_position(0)).message(), "multi_get requires at least one key");
  EXPECT_EQ(*plan.prefix_by_original_position(4), plan);
  EXPECT_EQ(*plan.prefix_by_original_position(100), plan);
  const KvMultiGetPlan prefix = *plan.prefix_by_original_position(2);
  EXPECT_EQ(ids_of(prefix), (std::vector<std::uint64_t>{10, 30}));
  EXPECT_EQ(prefix.original_positions(), (OriginalPositions{1, 0}));
  EXPECT_EQ(prefix.locality(), KeyLocality::Close);
  EXPECT_EQ(prefix.max_batch_size(), 8u);
}

TEST(KvReadPlan, CanonicalForms) {
  EXPECT_EQ(ast::canonical_json(KvReadPlan(KvReadPlan::Get{edge(2)})),
            R"({"get":{"key":{"keyspace":"edge_endpoints","bytes":[0,0,0,0,0,0,0,2]}}})");
  EXPECT_EQ(ast::canonical_json(KvReadPlan(KvReadPlan::RangeScan{ElementKeyspace::NodeProperty,
                                                                  KvKeyBound::Unbounded{},
                                                                  KvKeyBound::Excluded{node(3).bytes()},
                                                                  std::nullopt})),
            R"({"range_scan":{"keyspace":"node_property","start":"unbounded",)"
            R"("end":{"excluded":{"bytes":[0,0,0,0,0,0,0,3]}},"limit":null}})");
  EXPECT_EQ(ast::canonical_json(KvReadPlan(KvReadPlan::PrefixScan{
                ElementKeyspace::EdgeEndpoints, *AtLeast<std::uint8_t, 1>::try_from_vec({0, 255}),
                PositiveUsize::try_new(5)})),
            R"({"prefix_scan":{"keyspace":"edge_endpoints","prefix":[0,255],"limit":5}})");
  const KvMultiGetPlan batch =
      *KvMultiGetPlan::from_indexed_keys(indexed({{0, node(1)}}), KeyLocality::Unknown, 16);
  EXPECT_EQ(ast::canonical_json(KvReadPlan(batch)), "{\"multi_get\":" + ast::canonical_json(batch) + "}");
}

struct BatchShape {
  ElementKeyspace keyspace;
  std::vector<std::uint64_t> positions;
};

std::vector<BatchShape> shapes(const std::vector<KvMultiGetPlan>& batches) {
  std::vector<BatchShape> out;
  for (const KvMultiGetPlan& batch : batches) out.push_back({batch.keyspace(), batch.original_positions()});
  return out;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(CoalesceMultiGetBatches, CutsByLocalityAndKeyspace) {
  const StorageCostProfile profile;
  // Ids descend, so each batch's sorted order reverses its positions.
  std::vector<KvKey> forty;
  for (std::uint64_t i = 0; i < 40; ++i) forty.push_back(node(1000 - i));
  auto reversed = [](std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out = range(from, to);
    return std::vector<std::uint64_t>(out.rbegin(), out.rend());
  };

  const auto unknown = *coalesce_multi_get_batches(forty, KeyLocality::Unknown, profile);
  ASSERT_EQ(unknown.size(), 3u);
  EXPECT_EQ(unknown[0].original_positions(), reversed(0, 16));
  EXPECT_EQ(unknown[1].original_positions(), reversed(16, 32));
  EXPECT_EQ(unknown[2].original_positions(), reversed(32, 40));
  for (const KvMultiGetPlan& batch : unknown) EXPECT_EQ(batch.max_batch_size(), 16u);

  const auto close = *coalesce_multi_get_batches(forty, KeyLocality::Close, profile);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].original_positions(), reversed(0, 40));
  EXPECT_EQ(close[0].max_batch_size(), 256u);

  // Interleaved keyspaces: node batches first, positions index the mixed input.
  std::vector<KvKey> mixed;
  for (std::uint64_t i = 0; i < 20; ++i) mixed.push_back(i % 2 == 0 ? edge(i) : node(i));
  StorageCostProfile small;
  small.point_read_batch = 4;
  const auto batches = shapes(*coalesce_multi_get_batches(mixed, KeyLocality::Sparse, small));
  const std::vector<std::pair<ElementKeyspace, std::vector<std::uint64_t>>> expected = {
      {ElementKeyspace::NodeProperty, {1, 3, 5, 7}},   {ElementKeyspace::NodeProperty, {9, 11, 13, 15}},
      {ElementKeyspace::NodeProperty, {17, 19}},       {ElementKeyspace::EdgeEndpoints, {0, 2, 4, 6}},
      {ElementKeyspace::EdgeEndpoints, {8, 10, 12, 14}}, {ElementKeyspace::EdgeEndpoints, {16, 18}},
  };
  ASSERT_EQ(batches.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(batches[i].keyspace, expected[i].first) << i;
    EXPECT_EQ(batches[i].positions, expected[i].second) << i;
  }

  EXPECT_TRUE(coalesce_multi_get_batches({}, KeyLocality::Unknown, profile)->empty());
}

TEST(CoalesceMultiGetBatches, ZeroBatchSizeFailsInsteadOfLooping) {
  const std::vector<KvKey> keys = {node(1), node(2), node(3)};
  StorageCostProfile profile;
  profile.point_read_batch = 0;
  EXPECT_EQ(error_of(coalesce_multi_get_batches(keys, KeyLocality::Unknown, profile)).message(),
            "multi_get batch has 3 keys, max is 0");
  profile.max_multi_get_batch = 0;
  EXPECT_EQ(error_of(coalesce_multi_get_batches(keys, KeyLocality::Close, profile)).message(),
            "multi_get batch has 3 keys, max is 0");
}

}  // namespace
}  // namespace quarn::planner
