// The singleton rows of the index storage (marker and watermarks), their
// checks at writer and reader open and in the writer continuity barrier,
// and the identifier allocators that draw from them.
#include "db/index_v2/repository/bootstrap.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/xoroshiro.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/execution/read_view.h"
#include "db/index_v2/lifecycle/operation_link.h"
#include "db/index_v2/repository/allocation.h"
#include "execution/test_host.h"
#include "support/error_of.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::index_v2::repository {
namespace {

using base::Bytes;
using encoding::v1::DataScope;
using encoding::v1::GlobalIndexV2Key;
using encoding::v1::Key;
using encoding::v1::values::index_v2::encode_metadata_value;
using encoding::v1::values::index_v2::IndexV2MetadataValue;
namespace values = encoding::v1::values::index_v2;
using execution::testing::TestHost;
using quarn::testing_support::error_of;

using Rows = std::vector<std::pair<Bytes, Bytes>>;

const Bytes kMarkerKey = global_key(GlobalIndexV2Key::StorageMarker{});
const Bytes kLogicalKey = global_key(GlobalIndexV2Key::LogicalIndexWatermark{});
const Bytes kVectorKey = global_key(GlobalIndexV2Key::VectorPhysicalWatermark{});

Bytes hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return Bytes(std::move(out));
}

Bytes marker(std::uint16_t version) { return encode_metadata_value(IndexV2MetadataValue::StorageMarker{version}); }
Bytes logical(std::uint64_t next) {
  return encode_metadata_value(IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(next)});
}
Bytes vector(std::uint64_t next) {
  return encode_metadata_value(IndexV2MetadataValue::VectorPhysicalWatermark{model::VectorPhysicalIndexId(next)});
}

// Every row of the store, in key order.
Rows dump(const voreldb::Db& db) {
  Rows rows;
  auto iterator = db.scan(voreldb::BytesRange::unbounded());
  EXPECT_TRUE(iterator.has_value());
  for (;;) {
    auto row = iterator->next();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return rows;
    rows.emplace_back((*row)->key, (*row)->value);
  }
}

std::unique_ptr<voreldb::DbTransaction> begin(TestHost& host) {
  auto txn = host.db().begin(voreldb::IsolationMode::Snapshot);
  if (!txn) throw std::runtime_error(txn.error().to_string());
  return std::move(*txn);
}

TEST(IndexStorageBootstrap, EmptyStoreGetsThreeRowsOnceAndThenValidates) {
  TestHost host;
  ASSERT_TRUE(bootstrap_writer(host.db()).has_value());
  std::string sentinel;
  for (int i = 0; i < 17; ++i) sentinel += "fe";
  const Rows expected = {
      {hex(sentinel + "01"), hex("01010002")},
      {hex(sentinel + "02"), hex("01020000000000000001")},
      {hex(sentinel + "03"), hex("01030000000000000001")},
  };
  EXPECT_EQ(dump(host.db()), expected);
  ASSERT_TRUE(bootstrap_writer(host.db()).has_value());
  EXPECT_EQ(dump(host.db()), expected);
  EXPECT_TRUE(require_reader_bootstrap(host.db()).has_value());
  auto snapshot = host.db().snapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(require_reader_bootstrap(**snapshot).has_value());
}

