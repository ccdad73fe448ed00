#include "db/search/vector/row_scans.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "db/encoding/v1/indexes/index_key.h"
#include "db/search/vector/row_reader.h"
#include "db/search/vector/row_writer.h"
#include "fake_row_iterator.h"
#include "row_fixture.h"
#include "support/error_of.h"

namespace quarn::db::search::vector::testing {
namespace {

using testing_support::error_of;

using FakeIterator = FakeRowIterator;
voreldb::KeyValue row(base::Bytes key, base::Bytes value = {}) { return key_value(std::move(key), std::move(value)); }

TEST_F(VectorRowsTest, EntryCandidatesComeHighestLayerFirst) {
  const auto prefix = key(v1::VectorEntryCandidatePrefixKey{7});
  auto wrong_length = prefix.to_vector();
  wrong_length.push_back(0);
  host().write({{prefix, base::Bytes()}, {base::Bytes(wrong_length), base::Bytes()}});
  write({{v1::VectorEntryCandidateKey{7, 3, 9}, base::Bytes()},
         {v1::VectorEntryCandidateKey{7, 1, 2}, base::Bytes()},
         {v1::VectorEntryCandidateKey{7, 0, 1}, base::Bytes()},
         {v1::VectorEntryCandidateKey{7, 3, 4}, base::Bytes()},
         {v1::VectorEntryCandidateKey{8, 9, 9}, base::Bytes()}});
  auto tx = begin();
  auto scan = VectorRows(*tx, keyspace).entry_candidates();
  ASSERT_TRUE(scan.has_value());
  std::vector<std::pair<std::uint16_t, std::uint64_t>> seen;
  while (true) {
    auto next = scan->next();
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    if (!*next) break;
    EXPECT_EQ((*next)->key, key(v1::VectorEntryCandidateKey{7, (*next)->layer, (*next)->node}));
    seen.emplace_back((*next)->layer, (*next)->node);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{3, 4}, {3, 9}, {1, 2}, {0, 1}}));
  EXPECT_FALSE((*scan->next()).has_value());

  const VectorRowKeyspace empty(v1::DataScope::legacy_unscoped(), "e", 99);
  EXPECT_FALSE((*VectorRows(*tx, empty).entry_candidates()->next()).has_value());
}

TEST(VectorRowScans, TenantScopedScansCheckEveryKey) {
  const VectorRowKeyspace scoped(v1::DataScope::tenant({0, 1}), "vidx", 7);
  const VectorRowKeyspace unscoped(v1::DataScope::legacy_unscoped(), "vidx", 7);
  const auto foreign = VectorRowKeyspace(v1::DataScope::tenant({0, 2}), "vidx", 7).key(v1::VectorEntryCandidateKey{7, 1, 1});
  const auto short_key = bytes({0, 0, 0});
  for (const auto& bad : {foreign, short_key}) {
    BasicEntryCandidateScan<FakeIterator> candidates(FakeIterator({row(bad)}), scoped);
    EXPECT_EQ(error_of(candidates.next()).to_string(),
              "Storage invariant violated: tenant-scoped vector scan returned key outside tenant prefix");
    std::deque<std::pair<VectorStorageLane, FakeIterator>> lanes;
    lanes.emplace_back(VectorStorageLane::Layer0, FakeIterator({row(bad)}));
    BasicVectorCleanupScan<FakeIterator> cleanup_lane(scoped, {}, std::move(lanes));
    EXPECT_EQ(error_of(cleanup_lane.next()).to_string(),
              "Storage invariant violated: tenant-scoped vector scan returned key outside tenant prefix");
  }
  // An unscoped scan parses the whole key and skips what is not a candidate.
  BasicEntryCandidateScan<FakeIterator> unscoped_scan(FakeIterator({row(short_key)}), unscoped);
  EXPECT_FALSE((*unscoped_scan.next()).has_value());
}

