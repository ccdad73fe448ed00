#include "db/search/vector/row_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "row_fixture.h"
#include "support/error_of.h"

namespace quarn::db::search::vector::testing {
namespace {

using testing_support::error_of;
using Ids = std::vector<std::uint64_t>;

TEST_F(VectorRowsTest, Layer0WriterBytes) {
  struct Case {
    Ids ids;
    base::Bytes value;
  };
  const std::vector<Case> cases = {
      {{9, 3, 3, 7},
       bytes({0x12, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9})},
      {{1, 2, 5}, bytes({0x12, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5})},
      {{4, 4}, bytes({0x12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4})},
      {{}, bytes({0x12, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto tx = begin();
    const MeasuredVectorTransaction measured(*tx);
    ASSERT_TRUE(VectorWriteRows(measured, keyspace).put_layer0_neighbors(1, c.ids).has_value());
    EXPECT_EQ(*tx->get(key(v1::VectorLayer0NeighborsKey{7, 1})), c.value);
  }
}

TEST_F(VectorRowsTest, PutsStageTheirRows) {
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  const VectorWriteRows writer(measured, keyspace);
  ASSERT_TRUE(writer.put_upper_neighbors(2, 4, Ids{9, 1}).has_value());
  ASSERT_TRUE(writer.put_upper_neighbors(3, 4, Ids{}).has_value());
  ASSERT_TRUE(writer.put_upper_vector(4, bytes({1, 2, 3})).has_value());
  ASSERT_TRUE(writer.put_entry_candidate(5, 2).has_value());
  ASSERT_TRUE(writer.put_reverse_locator(8, 0, 4).has_value());
  EXPECT_EQ(*tx->get(key(v1::VectorUpperNeighborsKey{7, 2, 4})),
            bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(*tx->get(key(v1::VectorUpperNeighborsKey{7, 3, 4})), bytes({0, 0, 0, 0}));
  EXPECT_EQ(*tx->get(key(v1::VectorUpperVectorKey{7, 4})), bytes({1, 2, 3}));
  EXPECT_EQ(*tx->get(key(v1::VectorEntryCandidateKey{7, 2, 5})), base::Bytes());
  EXPECT_EQ(*tx->get(key(v1::VectorEntryCandidateNodeKey{7, 5})), bytes({0, 2}));
  EXPECT_EQ(*writer.entry_candidate_layer(5), EntryCandidateLayer::of(2));
  EXPECT_EQ(*tx->get(key(v1::VectorReverseEdgeKey{7, 8, 0, 4})), base::Bytes());
  // Entry candidate row first, then its node row.
  EXPECT_EQ(*measured.measurement(), (VectorWriteMeasurement{6, (20 + 20) + (20 + 4) + (18 + 3) + (20 + 0) + (18 + 2) + (28 + 0)}));

  // Deletes by parts.
  ASSERT_TRUE(writer.delete_upper_neighbors(2, 4).has_value());
  ASSERT_TRUE(writer.delete_entry_candidate_sorted(5, 2).has_value());
  ASSERT_TRUE(writer.delete_entry_candidate_node(5).has_value());
  EXPECT_EQ(*tx->get(key(v1::VectorUpperNeighborsKey{7, 2, 4})), std::nullopt);
  EXPECT_EQ(*writer.entry_candidate_layer(5), EntryCandidateLayer::no_row());
}

TEST_F(VectorRowsTest, MetadataWrites) {
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  const VectorWriteRows writer(measured, keyspace);
  EXPECT_FALSE(*writer.metadata_exists());

  auto deep = metadata_named("vidx");
  deep.max_layer = 2;
  EXPECT_EQ(error_of(writer.put_metadata(deep)).to_string(),
            "Invalid vector configuration: vector metadata has max layer 2 but no entry point");
  auto unnamed = metadata_named(" ");
  EXPECT_EQ(error_of(writer.put_metadata(unnamed)).to_string(),
            "Invalid vector configuration: vector index name must not be empty");
  // A count past 32 bits is refused by the archive writer as a value.
  auto wide = metadata_named("vidx");
  wide.config.ef_construction = std::uint64_t{1} << 33;
  EXPECT_EQ(error_of(writer.put_metadata(wide)).to_string(),
            "Encoding error: vector metadata ef_construction 8589934592 exceeds u32");
  EXPECT_EQ(measured.recorder().calls(), 0u);
  EXPECT_FALSE(*writer.metadata_exists());

  deep.entry_point = 11;
  ASSERT_TRUE(writer.put_metadata(deep).has_value());
  const auto read = VectorRows(measured, keyspace).metadata();
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->to_record(), deep.to_record());

  auto other = begin();
  ASSERT_TRUE(other->put_bytes(key(v1::VectorIndexMetadataKey{7}), base::Bytes()).has_value());
  const MeasuredVectorTransaction other_measured(*other);
  EXPECT_TRUE(*VectorWriteRows(other_measured, keyspace).metadata_exists());
}

// Tokens of another keyspace are refused before anything is staged.
TEST_F(VectorRowsTest, ForeignTokensStageNothing) {
  write({{v1::VectorEntryCandidateKey{7, 1, 3}, base::Bytes()},
         {v1::VectorReverseEdgeKey{7, 8, 0, 4}, base::Bytes()},
         {v1::VectorHotLanePrefixKey{7}, bytes({1})}});
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  const VectorRowKeyspace renamed(v1::DataScope::legacy_unscoped(), "other", 7);
  const VectorRowKeyspace other_id(v1::DataScope::legacy_unscoped(), "vidx", 8);
  const VectorRowKeyspace tenant(v1::DataScope::tenant({0, 1}), "vidx", 7);
  const VectorWriteRows writer(measured, keyspace);
  const VectorWriteRows renamed_writer(measured, renamed);

  auto scan = writer.entry_candidates();
  const auto candidate = **scan->next();
  auto sources = writer.reverse_sources_for_target(8);
  auto cleanup = VectorRows(measured, keyspace).cleanup_scan();
  const auto cleanup_row = **cleanup->next();

  EXPECT_EQ(error_of(renamed_writer.delete_scanned_entry_candidate(candidate)).to_string(),
            "Storage invariant violated: entry-candidate scan token belongs to another vector keyspace");
  EXPECT_EQ(error_of(renamed_writer.delete_cleanup_row(cleanup_row)).to_string(),
            "Storage invariant violated: vector cleanup row belongs to another physical keyspace");
  EXPECT_EQ(error_of(renamed_writer.delete_reverse_sources(*sources)).to_string(),
            "Storage invariant violated: reverse-source cleanup belongs to another vector keyspace");
  for (const auto* foreign : {&other_id, &tenant}) {
    const auto token = foreign->canonical_vector_row_key(4, 4);
    EXPECT_EQ(error_of(writer.put_canonical_vector(token, bytes({1}))).to_string(),
              "Storage invariant violated: canonical vector row token belongs to another write keyspace");
    EXPECT_EQ(error_of(writer.delete_canonical_vector(token)).to_string(),
              "Storage invariant violated: canonical vector row token belongs to another write keyspace");
  }
  EXPECT_EQ(measured.recorder().calls(), 0u);

  // A canonical token of the same scope and id is accepted whatever the name.
  const auto own = renamed.canonical_vector_row_key(4, 4);
  ASSERT_TRUE(writer.put_canonical_vector(own, bytes({1})).has_value());
  EXPECT_EQ(*tx->get(keyspace.canonical_vector_row_key(4, 4).key()), bytes({1}));
  ASSERT_TRUE(writer.delete_scanned_entry_candidate(candidate).has_value());
  ASSERT_TRUE(writer.delete_cleanup_row(cleanup_row).has_value());
  EXPECT_EQ(*tx->get(candidate.key), std::nullopt);
  EXPECT_EQ(*tx->get(cleanup_row.key), std::nullopt);
}

TEST_F(VectorRowsTest, ReverseSourcesOfATarget) {
  const auto prefix = key(v1::VectorReverseEdgePrefixKey{7, 8});
  auto malformed = prefix.to_vector();
  malformed.push_back(0xEE);
  host().write({{base::Bytes(malformed), base::Bytes()}});
  write({{v1::VectorReverseEdgeKey{7, 8, 0, 11}, base::Bytes()},
         {v1::VectorReverseEdgeKey{7, 8, 2, 11}, base::Bytes()},
         {v1::VectorReverseEdgeKey{7, 8, 0, 4}, base::Bytes()},
         {v1::VectorReverseEdgeKey{7, 9, 0, 5}, base::Bytes()}});
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  const VectorWriteRows writer(measured, keyspace);
  const auto sources = writer.reverse_sources_for_target(8);
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ(sources->sources(), (std::map<std::uint16_t, Ids>{{0, {4, 11}}, {2, {11}}}));
  EXPECT_EQ(Ids(sources->sources_at(0).begin(), sources->sources_at(0).end()), (Ids{4, 11}));
  EXPECT_TRUE(sources->sources_at(1).empty());
  EXPECT_EQ(sources->keys().size(), 4u);

  ASSERT_TRUE(writer.delete_reverse_sources(*sources).has_value());
  EXPECT_EQ(measured.recorder().calls(), 4u);
  EXPECT_EQ(writer.reverse_sources_for_target(8)->keys().size(), 0u);
  EXPECT_EQ(writer.reverse_sources_for_target(9)->keys().size(), 1u);
}

TEST_F(VectorRowsTest, TenantScanMeetingAForeignKeyFails) {
  const v1::TenantId tenant{0, 1};
  const VectorRowKeyspace scoped(v1::DataScope::tenant(tenant), "vidx", 7);
  // Only a fake iterator can return a key outside the scanned prefix.
  const auto outside = VectorRowKeyspace(v1::DataScope::tenant({0, 2}), "vidx", 7)
                           .key(v1::VectorReverseEdgeKey{7, 8, 0, 1});
  ReverseSourcesForTarget sources(scoped, 8);
  EXPECT_EQ(error_of(sources.add(outside)).to_string(),
            "Storage invariant violated: tenant-scoped vector scan returned key outside tenant prefix");
}

}  // namespace
}  // namespace quarn::db::search::vector::testing
