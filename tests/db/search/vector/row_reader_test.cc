#include "db/search/vector/row_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "db/execution/read_view.h"
#include "db/search/vector/read_view.h"
#include "db/search/vector/row_writer.h"
#include "recording_view.h"
#include "row_fixture.h"
#include "support/error_of.h"

namespace quarn::db::search::vector::testing {
namespace {

using testing_support::error_of;
using Ids = std::vector<std::uint64_t>;

TEST_F(VectorRowsTest, MetadataCases) {
  auto stored = v1::encode_metadata(metadata_named("vidx").to_record());
  ASSERT_TRUE(stored.has_value());
  auto deep = metadata_named("vidx");
  deep.max_layer = 3;
  auto deep_bytes = v1::encode_metadata(deep.to_record());
  auto other_settings = metadata_named("vidx");
  other_settings.config.m = 5;
  other_settings.entry_point = 9;
  other_settings.max_layer = 2;
  struct Case {
    const char* name;
    std::optional<base::Bytes> value;
    std::string error;  // empty: the row comes back
  };
  const std::vector<Case> cases = {
      {"empty index", *stored, ""},
      {"other settings", *v1::encode_metadata(other_settings.to_record()), ""},
      {"empty value", base::Bytes(), "Encoding error: Property serialization error: Empty metadata data"},
      {"name differs in case", *v1::encode_metadata(metadata_named("VIDX").to_record()),
       "Configuration error: Vector index id collision: requested 'vidx', stored 'VIDX'"},
      {"name differs in length", *v1::encode_metadata(metadata_named("vidx2").to_record()),
       "Configuration error: Vector index id collision: requested 'vidx', stored 'vidx2'"},
      {"max layer without entry point", *deep_bytes,
       "Invalid vector configuration: vector metadata has max layer 3 but no entry point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = begin();
    ASSERT_TRUE(tx->put_bytes(key(v1::VectorIndexMetadataKey{7}), *c.value).has_value());
    const auto read = VectorRows(*tx, keyspace).metadata();
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->to_record(), *v1::decode_metadata(c.value->view()));
    } else {
      EXPECT_EQ(error_of(read).to_string(), c.error);
    }
  }
  auto tx = begin();
  const auto absent = VectorRows(*tx, keyspace).metadata();
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

TEST_F(VectorRowsTest, Layer0RowsAndTheirErrors) {
  write({{v1::VectorLayer0NeighborsKey{7, 1}, base::Bytes()},
         {v1::VectorLayer0NeighborsKey{7, 2}, bytes({0x12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 9})},
         {v1::VectorLayer0NeighborsKey{7, 3}, bytes({0x13, 2, 0, 0, 0, 0})},
         {v1::VectorLayer0NeighborsKey{7, 4}, bytes({0x07})},
         {v1::VectorLayer0NeighborsKey{7, 5},
          bytes({0x13, 1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 3})}});
  auto tx = begin();
  const VectorRows rows(*tx, keyspace);

  EXPECT_EQ(*rows.layer0_neighbor_row(1), Ids{});
  EXPECT_EQ(*rows.layer0_neighbor_row(9), std::nullopt);
  EXPECT_EQ(*rows.layer0_neighbors(1), Ids{});
  EXPECT_EQ(*rows.layer0_neighbors(9), Ids{});
  EXPECT_EQ(*rows.layer0_neighbors(2), (Ids{5, 9}));
  EXPECT_EQ(*rows.layer0_neighbors(5), Ids{3});
  EXPECT_TRUE(*rows.layer0_row_exists(1));
  EXPECT_FALSE(*rows.layer0_row_exists(9));
  EXPECT_EQ(error_of(rows.layer0_neighbor_row(3)).to_string(), "Encoding error: Invalid layer-0 record flags: 0x02");
  EXPECT_EQ(error_of(rows.layer0_neighbors(4)).to_string(), "Encoding error: Invalid encoding type: 0x07");

  const Ids batch = {9, 2, 2, 1};
  const auto answers = rows.layer0_neighbor_rows(batch);
  ASSERT_TRUE(answers.has_value());
  EXPECT_EQ(*answers, (std::vector<std::optional<Ids>>{std::nullopt, Ids{5, 9}, Ids{5, 9}, Ids{}}));
  EXPECT_EQ(*rows.layer0_rows_exist(batch), (std::vector<bool>{false, true, true, true}));
  // The malformed second row fails the whole batch.
  EXPECT_EQ(error_of(rows.layer0_neighbor_rows(Ids{2, 3, 1})).to_string(),
            "Encoding error: Invalid layer-0 record flags: 0x02");
}

TEST_F(VectorRowsTest, BatchesMakeOneCallAndNoneWhenEmpty) {
  auto tx = begin();
  const RecordingView view(*tx);
  const VectorRows rows(view, keyspace);
  const Ids none;
  const std::vector<CanonicalVectorRowKey> no_tokens;
  EXPECT_TRUE(rows.layer0_rows_exist(none)->empty());
  EXPECT_TRUE(rows.layer0_neighbor_rows(none)->empty());
  EXPECT_TRUE(rows.simhash_rows(none)->empty());
  EXPECT_TRUE(rows.canonical_vector_rows(no_tokens)->empty());
  EXPECT_TRUE(rows.upper_vector_rows(none)->empty());
  EXPECT_EQ(view.calls.size(), 0u);

  const Ids three = {1, 2, 1};
  EXPECT_EQ(rows.layer0_rows_exist(three)->size(), 3u);
  EXPECT_EQ(rows.simhash_rows(three)->size(), 3u);
  EXPECT_EQ(rows.upper_vector_rows(three)->size(), 3u);
  EXPECT_EQ(view.calls.size(), 3u);

  // A foreign token refuses the batch before any read.
  const VectorRowKeyspace other(v1::DataScope::legacy_unscoped(), "vidx", 8);
  const VectorRowKeyspace tenant(v1::DataScope::tenant({0, 1}), "vidx", 7);
  for (const auto& foreign : {other.canonical_vector_row_key(1, 1), tenant.canonical_vector_row_key(1, 1)}) {
    const std::vector<CanonicalVectorRowKey> tokens = {keyspace.canonical_vector_row_key(1, 1),
                                                       keyspace.canonical_vector_row_key(2, 1), foreign};
    EXPECT_EQ(error_of(rows.canonical_vector_rows(tokens)).to_string(),
              "Storage invariant violated: canonical vector row batch contains another keyspace");
    EXPECT_EQ(error_of(rows.canonical_vector_row(foreign)).to_string(),
              "Storage invariant violated: canonical vector row token belongs to another keyspace");
  }
  EXPECT_EQ(view.calls.size(), 3u);
}

TEST_F(VectorRowsTest, SimHashAndEntryCandidateLayerValues) {
  write({{v1::VectorSimHashKey{7, 1}, bytes({1, 0, 0, 0, 0, 0, 0, 0x80})},
         {v1::VectorSimHashKey{7, 2}, bytes({1, 2, 3, 4, 5, 6, 7})},
         {v1::VectorSimHashKey{7, 3}, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})},
         {v1::VectorEntryCandidateNodeKey{7, 1}, bytes({0, 5})},
         {v1::VectorEntryCandidateNodeKey{7, 2}, bytes({5})},
         {v1::VectorEntryCandidateNodeKey{7, 3}, bytes({0, 0, 5})}});
  auto tx = begin();
  const VectorRows rows(*tx, keyspace);
  EXPECT_EQ(*rows.simhash_rows(Ids{1, 2, 3, 4}),
            (std::vector<SimHashRow>{SimHashRow::of(0x8000000000000001), SimHashRow::invalid(), SimHashRow::invalid(),
                                     SimHashRow::no_row()}));
  EXPECT_EQ(*rows.entry_candidate_layer(1), EntryCandidateLayer::of(5));
  EXPECT_EQ(*rows.entry_candidate_layer(2), EntryCandidateLayer::invalid());
  EXPECT_EQ(*rows.entry_candidate_layer(3), EntryCandidateLayer::invalid());
  EXPECT_EQ(*rows.entry_candidate_layer(4), EntryCandidateLayer::no_row());
}

