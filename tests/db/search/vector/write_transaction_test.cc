#include "db/search/vector/write_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "db/search/vector/row_reader.h"
#include "db/search/vector/row_writer.h"
#include "db/search/vector/simhash_cache.h"
#include "row_fixture.h"
#include "support/error_of.h"

namespace quarn::db::search::vector::testing {
namespace {

using testing_support::error_of;
using M = VectorWriteMeasurement;

base::Bytes text(std::string_view s) { return base::Bytes::from_string(s); }

TEST_F(VectorRowsTest, MeasurementCountsFinalWritesPerKey) {
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  EXPECT_EQ(*measured.measurement(), (M{0, 0}));
  EXPECT_EQ(*measured.measurement_since(measured.checkpoint()), (M{0, 0}));

  ASSERT_TRUE(measured.put(text("key1"), text("0123456789")).has_value());
  ASSERT_TRUE(measured.put(text("key1"), text("abc")).has_value());
  EXPECT_EQ(*measured.measurement(), (M{1, 4 + 3}));
  ASSERT_TRUE(measured.put(text("key2"), text("x")).has_value());
  ASSERT_TRUE(measured.del(text("key2")).has_value());
  ASSERT_TRUE(measured.del(text("never")).has_value());
  ASSERT_TRUE(measured.put_bytes(text("empty"), base::Bytes()).has_value());
  EXPECT_EQ(*measured.measurement(), (M{4, 7 + 4 + 5 + 5}));
  EXPECT_EQ(measured.recorder().calls(), 6u);

  // Reads see staged writes and leave the record alone.
  EXPECT_EQ(*measured.get(text("key1")), text("abc"));
  EXPECT_EQ(*measured.get(text("key2")), std::nullopt);
  const std::vector<base::Bytes> keys = {text("key2"), text("key1"), text("nope"), text("key1")};
  EXPECT_EQ(*measured.multi_get(keys),
            (std::vector<std::optional<base::Bytes>>{std::nullopt, text("abc"), std::nullopt, text("abc")}));
  auto scan = measured.scan_prefix(text("key"));
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ((*scan->next())->key, text("key1"));
  EXPECT_FALSE((*scan->next()).has_value());
  EXPECT_EQ(measured.recorder().calls(), 6u);
  EXPECT_EQ(*measured.measurement(), (M{4, 21}));
}

TEST_F(VectorRowsTest, CheckpointsSplitTheRecord) {
  auto tx = begin();
  auto other_tx = begin();
  const MeasuredVectorTransaction first(*tx);
  ASSERT_TRUE(first.put(text("a"), text("1")).has_value());
  ASSERT_TRUE(first.put(text("b"), text("22")).has_value());
  const auto checkpoint = first.checkpoint();
  // A second measured transaction over another storage transaction shares
  // the recorder, and its checkpoints.
  const auto second = MeasuredVectorTransaction::with_recorder(*other_tx, first.recorder());
  ASSERT_TRUE(second.put(text("a"), text("333")).has_value());
  ASSERT_TRUE(second.put(text("c"), text("")).has_value());
  EXPECT_EQ(*second.measurement_since(checkpoint), (M{2, 1 + 3 + 1}));
  EXPECT_EQ(*first.measurement(), (M{3, 4 + 3 + 1}));

  const MeasuredVectorTransaction stranger(*tx);
  EXPECT_EQ(error_of(stranger.measurement_since(first.checkpoint())).to_string(),
            "vector write checkpoint does not belong to the measured transaction state");
  // A checkpoint from the future of a recorder is foreign too.
  const auto late = first.checkpoint();
  const MeasuredVectorTransaction fresh(*tx);
  ASSERT_TRUE(fresh.put(text("z"), text("")).has_value());
  EXPECT_EQ(error_of(fresh.measurement_since(late)).kind(), VectorWriteMeasurementError::Kind::ForeignCheckpoint);
}

TEST_F(VectorRowsTest, RefusedPutIsNotRecorded) {
  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  const auto refused = measured.put(base::ByteView(), text("v"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), tx->put(base::ByteView(), text("v")).error().to_string());
  EXPECT_EQ(measured.recorder().calls(), 0u);
  EXPECT_EQ(*measured.measurement(), (M{0, 0}));
}

// Seeded random writer operations against a map of the index's rows: after
// commit the cleanup yields exactly the model's live keys, and the record
// equals the model's distinct keys and final bytes, also on a replay.
struct ModelOp {
  int kind;
  std::uint64_t node;
  std::uint16_t layer;
  std::uint64_t other;
};

void apply(const VectorWriteRows& writer, const ModelOp& op) {
  std::expected<void, QuarnDbError> done;
  const std::vector<std::uint64_t> pair = {op.other, op.node + 1};
  const std::vector<std::uint64_t> one = {op.other};
  switch (op.kind) {
    case 0: done = writer.put_layer0_neighbors(op.node, pair); break;
    case 1: done = writer.put_entry_candidate(op.node, op.layer); break;
    case 2: done = writer.put_reverse_locator(op.node, op.layer, op.other); break;
    case 3: done = writer.delete_reverse_locator(op.node, op.layer, op.other); break;
    case 4: done = writer.delete_layer0_neighbors(op.node); break;
    case 5: done = writer.put_upper_neighbors(static_cast<std::uint16_t>(op.layer + 1), op.node, one); break;
    default: done = writer.delete_entry_candidate_sorted(op.node, op.layer); break;
  }
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
}

std::vector<std::uint8_t> be(std::uint64_t value, int width) {
  std::vector<std::uint8_t> out;
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  return out;
}

void apply(std::map<base::Bytes, std::optional<base::Bytes>>& model, const VectorRowKeyspace& ks, const ModelOp& op) {
  const auto id = ks.index_id();
  auto value = [](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return std::optional<base::Bytes>(base::Bytes(std::move(out)));
  };
  switch (op.kind) {
    case 0: {
      std::vector<std::uint64_t> ids = {op.other, op.node + 1};
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::vector<std::vector<std::uint8_t>> parts = {{0x12}, be(ids.size(), 4)};
      for (const auto i : ids) parts.push_back(be(i, 8));
      model[ks.key(v1::VectorLayer0NeighborsKey{id, op.node})] = value(parts);
      break;
    }
    case 1:
      model[ks.key(v1::VectorEntryCandidateKey{id, op.layer, op.node})] = base::Bytes();
      model[ks.key(v1::VectorEntryCandidateNodeKey{id, op.node})] = value({be(op.layer, 2)});
      break;
    case 2: model[ks.key(v1::VectorReverseEdgeKey{id, op.node, op.layer, op.other})] = base::Bytes(); break;
    case 3: model[ks.key(v1::VectorReverseEdgeKey{id, op.node, op.layer, op.other})] = std::nullopt; break;
    case 4: model[ks.key(v1::VectorLayer0NeighborsKey{id, op.node})] = std::nullopt; break;
    case 5:
      model[ks.key(v1::VectorUpperNeighborsKey{id, static_cast<std::uint16_t>(op.layer + 1), op.node})] =
          value({be(1, 4), be(op.other, 8)});
      break;
    default: model[ks.key(v1::VectorEntryCandidateKey{id, op.layer, op.node})] = std::nullopt; break;
  }
}

TEST_F(VectorRowsTest, RandomWritesMatchAModel) {
  std::mt19937_64 random(61);
  std::vector<ModelOp> plan;
  for (int step = 0; step < 400; ++step) {
    plan.push_back(ModelOp{static_cast<int>(random() % 7), random() % 12, static_cast<std::uint16_t>(random() % 3),
                           random() % 12});
  }
  std::map<base::Bytes, std::optional<base::Bytes>> model;
  for (const auto& op : plan) apply(model, keyspace, op);
  M expected;
  std::vector<base::Bytes> live;
  for (const auto& [k, v] : model) {
    expected.operations += 1;
    expected.bytes += k.size() + (v ? v->size() : 0);
    if (v) live.push_back(k);
  }

  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  for (const auto& op : plan) apply(VectorWriteRows(measured, keyspace), op);
  EXPECT_EQ(*measured.measurement(), expected);
  auto replay_tx = begin();
  const MeasuredVectorTransaction replay(*replay_tx);
  for (const auto& op : plan) apply(VectorWriteRows(replay, keyspace), op);
  EXPECT_EQ(*replay.measurement(), expected);
  commit(std::move(tx));

  auto after = begin();
  std::vector<base::Bytes> committed;
  auto scan = VectorRows(*after, keyspace).cleanup_scan();
  ASSERT_TRUE(scan.has_value());
  while (true) {
    auto next = scan->next();
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    if (!*next) break;
    committed.push_back((*next)->key);
    EXPECT_EQ(*after->get((*next)->key), model.at((*next)->key));
  }
  EXPECT_EQ(committed, live);
}

TEST_F(VectorRowsTest, SimHashCacheStagesOneRow) {
  auto registry = SimHasherRegistry::make_default();
  auto cache = SimHashCache::try_new_scoped_in(7, 4, v1::DataScope::legacy_unscoped(), *registry);
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(error_of(SimHashCache::try_new_scoped_in(7, 0, v1::DataScope::legacy_unscoped(), *registry)).to_string(),
            "SimHasher dimension must be non-zero");
  SimHashIdentity v2 = SimHashIdentity::for_dimension(4);
  v2.algorithm_version = 2;
  EXPECT_EQ(error_of(SimHashCache::try_new_scoped_with_identity(7, v1::DataScope::legacy_unscoped(), v2, *registry))
                .to_string(),
            "unsupported SimHasher algorithm version 2");

  auto tx = begin();
  const MeasuredVectorTransaction measured(*tx);
  const std::vector<float> vector = {0.5f, -1.0f, 2.0f, 0.25f};
  EXPECT_EQ(error_of(cache->compute_and_cache_measured(measured, 3, std::span(vector).first(3))).to_string(),
            "Invalid vector dimension: expected 4, got 3");
  EXPECT_EQ(measured.recorder().calls(), 0u);

  const auto simhash = cache->compute_and_cache_measured(measured, 3, vector);
  ASSERT_TRUE(simhash.has_value());
  EXPECT_EQ(*simhash, *cache->hasher().hash_from_slice(vector));
  EXPECT_EQ(*measured.measurement(), (M{1, 18 + 8}));
  const auto rows = VectorRows(measured, keyspace).simhash_rows(std::vector<std::uint64_t>{3});
  EXPECT_EQ(*rows, std::vector<SimHashRow>{SimHashRow::of(*simhash)});
}

}  // namespace
}  // namespace quarn::db::search::vector::testing
