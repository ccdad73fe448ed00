// The outbox's keys, pointer codec, link loaders and small helpers, over a
// real storage engine with rows planted by raw puts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/outbox/link.h"
#include "execution/test_host.h"
#include "index_v2/outbox_fixtures.h"
#include "index_v2/planted_rows.h"
#include "support/error_of.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::index_v2::outbox {
namespace {

using execution::testing::TestHost;
using quarn::testing_support::error_of;
using namespace testing;
namespace values = encoding::v1::values::index_v2;

const std::string kCorrupt = "V2 index catalog corruption: ";

std::vector<std::uint8_t> bytes_of(const base::Bytes& bytes) {
  return {bytes.view().begin(), bytes.view().end()};
}

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t byte) {
  return std::vector<std::uint8_t>(n, byte);
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::uint8_t> be64(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  return out;
}

TEST(OutboxKeys, OperationKeysAndPointerValuesHaveTheirStoredBytes) {
  const auto id = model::testing::operation_id(0x11);
  const auto id_bytes = filled(16, 0x11);
  const auto tenant_prefix = concat({be64(3), be64(4)});
  EXPECT_EQ(bytes_of(scoped_operation_key(kUnscoped, id)), concat({{0x06, 0x02}, id_bytes}));
  EXPECT_EQ(bytes_of(scoped_operation_key(kTenant, id)),
            concat({tenant_prefix, {0x06, 0x02}, id_bytes}));
  EXPECT_EQ(bytes_of(global_operation_key(id)), concat({filled(17, 0xFE), {0x04}, id_bytes}));
  EXPECT_EQ(bytes_of(scoped_index_key(kTenant, building())), concat({tenant_prefix,
                                                                     {0x06, 0x01, 0x01, 0x01},
                                                                     {0, 0, 0, 6},
                                                                     {'P', 'e', 'r', 's', 'o', 'n'},
                                                                     {0, 0, 0, 4},
                                                                     {'n', 'a', 'm', 'e'}}));
  EXPECT_EQ(scoped_index_key(kTenant, building()),
            scoped_index_key_for_identity(kTenant, definition().identity()));

  struct Case {
    std::string name;
    OperationPointer pointer;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"unscoped",
       {kUnscoped, model::IndexId(7), model::IndexGenerationId(3), 1},
       concat({{0x01, 0x04, 0x00}, be64(7), be64(3), be64(1)})},
      {"tenant",
       {kTenant, model::IndexId(7), model::IndexGenerationId(3), 9},
       concat({{0x01, 0x04, 0x01}, tenant_prefix, be64(7), be64(3), be64(9)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes_of(encode_pointer(c.pointer)), c.bytes);
    const auto decoded = decode_pointer(base::ByteView(c.bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, c.pointer);
  }
  const auto watermark = values::encode_metadata_value(
      values::IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(4)});
  EXPECT_EQ(error_of(decode_pointer(watermark.view())).to_string(),
            kCorrupt + "operation pointer key contains a different metadata value kind");
  const auto trailing = concat({{0x01, 0x04, 0x00}, be64(7), be64(3), be64(1), {0x00}});
  EXPECT_EQ(error_of(decode_pointer(base::ByteView(trailing))).to_string(),
            "Encoding error: V2 value has 1 trailing bytes");
}

TEST(OutboxHelpers, DelayPageSizeAndErrorTexts) {
  struct Delay {
    std::uint64_t now, retry_at, expected;
  };
  for (const auto& d : std::vector<Delay>{{1000, 500, 0},
                                          {1000, 1000, 0},
                                          {1000, 1500, 500},
                                          {0, 60000, 30000},
                                          {0, UINT64_MAX, 30000},
                                          {UINT64_MAX, 0, 0}}) {
    EXPECT_EQ(observed_delay(d.now, d.retry_at), d.expected) << d.now << " " << d.retry_at;
  }
  EXPECT_EQ(error_of(OperationQueuePageSize::create(0)).to_string(),
            "Storage invariant violated: index operation queue page size must be non-zero");
  EXPECT_EQ(OperationQueuePageSize::create(64)->get(), 64u);
  base::Uuid::ByteArray raw{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0x4C, 0xDE,
                            0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
  EXPECT_EQ(operation_not_found(model::IndexOperationId(base::Uuid(raw))).to_string(),
            "Index operation not found: 01234567-89ab-4cde-8f01-23456789abcd");
  const auto refused =
      fresh(kUnscoped, op::IndexOperationKind::Build).progressed(scan_progress(kUnscoped, 5));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(operation_model_error(refused.error()).to_string(),
            kCorrupt + refused.error().to_string());
}

TEST(LoadExactLink, ReadsTheThreeRowsThroughTheTransaction) {
  const auto queued = fresh(kUnscoped, op::IndexOperationKind::Build);
  const auto running = claimed(queued);
  const auto parked =
      value_of(running.block({op::IndexOperationBlocker::ReaderCoordinationUnavailable{}}));
  const auto tenant_op = fresh(kTenant, op::IndexOperationKind::Build);
  const auto active_index = model::testing::active_record(definition(), 7, 1);
  const auto pointer_key = global_operation_key(op_id());
  struct Case {
    std::string name;
    Rows rows;
    DataScope scope;
    std::string error;  // empty: success
    bool found;
  };
  const std::vector<Case> cases = {
      {"queued link", link_rows(kUnscoped, building(), queued, pointer_of(kUnscoped, queued)),
       kUnscoped, "", true},
      {"claimed tenant link",
       link_rows(kTenant, building(), claimed(tenant_op), pointer_of(kTenant, claimed(tenant_op))),
       kTenant, "", true},
      {"operation without pointer", link_rows(kUnscoped, building(), queued, std::nullopt),
       kUnscoped, "", false},
      {"pointer without operation",
       {{pointer_key, encode_pointer(pointer_of(kUnscoped, queued))}},
       kUnscoped,
       "",
       false},
      {"tenant pointer read unscoped",
       link_rows(kTenant, building(), tenant_op, pointer_of(kTenant, tenant_op)), kUnscoped,
       kCorrupt + "operation pointer changed scope", false},
      {"tenant pointer read by another tenant",
       link_rows(kTenant, building(), tenant_op, pointer_of(kTenant, tenant_op)), kOtherTenant,
       kCorrupt + "operation pointer changed scope", false},
      {"no canonical index",
       {{scoped_operation_key(kUnscoped, op_id()), values::encode_operation_record(queued)},
        {pointer_key, encode_pointer(pointer_of(kUnscoped, queued))}},
       kUnscoped,
       kCorrupt + "operation has no canonical index",
       false},
      {"revision-1 pointer beside revision 2",
       link_rows(kUnscoped, building(), running,
                 OperationPointer{kUnscoped, model::IndexId(7), model::IndexGenerationId(3), 1}),
       kUnscoped, kCorrupt + "runnable pointer disagrees with its authoritative operation", false},
      {"blocked with pointer",
       link_rows(kUnscoped, building(), parked, pointer_of(kUnscoped, parked)), kUnscoped,
       kCorrupt + "non-runnable operation unexpectedly retains a pointer", false},
      {"active retaining a claimed operation",
       link_rows(kUnscoped, active_index, running, pointer_of(kUnscoped, running)), kUnscoped,
       kCorrupt + "canonical lifecycle state and retained operation disagree", false},
      {"revision mismatch before lifecycle",
       link_rows(kUnscoped, model::testing::active_record(definition(), 7, 2), running,
                 pointer_of(kUnscoped, running)),
       kUnscoped, kCorrupt + "canonical index and operation identity/revision fields disagree",
       false},
      {"pointer of another kind",
       {{pointer_key, values::encode_metadata_value(
                          values::IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(4)})}},
       kUnscoped,
       kCorrupt + "operation pointer key contains a different metadata value kind",
       false},
      {"undecodable operation",
       {{pointer_key, encode_pointer(pointer_of(kUnscoped, queued))},
        {scoped_operation_key(kUnscoped, op_id()), base::Bytes::from_string("\x01")}},
       kUnscoped,
       "Encoding error: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, c.rows);
    auto transaction = value_of(host.db().begin(voreldb::IsolationMode::Serializable));
    const auto result = load_exact_link(c.scope, op_id(), *transaction);
    index_v2::testing::expect_outcome(result, c.error);
    if (result) {
      EXPECT_EQ(result->has_value(), c.found);
      if (result->has_value()) {
        EXPECT_EQ((*result)->pointer.scope, c.scope);
      }
    }
  }
}

TEST(LoadExactLink, SeesTheTransactionsOwnWrites) {
  TestHost host;
  const auto queued = fresh(kUnscoped, op::IndexOperationKind::Build);
  auto transaction = index_v2::testing::transaction_with(
      host, link_rows(kUnscoped, building(), queued, pointer_of(kUnscoped, queued)));
  const auto link = load_exact_link(kUnscoped, op_id(), *transaction);
  ASSERT_TRUE(link.has_value() && link->has_value());
  EXPECT_EQ((*link)->operation, queued);
  EXPECT_EQ((*link)->index, building());
}

// The same rows read through a snapshot, the writer's Db and a reader.
TEST(ReadOperation, ChecksTheLinkThroughEveryReadView) {
  const auto queued = fresh(kUnscoped, op::IndexOperationKind::Build);
  const auto running = claimed(queued);
  const auto completed = value_of(running.complete(op::IndexOperationOutcome::Activated, 2));
  const auto active = model::testing::transitioned(building(), model::IndexStateEvent::Activate{});
  const auto pointer_key = global_operation_key(op_id());
  struct Case {
    std::string name;
    Rows rows;
    std::optional<IndexOperationRecord> expected;
    std::string error;
  };
  auto completed_with_stale_pointer =
      link_rows(kUnscoped, active, completed, pointer_of(kUnscoped, running));
  const std::vector<Case> cases = {
      {"absent", {}, std::nullopt, ""},
      {"queued", link_rows(kUnscoped, building(), queued, pointer_of(kUnscoped, queued)), queued,
       ""},
      {"completed with a stale pointer still stored", completed_with_stale_pointer, completed, ""},
      {"queued without pointer", link_rows(kUnscoped, building(), queued, std::nullopt),
       std::nullopt, kCorrupt + "runnable operation is missing its pointer"},
      {"no canonical index",
       {{scoped_operation_key(kUnscoped, op_id()), values::encode_operation_record(queued)}},
       std::nullopt,
       kCorrupt + "operation has no canonical index"},
      {"pointer of another kind",
       [&] {
         auto rows = link_rows(kUnscoped, building(), queued, std::nullopt);
         rows.emplace_back(
             pointer_key,
             values::encode_metadata_value(
                 values::IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(4)}));
         return rows;
       }(),
       std::nullopt, kCorrupt + "operation pointer key contains a different metadata value kind"},
      {"stale pointer of a queued operation",
       link_rows(kUnscoped, building(), value_of(running.progressed(scan_progress(kUnscoped, 5))),
                 OperationPointer{kUnscoped, model::IndexId(7), model::IndexGenerationId(3), 1}),
       std::nullopt, kCorrupt + "runnable pointer disagrees with its authoritative operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    voreldb::WriteBatch batch;
    for (const auto& [key, value] : c.rows)
      ASSERT_TRUE(batch.put_with_options(key.view(), value.view()).has_value());
    if (!c.rows.empty()) {
      ASSERT_TRUE(host.db()
                      .write_with_options(std::move(batch), voreldb::WriteOptions{0, true})
                      .has_value());
    }
    const auto check = [&](const auto& result) {
      index_v2::testing::expect_outcome(result, c.error);
      if (result) {
        EXPECT_EQ(*result, c.expected);
      }
    };
    check(read_operation(host.db(), kUnscoped, op_id()));
    const auto snapshot = value_of(host.db().snapshot());
    check(read_operation(*snapshot, kUnscoped, op_id()));
    execution::testing::TestReaderHost reader(host.objects());
    check(read_operation(reader.reader(), kUnscoped, op_id()));
    // Another scope holds nothing.
    EXPECT_EQ(value_of(read_operation(host.db(), kTenant, op_id())), std::nullopt);
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::outbox