TEST_F(VectorRowsTest, UpperRowsAndCanonicalRows) {
  const auto token = keyspace.canonical_vector_row_key(4, 0xABCD);
  host().write({{token.key(), bytes({9, 9})}});
  write({{v1::VectorUpperNeighborsKey{7, 2, 4}, bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8})},
         {v1::VectorUpperNeighborsKey{7, 3, 4}, bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8})},
         {v1::VectorUpperVectorKey{7, 4}, bytes({1, 2})}});
  auto tx = begin();
  const VectorRows rows(*tx, keyspace);
  EXPECT_EQ(*rows.upper_neighbors(2, 4), Ids{8});
  EXPECT_EQ(*rows.upper_neighbors(1, 4), std::nullopt);
  EXPECT_EQ(error_of(rows.upper_neighbors(3, 4)).to_string(),
            "Encoding error: Buffer too short: expected at least 20 bytes, got 12");
  EXPECT_EQ(*rows.upper_vector_rows(Ids{5, 4}), (std::vector<std::optional<base::Bytes>>{std::nullopt, bytes({1, 2})}));
  const std::vector<CanonicalVectorRowKey> tokens = {token, keyspace.canonical_vector_row_key(4, 1), token};
  EXPECT_EQ(*rows.canonical_vector_rows(tokens),
            (std::vector<std::optional<base::Bytes>>{bytes({9, 9}), std::nullopt, bytes({9, 9})}));
  // A token of another name but the same scope and id is the reader's own.
  const VectorRowKeyspace renamed(v1::DataScope::legacy_unscoped(), "other", 7);
  EXPECT_EQ(*rows.canonical_vector_row(renamed.canonical_vector_row_key(4, 0xABCD)), bytes({9, 9}));
}