TEST(IndexStorageBootstrap, RefusedStoresStayByteIdentical) {
  const auto version_zero = [] {
    auto bytes = marker(2).to_vector();
    bytes[3] = 0;
    return Bytes(std::move(bytes));
  }();
  struct Case {
    std::string name;
    Rows rows;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"only the id allocators' rows",
       {{Key::metadata(std::string(encoding::v1::kNextNodeIdKey)).to_bytes(), Bytes::from_string("1")},
        {Key::metadata(std::string(encoding::v1::kNextEdgeIdKey)).to_bytes(), Bytes::from_string("1")}},
       "Migration required: non-empty storage has no V2 marker"},
      {"only a logical watermark", {{kLogicalKey, logical(1)}}, "Migration required: V2 storage bootstrap is partial"},
      {"only a vector watermark", {{kVectorKey, vector(1)}}, "Migration required: V2 storage bootstrap is partial"},
      {"version 1",
       {{kMarkerKey, marker(1)}, {kLogicalKey, logical(1)}, {kVectorKey, vector(1)}},
       "Migration required: index storage version 1 predates required version 2"},
      {"version 3",
       {{kMarkerKey, marker(3)}, {kLogicalKey, logical(1)}, {kVectorKey, vector(1)}},
       "Unsupported index storage version 3; this binary supports 2"},
      {"version 0",
       {{kMarkerKey, version_zero}, {kLogicalKey, logical(1)}, {kVectorKey, vector(1)}},
       "Migration required: malformed V2 storage marker: "},
      {"marker holding a watermark",
       {{kMarkerKey, logical(1)}, {kLogicalKey, logical(1)}, {kVectorKey, vector(1)}},
       "Migration required: V2 storage marker contains the wrong value kind"},
      {"logical row holding a vector watermark",
       {{kMarkerKey, marker(2)}, {kLogicalKey, vector(1)}, {kVectorKey, vector(1)}},
       "Migration required: V2 allocator record contains the wrong value kind"},
      {"vector row holding a logical watermark",
       {{kMarkerKey, marker(2)}, {kLogicalKey, logical(1)}, {kVectorKey, logical(1)}},
       "Migration required: V2 allocator record contains the wrong value kind"},
      {"both watermarks missing", {{kMarkerKey, marker(2)}},
       "Migration required: V2 logical index watermark is missing"},
      {"vector watermark missing", {{kMarkerKey, marker(2)}, {kLogicalKey, logical(1)}},
       "Migration required: V2 vector physical watermark is missing"},
      {"vector watermark undecodable",
       {{kMarkerKey, marker(2)}, {kLogicalKey, logical(1)}, {kVectorKey, hex("0103")}},
       "Migration required: malformed V2 vector physical watermark: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    for (const auto& [key, value] : c.rows) host.write({{key, value}});
    const Rows before = dump(host.db());
    const auto result = bootstrap_writer(host.db());
    EXPECT_TRUE(error_of(result).to_string().starts_with(c.error)) << result.error().to_string();
    EXPECT_EQ(dump(host.db()), before);
  }
}

TEST(IndexStorageBootstrap, ReaderRefusesAnUnmarkedStoreAndLeavesIt) {
  TestHost host;
  host.put(Key::metadata(std::string(encoding::v1::kNextNodeIdKey)).to_bytes(), "1");
  const Rows before = dump(host.db());
  EXPECT_EQ(error_of(require_reader_bootstrap(host.db())).to_string(),
            "Migration required: read-only storage has no V2 marker");
  EXPECT_EQ(dump(host.db()), before);
  // A marked store with a bad watermark fails the reader with the same
  // checks as the writer.
  host.write({{kMarkerKey, marker(2)}, {kLogicalKey, logical(1)}});
  EXPECT_EQ(error_of(require_reader_bootstrap(host.db())).to_string(),
            "Migration required: V2 vector physical watermark is missing");
}

TEST(WriterContinuityBarrier, WritesBackTheMarkerBytesSoBarriersConflict) {
  TestHost host;
  ASSERT_TRUE(bootstrap_writer(host.db()).has_value());
  const Rows before = dump(host.db());
  auto first = begin(host);
  auto second = begin(host);
  ASSERT_TRUE(stage_writer_continuity_barrier(*first).has_value());
  ASSERT_TRUE(stage_writer_continuity_barrier(*second).has_value());
  ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(first)).has_value());
  EXPECT_FALSE(voreldb::DbTransaction::commit(std::move(second)).has_value());
  EXPECT_EQ(dump(host.db()), before);

  TestHost unmarked;
  auto txn = begin(unmarked);
  EXPECT_EQ(error_of(stage_writer_continuity_barrier(*txn)).to_string(),
            "Migration required: writer continuity barrier found no V2 storage marker");
}

TEST(IdentifierAllocation, WatermarksStartAtOneAndAdvanceInTheTransaction) {
  TestHost host;
  ASSERT_TRUE(bootstrap_writer(host.db()).has_value());
  auto txn = begin(host);
  EXPECT_EQ(allocate_index_id(*txn).value(), model::IndexId(1));
  EXPECT_EQ(allocate_index_id(*txn).value(), model::IndexId(2));
  EXPECT_EQ(peek_vector_physical_id(*txn).value(), model::VectorPhysicalIndexId(1));
  EXPECT_EQ(peek_vector_physical_id(*txn).value(), model::VectorPhysicalIndexId(1));
  EXPECT_EQ(allocate_vector_physical_id(*txn).value(), model::VectorPhysicalIndexId(1));
  EXPECT_EQ(peek_vector_physical_id(*txn).value(), model::VectorPhysicalIndexId(2));
  ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(txn)).has_value());
  EXPECT_EQ(host.db().get(kLogicalKey.view()).value(), logical(3));
  EXPECT_EQ(host.db().get(kVectorKey.view()).value(), vector(2));
}