TEST(VectorRowScans, CleanupRefusesRowsOutsideItsLane) {
  const VectorRowKeyspace keyspace(v1::DataScope::legacy_unscoped(), "vidx", 7);
  struct Case {
    const char* name;
    VectorStorageLane lane;
    base::Bytes key;
    std::string error;  // empty: yielded
  };
  const std::vector<Case> cases = {
      {"hot key in the layer-0 lane", VectorStorageLane::Layer0, keyspace.key(v1::VectorSimHashKey{7, 1}),
       "Storage invariant violated: vector cleanup scan escaped its bound physical lane"},
      {"another index id", VectorStorageLane::Hot, keyspace.key(v1::VectorSimHashKey{8, 1}),
       "Storage invariant violated: vector cleanup scan escaped its bound physical lane"},
      {"no vector key", VectorStorageLane::Hot, bytes({0xF2, 1}), "Encoding error: Invalid key prefix: 242"},
      {"own lane", VectorStorageLane::Hot, keyspace.key(v1::VectorSimHashKey{7, 1}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<std::pair<VectorStorageLane, FakeIterator>> lanes;
    lanes.emplace_back(c.lane, FakeIterator({row(c.key, bytes({1, 2, 3}))}));
    BasicVectorCleanupScan<FakeIterator> scan(keyspace, {}, std::move(lanes));
    auto next = scan.next();
    if (c.error.empty()) {
      ASSERT_TRUE(next.has_value() && next->has_value());
      EXPECT_EQ((*next)->input_bytes, c.key.size() + 3);
      EXPECT_EQ((*next)->key, c.key);
    } else {
      EXPECT_EQ(error_of(next).to_string(), c.error);
    }
  }
}

// Edge range index keys of nodes 1,792 to 2,047 (direction 0) begin with
// the default lane prefix of index 7; the cleanup must neither stop on them
// nor delete them.
TEST_F(VectorRowsTest, CleanupOfIndexSevenLeavesEdgeRangeRowsAlone) {
  std::vector<base::Bytes> edge_keys;
  for (const std::uint64_t node : {1792ull, 1800ull, 2047ull}) {
    const v1::EdgeRangeIndexKey edge{v1::EdgeRangeIndexDirection::Asc, v1::EdgeDirection::Out, node, {}, "x", 1};
    std::vector<std::uint8_t> out;
    edge.encode_into(out);
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + 10, key(v1::VectorIndexPrefixKey{7}).begin()));
    edge_keys.emplace_back(std::move(out));
    host().write({{edge_keys.back(), bytes({1})}});
  }
  ASSERT_TRUE(v1::encode_metadata(metadata_named("vidx").to_record()).has_value());
  write({{v1::VectorIndexMetadataKey{7}, *v1::encode_metadata(metadata_named("vidx").to_record())},
         {v1::VectorTxnGuardKey{7}, bytes({})},
         {v1::VectorSimHashKey{7, 1}, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
         {v1::VectorEntryCandidateKey{7, 0, 1}, base::Bytes()},
         {v1::VectorSimHashKey{8, 1}, bytes({1, 2, 3, 4, 5, 6, 7, 8})}});

  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  auto scan = VectorRows(measured, keyspace).cleanup_scan();
  ASSERT_TRUE(scan.has_value());
  std::vector<base::Bytes> yielded;
  std::uint64_t input = 0;
  while (true) {
    auto next = scan->next();
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    if (!*next) break;
    yielded.push_back((*next)->key);
    input += (*next)->input_bytes;
    ASSERT_TRUE(VectorWriteRows(measured, keyspace).delete_cleanup_row(**next).has_value());
  }
  EXPECT_EQ(yielded, (std::vector<base::Bytes>{key(v1::VectorIndexMetadataKey{7}), key(v1::VectorTxnGuardKey{7}),
                                               key(v1::VectorSimHashKey{7, 1}),
                                               key(v1::VectorEntryCandidateKey{7, 0, 1})}));
  EXPECT_FALSE((*scan->next()).has_value());
  const auto measurement = *measured.measurement();
  EXPECT_EQ(measurement.operations, 4u);
  EXPECT_EQ(measurement.bytes, 11u + 11u + 18u + 20u);
  EXPECT_GT(input, measurement.bytes);  // input counts the values too
  commit(std::move(tx));

  auto after = begin();
  for (const auto& edge_key : edge_keys) EXPECT_EQ(*after->get(edge_key), bytes({1}));
  EXPECT_EQ(*after->get(key(v1::VectorSimHashKey{8, 1})), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE((*VectorRows(*after, keyspace).cleanup_scan()->next()).has_value());
}

}  // namespace
}  // namespace quarn::db::search::vector::testing