// Every reader answers alike over the storage transaction, the measured
// transaction and both read-view forms, and sees the transaction's own
// staged rows.
TEST_F(VectorRowsTest, ReadersAnswerAlikeOverEveryView) {
  write({{v1::VectorLayer0NeighborsKey{7, 1}, bytes({0x12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2})},
         {v1::VectorSimHashKey{7, 1}, bytes({1, 0, 0, 0, 0, 0, 0, 0})},
         {v1::VectorEntryCandidateKey{7, 1, 1}, base::Bytes()},
         {v1::VectorEntryCandidateNodeKey{7, 1}, bytes({0, 1})}});
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  ASSERT_TRUE(VectorWriteRows(measured, keyspace).put_entry_candidate(2, 3).has_value());
  ASSERT_TRUE(VectorWriteRows(measured, keyspace).put_layer0_neighbors(2, Ids{1}).has_value());
  auto pinned = execution::StableRequestReadView::acquire_on_writer(host().db());
  ASSERT_TRUE(pinned.has_value());

  auto answers = [&](const auto& view) {
    const VectorRows rows(view, keyspace);
    std::string out;
    const auto layer0 = rows.layer0_neighbor_rows(Ids{1, 2});
    for (const auto& row : *layer0) out += row ? std::to_string(row->size()) : "-";
    const auto simhashes = rows.simhash_rows(Ids{1, 2});
    for (const auto& row : *simhashes) out += std::to_string(static_cast<int>(row.kind));
    auto scan = rows.entry_candidates();
    while (auto next = scan->next()) {
      if (!*next) break;
      out += "(" + std::to_string((*next)->layer) + "," + std::to_string((*next)->node) + ")";
    }
    return out;
  };
  const std::string staged = "1110(3,2)(1,1)";
  EXPECT_EQ(answers(*tx), staged);
  EXPECT_EQ(answers(measured), staged);
  EXPECT_EQ(answers(VectorReadView::write_transaction(*tx)), staged);
  EXPECT_EQ(answers(VectorReadView::request_view(*pinned)), "1-10(1,1)");
}

TEST_F(VectorRowsTest, ClosedStoreErrorComesBackUnchanged) {
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  auto pinned = execution::StableRequestReadView::acquire_on_writer(host().db());
  ASSERT_TRUE(pinned.has_value());
  ASSERT_TRUE(host().db().close().has_value());
  const auto raw = tx->get(key(v1::VectorIndexMetadataKey{7}));
  ASSERT_FALSE(raw.has_value());
  const std::string expected = "Storage error: " + raw.error().to_string();
  EXPECT_EQ(error_of(VectorRows(*tx, keyspace).metadata()).to_string(), expected);
  EXPECT_EQ(error_of(VectorRows(measured, keyspace).layer0_row_exists(1)).to_string(), expected);
  const auto view = VectorReadView::write_transaction(*tx);
  EXPECT_EQ(view.get(key(v1::VectorIndexMetadataKey{7})).error().to_string(), raw.error().to_string());
  EXPECT_EQ(error_of(VectorRows(view, keyspace).simhash_rows(Ids{1})).to_string(), expected);

  const auto request = VectorReadView::request_view(*pinned);
  const auto raw_pinned = pinned->get(key(v1::VectorIndexMetadataKey{7}));
  ASSERT_FALSE(raw_pinned.has_value());
  EXPECT_EQ(request.get(key(v1::VectorIndexMetadataKey{7})).error().to_string(), raw_pinned.error().to_string());
  EXPECT_EQ(error_of(VectorRows(request, keyspace).metadata()).to_string(),
            "Storage error: " + raw_pinned.error().to_string());
}

}  // namespace
}  // namespace quarn::db::search::vector::testing