TEST(IdentifierAllocation, TwoTransactionsOnOneWatermarkConflict) {
  TestHost host;
  ASSERT_TRUE(bootstrap_writer(host.db()).has_value());
  auto first = begin(host);
  auto second = begin(host);
  EXPECT_EQ(allocate_index_id(*first).value(), model::IndexId(1));
  EXPECT_EQ(allocate_index_id(*second).value(), model::IndexId(1));
  ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(first)).has_value());
  // Id 1 was handed out once: the second commit is refused.
  EXPECT_FALSE(voreldb::DbTransaction::commit(std::move(second)).has_value());
  auto third = begin(host);
  EXPECT_EQ(allocate_index_id(*third).value(), model::IndexId(2));
}

TEST(IdentifierAllocation, BrokenWatermarksAreRefusedAndNotRewritten) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    Rows rows;
    bool vector_row;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"logical exhausted", {{kLogicalKey, logical(kMax)}}, false, "Identifier exhausted: logical index ID"},
      {"vector exhausted", {{kVectorKey, vector(kMax)}}, true, "Identifier exhausted: vector physical index ID"},
      {"logical holding a vector watermark", {{kLogicalKey, vector(4)}}, false,
       "Migration required: V2 logical index watermark contains the wrong value kind"},
      {"vector holding a logical watermark", {{kVectorKey, logical(4)}}, true,
       "Migration required: V2 vector physical watermark contains the wrong value kind"},
      {"logical missing", {}, false, "Migration required: V2 logical index watermark is missing"},
      {"vector missing", {}, true, "Migration required: V2 vector physical watermark is missing"},
      {"logical undecodable", {{kLogicalKey, hex("0102")}}, false,
       "Migration required: malformed V2 logical index watermark: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    for (const auto& [key, value] : c.rows) host.write({{key, value}});
    const Rows before = dump(host.db());
    auto txn = begin(host);
    if (c.vector_row) {
      EXPECT_TRUE(error_of(allocate_vector_physical_id(*txn)).to_string().starts_with(c.error));
      EXPECT_TRUE(error_of(peek_vector_physical_id(*txn)).to_string().starts_with(c.error));
    } else {
      EXPECT_TRUE(error_of(allocate_index_id(*txn)).to_string().starts_with(c.error));
    }
    ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(txn)).has_value());
    EXPECT_EQ(dump(host.db()), before);
  }
}

TEST(IdentifierAllocation, OperationIdSkipsTakenIdsAndGivesUpAfterSixteenDraws) {
  const DataScope scope = DataScope::tenant({5, 6});
  // The ids a seeded generator draws, taken in turn by a scoped operation
  // row and by a global pointer.
  constexpr std::uint64_t kSeed = 42;
  std::vector<model::IndexOperationId> drawn;
  auto rng = base::Xoroshiro128PlusPlus::from_seed(kSeed);
  for (int i = 0; i < 16; ++i) drawn.emplace_back(base::Uuid::v4(rng));
  const auto plant = [&](TestHost& host, std::size_t taken) {
    for (std::size_t i = 0; i < taken; ++i) {
      host.put(i % 2 == 0 ? lifecycle::scoped_operation_key(scope, drawn[i]) : lifecycle::global_operation_key(drawn[i]));
    }
  };
  int count = 0;
  auto seeded = [&count, rng = base::Xoroshiro128PlusPlus::from_seed(kSeed)]() mutable {
    ++count;
    return base::Uuid::v4(rng);
  };

  // Fifteen taken ids: the sixteenth draw is free.
  TestHost host;
  plant(host, 15);
  auto txn = begin(host);
  EXPECT_EQ(allocate_operation_id(*txn, scope, seeded).value(), drawn[15]);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(drawn[15].value().version(), 4);

  // All sixteen taken: the allocation fails after exactly sixteen draws.
  TestHost full;
  plant(full, 16);
  auto full_txn = begin(full);
  count = 0;
  EXPECT_EQ(error_of(allocate_operation_id(*full_txn, scope, seeded)).to_string(),
            "Identifier allocation failed for index operation ID after 16 attempts");
  EXPECT_EQ(count, 16);
}

