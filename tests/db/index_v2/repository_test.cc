// Reads of canonical index records and handle revalidation over a real
// storage engine: the writer, a snapshot, a transaction, a request read
// view and a read-only reader following the writer. Broken rows are planted
// with raw puts.
#include "db/index_v2/repository/record_reads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/encoding/v1/values/index_v2/record.h"
#include "db/execution/read_view.h"
#include "execution/test_host.h"
#include "index_v2/record_fixtures.h"
#include "support/error_of.h"
#include "voreldb/txn/db_snapshot.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::repository {
namespace {

using base::Bytes;
using encoding::v1::DataScope;
using encoding::v1::TenantId;
using encoding::v1::values::index_v2::encode_index_record;
using execution::StableRequestReadView;
using execution::testing::TestHost;
using execution::testing::TestReaderHost;
using model::IndexStateEvent;
using quarn::testing_support::error_of;
using namespace model::testing;

const DataScope kUnscoped = DataScope::legacy_unscoped();
const DataScope kTenantA = DataScope::tenant(TenantId{0x1111111111111111, 1});
const DataScope kTenantB = DataScope::tenant(TenantId{0x2222222222222222, 2});

void put_record(TestHost& host, const DataScope& scope, const model::IndexRecordV2& record) {
  host.write({{index_record_key(scope, record.identity()), encode_index_record(record)}});
}

std::unique_ptr<voreldb::DbTransaction> begin(TestHost& host) {
  auto txn = host.db().begin(voreldb::IsolationMode::Snapshot);
  if (!txn) throw std::runtime_error(txn.error().to_string());
  return std::move(*txn);
}

// Runs `check` over each kind of view of the store as it stands now.
template <class F>
void for_each_view(TestHost& host, F check) {
  {
    SCOPED_TRACE("writer");
    check(host.db());
  }
  {
    SCOPED_TRACE("snapshot");
    auto snapshot = host.db().snapshot();
    ASSERT_TRUE(snapshot.has_value());
    check(**snapshot);
  }
  {
    SCOPED_TRACE("transaction");
    auto txn = begin(host);
    check(*txn);
    voreldb::DbTransaction::rollback(std::move(txn));
  }
  {
    SCOPED_TRACE("request view");
    auto view = StableRequestReadView::acquire_on_writer(host.db());
    ASSERT_TRUE(view.has_value());
    check(*view);
  }
  {
    SCOPED_TRACE("reader");
    // The reader replays what is durable: flush the writer's WAL first.
    ASSERT_TRUE(host.db().inner()->request_batch_writer_flush(false).has_value());
    TestReaderHost reader(host.objects());
    check(reader.reader());
  }
}

TEST(IndexRecordReads, PointReadsReturnRecordsAndHandlesOfActiveOnes) {
  TestHost host;
  const auto active = active_record(vector_definition(), 7, 4);
  const auto building = building_record(text_definition(), 8);
  put_record(host, kTenantA, active);
  put_record(host, kTenantA, building);
  const auto missing = secondary_definition().identity();

  for_each_view(host, [&](const auto& view) {
    EXPECT_EQ(load_index_record(view, kTenantA, active.identity()).value(), active);
    EXPECT_EQ(load_index_record(view, kTenantA, building.identity()).value(), building);
    EXPECT_EQ(load_index_record(view, kTenantA, missing).value(), std::nullopt);
    // The same identity in another scope has no record.
    EXPECT_EQ(load_index_record(view, kTenantB, active.identity()).value(), std::nullopt);

    EXPECT_EQ(load_active_handle(view, kTenantA, active.identity()).value(),
              catalog::ActiveIndexHandle::try_from_record(kTenantA, active));
    EXPECT_EQ(load_active_handle(view, kTenantA, building.identity()).value(), std::nullopt);
    EXPECT_EQ(load_active_handle(view, kTenantA, missing).value(), std::nullopt);
  });
}

TEST(IndexRecordReads, BrokenRowsFailEveryRead) {
  struct Case {
    std::string name;
    Bytes value;  // planted under the key of `identity`
    std::string point_error;
    std::string scan_error;
  };
  const auto identity = secondary_definition().identity();
  const auto other = active_record(secondary_definition("Person", "email"));
  const std::vector<Case> cases = {
      {"value of another identity", encode_index_record(other),
       "V2 index catalog corruption: canonical index point-read returned a different logical identity",
       "V2 index catalog corruption: canonical index key identity differs from its value"},
      {"undecodable value", Bytes::from_string("\x01\x01"), "Encoding error:", "Encoding error:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    put_record(host, kUnscoped, active_record(text_definition()));
    host.write({{index_record_key(kUnscoped, identity), c.value}});
    for_each_view(host, [&](const auto& view) {
      EXPECT_TRUE(error_of(load_index_record(view, kUnscoped, identity)).to_string().starts_with(c.point_error));
      EXPECT_TRUE(error_of(load_active_handle(view, kUnscoped, identity)).to_string().starts_with(c.point_error));
      EXPECT_TRUE(error_of(load_scope_catalog(view, kUnscoped, {})).to_string().starts_with(c.scan_error));
    });
  }
}

TEST(IndexRecordReads, ScopeCatalogHoldsOnlyActiveRecordsOfItsOwnScope) {
  TestHost host;
  // The same identities in two tenants and the unscoped space, with other
  // index ids in each.
  for (const auto& [scope, base] : {std::pair{kUnscoped, 10u}, std::pair{kTenantA, 20u}, std::pair{kTenantB, 30u}}) {
    put_record(host, scope, active_record(secondary_definition(), base));
    put_record(host, scope, active_record(vector_definition(), base + 1));
    put_record(host, scope, building_record(text_definition(), base + 2));
  }
  for_each_view(host, [&](const auto& view) {
    for (const auto& [scope, base] :
         {std::pair{kUnscoped, 10u}, std::pair{kTenantA, 20u}, std::pair{kTenantB, 30u}}) {
      auto loaded = load_scope_catalog(view, scope, {});
      ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
      std::vector<std::uint64_t> ids;
      for (const auto& handle : loaded->active_handles()) {
        EXPECT_EQ(handle.scope(), scope);
        ids.push_back(handle.index_id().value());
      }
      std::ranges::sort(ids);
      EXPECT_EQ(ids, (std::vector<std::uint64_t>{base, base + 1}));
      EXPECT_TRUE(loaded->runtime_catalog().contains_node_equality_scoped("Person\x1fname"));
      EXPECT_TRUE(loaded->runtime_catalog().text_definitions().empty());
    }
  });
}

TEST(IndexRecordReads, ScopeWithoutActiveRecordsKeepsTheConfiguredCatalog) {
  TestHost host;
  put_record(host, kTenantA, active_record(secondary_definition()));
  put_record(host, kUnscoped, building_record(vector_definition()));
  put_record(host, kUnscoped, transitioned(building_record(text_definition(), 9), IndexStateEvent::BeginAbort{}));
  config::RuntimeIndexCatalog configured;
  configured.insert_dynamic_index(range_definition());
  for_each_view(host, [&](const auto& view) {
    for (const auto& scope : {kUnscoped, kTenantB}) {
      auto loaded = load_scope_catalog(view, scope, configured);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
      EXPECT_EQ(loaded->handle_count(), 0u);
      EXPECT_EQ(loaded->runtime_catalog().planner_snapshot(), configured.planner_snapshot());
    }
  });
}

// A tenant whose id begins with the unscoped index-record prefix 06 01
// lies under that prefix: the unscoped load fails rather than reading the
// tenant's rows as its own.
TEST(IndexRecordReads, TenantUnderTheUnscopedPrefixFailsTheUnscopedLoad) {
  TestHost host;
  const DataScope shadow = DataScope::tenant(TenantId{0x0601000000000000, 5});
  put_record(host, kUnscoped, active_record(secondary_definition()));
  put_record(host, shadow, active_record(vector_definition()));
  auto loaded = load_scope_catalog(host.db(), kUnscoped, {});
  ASSERT_FALSE(loaded.has_value());
  // The tenant's own load is unaffected.
  auto tenant = load_scope_catalog(host.db(), shadow, {});
  ASSERT_TRUE(tenant.has_value()) << tenant.error().to_string();
  EXPECT_EQ(tenant->handle_count(), 1u);
}

TEST(IndexRecordReads, TransactionSeesItsOwnRecordWrites) {
  TestHost host;
  const auto record = active_record(secondary_definition());
  auto txn = begin(host);
  ASSERT_TRUE(txn->put(index_record_key(kTenantA, record.identity()).view(), encode_index_record(record).view())
                  .has_value());
  EXPECT_EQ(load_index_record(*txn, kTenantA, record.identity()).value(), record);
  EXPECT_EQ(load_index_record(host.db(), kTenantA, record.identity()).value(), std::nullopt);
  voreldb::DbTransaction::rollback(std::move(txn));
}

TEST(HandleRevalidation, CurrentHandlePassesAndReturnsItsRow) {
  TestHost host;
  const auto record = active_record(text_definition(), 7, 4);
  put_record(host, kTenantA, record);
  const auto handle = *catalog::ActiveIndexHandle::try_from_record(kTenantA, record);
  for_each_view(host, [&](const auto& view) { EXPECT_TRUE(revalidate_active_handle(view, handle).has_value()); });
  auto txn = begin(host);
  const auto row = revalidate_active_handle_row(*txn, handle);
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  EXPECT_EQ(row->key, index_record_key(kTenantA, record.identity()));
  EXPECT_EQ(row->value, encode_index_record(record));
  voreldb::DbTransaction::rollback(std::move(txn));
}

TEST(HandleRevalidation, StaleAfterTransitionOrDeletionWithTheHandlesOwnValues) {
  const auto record = active_record(vector_definition(), 7, 4);
  const auto handle = *catalog::ActiveIndexHandle::try_from_record(kUnscoped, record);
  const std::string stale = "stale index generation: index 7, generation 3, revision 4";
  struct Case {
    std::string name;
    std::optional<model::IndexRecordV2> current;  // nothing: the row is deleted
  };
  const std::vector<Case> cases = {
      {"drop begun", transitioned(record, IndexStateEvent::BeginDrop{operation_id(0x22)})},
      {"rewritten at the next revision", make_record(vector_definition(), record.state(), 7, 5)},
      {"row deleted", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    put_record(host, kUnscoped, record);
    auto pinned = StableRequestReadView::acquire_on_writer(host.db());
    ASSERT_TRUE(pinned.has_value());
    auto txn = begin(host);
    if (c.current) {
      put_record(host, kUnscoped, *c.current);
    } else {
      ASSERT_TRUE(txn->del(index_record_key(kUnscoped, record.identity()).view()).has_value());
      ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(txn)).has_value());
    }
    for_each_view(host, [&](const auto& view) {
      EXPECT_EQ(error_of(revalidate_active_handle(view, handle)).to_string(), stale);
    });
    // A view pinned before the change still sees the handle's record.
    EXPECT_TRUE(revalidate_active_handle(*pinned, handle).has_value());
    if (txn) voreldb::DbTransaction::rollback(std::move(txn));
  }
}

TEST(HandleRevalidation, TransactionSeesItsOwnRewrite) {
  TestHost host;
  const auto record = active_record(secondary_definition(), 7, 4);
  put_record(host, kTenantB, record);
  const auto handle = *catalog::ActiveIndexHandle::try_from_record(kTenantB, record);
  const auto dropping = transitioned(record, IndexStateEvent::BeginDrop{operation_id(0x22)});
  auto txn = begin(host);
  ASSERT_TRUE(txn->put(index_record_key(kTenantB, record.identity()).view(), encode_index_record(dropping).view())
                  .has_value());
  EXPECT_EQ(error_of(revalidate_active_handle(*txn, handle)).to_string(),
            "stale index generation: index 7, generation 3, revision 4");
  EXPECT_TRUE(revalidate_active_handle(host.db(), handle).has_value());
  voreldb::DbTransaction::rollback(std::move(txn));
}

TEST(HandleRevalidation, UndecodableRowIsAnEncodingError) {
  TestHost host;
  const auto record = active_record(secondary_definition());
  host.write({{index_record_key(kUnscoped, record.identity()), Bytes::from_string("\x01\x02junk")}});
  const auto handle = *catalog::ActiveIndexHandle::try_from_record(kUnscoped, record);
  EXPECT_EQ(error_of(revalidate_active_handle(host.db(), handle)).kind(), QuarnDbError::Kind::Encoding);
}

}  // namespace
}  // namespace quarn::db::index_v2::repository