work::VectorTenantPartition partition(std::string_view value) {
  auto p = work::VectorTenantPartition::try_new(Bytes::from_string(value));
  if (!p) std::abort();
  return std::move(*p);
}

TEST(VectorPartitionMapping, StagedOnceAndReadBackWithOneWatermarkStep) {
  const DataScope scope = DataScope::tenant({5, 6});
  const model::IndexId index(7);
  const model::IndexGenerationId generation(3);
  TestHost host;
  ASSERT_TRUE(bootstrap_writer(host.db()).has_value());

  auto txn = begin(host);
  EXPECT_EQ(load_vector_partition_mapping(*txn, scope, index, generation, partition("acme"), std::nullopt).value(),
            std::nullopt);
  EXPECT_EQ(stage_vector_partition_mapping(*txn, scope, index, generation, partition("acme"), std::nullopt).value(),
            model::VectorPhysicalIndexId(1));
  EXPECT_EQ(stage_vector_partition_mapping(*txn, scope, index, generation, partition("acme"), std::nullopt).value(),
            model::VectorPhysicalIndexId(1));
  EXPECT_EQ(stage_vector_partition_mapping(*txn, scope, index, generation, partition("beta"), std::nullopt).value(),
            model::VectorPhysicalIndexId(2));
  ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(txn)).has_value());
  EXPECT_EQ(host.db().get(kVectorKey.view()).value(), vector(3));

  // A later transaction and a request read view find the recorded ids.
  auto later = begin(host);
  EXPECT_EQ(stage_vector_partition_mapping(*later, scope, index, generation, partition("acme"), std::nullopt).value(),
            model::VectorPhysicalIndexId(1));
  ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(later)).has_value());
  EXPECT_EQ(host.db().get(kVectorKey.view()).value(), vector(3));
  auto view = execution::StableRequestReadView::acquire_on_writer(host.db());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(load_vector_partition_mapping(*view, scope, index, generation, partition("beta"), std::nullopt).value(),
            model::VectorPhysicalIndexId(2));
}

TEST(VectorPartitionMapping, BrokenRowsAndUnpartitionedGenerationsAreCorruption) {
  const DataScope scope = DataScope::legacy_unscoped();
  const model::IndexId index(7);
  const model::IndexGenerationId generation(3);
  const Bytes key = detail::vector_partition_mapping_key(scope, index, generation, partition("acme"));
  using values::IndexV2WorkValue;
  struct Case {
    std::string name;
    std::optional<Bytes> row;
    std::optional<model::VectorPhysicalIndexId> layout;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unpartitioned generation", std::nullopt, model::VectorPhysicalIndexId(4),
       "V2 index catalog corruption: vector partition mapping requested for an unpartitioned generation"},
      {"row of another generation",
       values::encode_work_value(IndexV2WorkValue::VectorPartitionMapping{
           index, model::IndexGenerationId(4), partition("acme"), model::VectorPhysicalIndexId(2)}),
       std::nullopt, "V2 index catalog corruption: vector partition mapping key and value disagree"},
      {"row of another partition",
       values::encode_work_value(IndexV2WorkValue::VectorPartitionMapping{index, generation, partition("beta"),
                                                                          model::VectorPhysicalIndexId(2)}),
       std::nullopt, "V2 index catalog corruption: vector partition mapping key and value disagree"},
      {"row of another kind",
       values::encode_work_value(IndexV2WorkValue::BuildDelta{index, generation, model::IndexElementKind::Node, 1}),
       std::nullopt, "V2 index catalog corruption: vector partition mapping key contains another V2 value kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    ASSERT_TRUE(bootstrap_writer(host.db()).has_value());
    if (c.row) host.write({{key, *c.row}});
    auto txn = begin(host);
    EXPECT_EQ(error_of(load_vector_partition_mapping(*txn, scope, index, generation, partition("acme"), c.layout))
                  .to_string(),
              c.error);
    EXPECT_EQ(error_of(stage_vector_partition_mapping(*txn, scope, index, generation, partition("acme"), c.layout))
                  .to_string(),
              c.error);
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::repository
