// The handle's runtime state over a real storage engine: the scopes it holds,
// its accessors, and loads of a scope's catalog on the writer and on a
// reader whose state moves during the load.
#include "db/handle/runtime_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/repository/record_reads.h"
#include "base/clock.h"
#include "execution/test_host.h"
#include "index_v2/record_fixtures.h"
#include "support/error_of.h"
#include "support/fault_text.h"

namespace quarn::db {
namespace {

using encoding::v1::TenantId;
using encoding::v1::values::index_v2::encode_index_record;
using execution::testing::TestHost;
using execution::testing::TestReaderHost;
using index_v2::repository::index_record_key;
using testing_support::error_of;
using testing_support::fault_text;
using namespace index_v2::model::testing;

const DataScope kUnscoped = DataScope::legacy_unscoped();
const DataScope kTenantLow = DataScope::tenant(TenantId{0, 0xFFFFFFFFFFFFFFFF});
const DataScope kTenantHigh = DataScope::tenant(TenantId{1, 0});
const DataScope kTenantTop = DataScope::tenant(TenantId{0xFFFFFFFFFFFFFFFF, 0});

void put_record(TestHost& host, const DataScope& scope, const index_v2::model::IndexRecordV2& record) {
  host.write({{index_record_key(scope, record.identity()), encode_index_record(record)}});
}

config::RuntimeIndexCatalog configured_with_range() {
  config::RuntimeIndexCatalog configured;
  configured.insert_dynamic_index(range_definition());
  return configured;
}

LoadedV2ScopeCatalog empty_catalog(const DataScope& scope, config::RuntimeIndexCatalog configured = {}) {
  return LoadedV2ScopeCatalog(scope, std::move(configured));
}

TEST(QuarnRuntimeState, LoadedScopesComeInScopeOrder) {
  QuarnRuntimeState state;
  for (const auto& scope : {kTenantTop, kTenantHigh, kUnscoped, kTenantLow}) {
    state.replace_catalog(scope, empty_catalog(scope));
  }
  // Tenant ids compare as unsigned 128-bit numbers: high word first.
  const std::vector<DataScope> expected = {kUnscoped, kTenantLow, kTenantHigh, kTenantTop};
  EXPECT_EQ(state.loaded_scopes(), expected);
  // A second install of a scope replaces it and adds no entry.
  state.replace_catalog(kTenantHigh, empty_catalog(kTenantHigh, configured_with_range()));
  EXPECT_EQ(state.loaded_scopes(), expected);
  EXPECT_EQ(state.planner_snapshot(kTenantHigh), configured_with_range().planner_snapshot());
}

TEST(QuarnRuntimeState, UnloadedScopesAnswerWithoutLoading) {
  SharedRuntimeState shared;
  EXPECT_TRUE(active_index_handles_loaded(shared, kTenantLow).empty());
  shared.read([&](const QuarnRuntimeState& state) {
    EXPECT_EQ(state.configured_catalog_for_load(kTenantLow).planner_snapshot(),
              config::RuntimeIndexCatalog().planner_snapshot());
    EXPECT_TRUE(state.loaded_scopes().empty());
  });
}

TEST(QuarnRuntimeState, BrokenInvariantsAreProgramFaults) {
  SharedRuntimeState shared;
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"runtime catalog of an unloaded scope", [&] { (void)runtime_config_snapshot_loaded(shared, kUnscoped); },
       "scoped catalog must be loaded before runtime access"},
      {"planner snapshot of an unloaded scope",
       [&] { shared.read([](const QuarnRuntimeState& s) { return s.planner_snapshot(kTenantLow); }); },
       "scoped catalog must be loaded before runtime access"},
      {"configured catalog of an unloaded scope", [&] { (void)configured_index_catalog_loaded(shared, kUnscoped); },
       "scoped catalog must be loaded before configured maintenance"},
      {"catalog of another scope",
       [&] { shared.write([](QuarnRuntimeState& s) { s.replace_catalog(kUnscoped, empty_catalog(kTenantLow)); }); },
       "loaded catalog scope must match its map key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault_text(c.call), c.fault);
  }
  // Nothing was installed, and the lock was released on every fault.
  EXPECT_TRUE(shared.write([](QuarnRuntimeState& s) { return s.loaded_scopes(); }).empty());
}

// Loads of one scope on the writer: only active records reach the runtime
// catalog and the handles; the configured catalog is kept.
TEST(QuarnRuntimeState, WriterLoadKeepsConfiguredAndAddsActiveIndexes) {
  TestHost host;
  const auto active = active_record(secondary_definition(), 11);
  put_record(host, kUnscoped, active);
  put_record(host, kUnscoped, building_record(text_definition(), 12));
  put_record(host, kTenantLow, active_record(vector_definition(), 13));
  const QuarnStorage storage = QuarnStorage::writer(host.db());

  SharedRuntimeState shared;
  auto loaded = load_runtime_catalog(storage, kUnscoped, configured_with_range());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  shared.write([&](QuarnRuntimeState& s) { s.replace_catalog(kUnscoped, std::move(*loaded)); });

  const auto handles = active_index_handles_loaded(shared, kUnscoped);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].index_id().value(), 11u);
  const auto runtime = runtime_config_snapshot_loaded(shared, kUnscoped);
  EXPECT_TRUE(runtime.contains_node_equality_scoped("Person\x1fname"));
  EXPECT_TRUE(runtime.contains_node_range_scoped("Person\x1f" "age"));
  EXPECT_TRUE(runtime.text_definitions().empty());
  EXPECT_EQ(configured_index_catalog_loaded(shared, kUnscoped).planner_snapshot(),
            configured_with_range().planner_snapshot());

  // A scope without records: the runtime catalog is the configured one.
  auto empty = load_runtime_catalog(storage, kTenantHigh, configured_with_range());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->handle_count(), 0u);
  EXPECT_EQ(empty->runtime_catalog().planner_snapshot(), configured_with_range().planner_snapshot());
}

TEST(QuarnRuntimeState, WriterLoadOnAClosedStoreFails) {
  TestHost host;
  const QuarnStorage storage = QuarnStorage::writer(host.db());
  ASSERT_TRUE(host.db().close().has_value());
  const QuarnDbError error = error_of(load_runtime_catalog(storage, kUnscoped, {}));
  EXPECT_EQ(error.kind(), QuarnDbError::Kind::Storage);
  EXPECT_TRUE(error.to_string().starts_with("Storage error: ")) << error.to_string();
}

class RuntimeCatalogRefreshTest : public ::testing::Test {
 protected:
  std::size_t handle_count(const DataScope& scope) { return active_index_handles_loaded(state_, scope).size(); }

  TestHost host_;
  std::shared_ptr<base::FailPointRegistry> failpoints_ = std::make_shared<base::FailPointRegistry>();
  QuarnStorage storage_ = QuarnStorage::writer(host_.db(), failpoints_);
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  index_v2::worker::IndexScopeGates gates_{clock_};
  SharedRuntimeState state_;
};

TEST_F(RuntimeCatalogRefreshTest, FirstRefreshStartsEmptyAndLaterOnesKeepTheConfiguredCatalog) {
  put_record(host_, kTenantLow, active_record(secondary_definition(), 11));
  put_record(host_, kTenantLow, building_record(text_definition(), 12));
  ASSERT_TRUE(refresh_runtime_catalog(storage_, gates_, state_, kTenantLow).has_value());
  EXPECT_EQ(handle_count(kTenantLow), 1u);
  EXPECT_EQ(configured_index_catalog_loaded(state_, kTenantLow).planner_snapshot(),
            config::RuntimeIndexCatalog().planner_snapshot());
  EXPECT_TRUE(runtime_config_snapshot_loaded(state_, kTenantLow).text_definitions().empty());

  // A scope loaded at open with a configured catalog keeps it across
  // refreshes, while its dynamic indexes follow storage.
  state_.write([](QuarnRuntimeState& s) { s.replace_catalog(kUnscoped, empty_catalog(kUnscoped, configured_with_range())); });
  put_record(host_, kUnscoped, active_record(vector_definition(), 13));
  ASSERT_TRUE(refresh_runtime_catalog(storage_, gates_, state_, kUnscoped).has_value());
  EXPECT_EQ(handle_count(kUnscoped), 1u);
  const auto runtime = runtime_config_snapshot_loaded(state_, kUnscoped);
  EXPECT_EQ(runtime.vector_definitions().size(), 1u);
  EXPECT_TRUE(runtime.contains_node_range_scoped("Person\x1f" "age"));
  EXPECT_EQ(configured_index_catalog_loaded(state_, kUnscoped).planner_snapshot(),
            configured_with_range().planner_snapshot());
  EXPECT_EQ(state_.read([](const QuarnRuntimeState& s) { return s.loaded_scopes(); }),
            (std::vector<DataScope>{kUnscoped, kTenantLow}));
}

TEST_F(RuntimeCatalogRefreshTest, FailedRefreshKeepsThePreviousCatalogAndReleasesItsGate) {
  const auto record = active_record(secondary_definition(), 11);
  put_record(host_, kUnscoped, record);
  ASSERT_TRUE(refresh_runtime_catalog(storage_, gates_, state_, kUnscoped).has_value());
  const auto before = state_.read([](const QuarnRuntimeState& s) { return s.planner_snapshot(kUnscoped); });

  // An undecodable row under the scope's index-record prefix.
  host_.write({{index_record_key(kUnscoped, text_definition().identity()), base::Bytes::from_string("\x01\x01")}});
  const QuarnDbError error = error_of(refresh_runtime_catalog(storage_, gates_, state_, kUnscoped));
  EXPECT_EQ(error.kind(), QuarnDbError::Kind::Encoding);
  EXPECT_EQ(state_.read([](const QuarnRuntimeState& s) { return s.planner_snapshot(kUnscoped); }), before);
  EXPECT_EQ(handle_count(kUnscoped), 1u);
  EXPECT_FALSE(gates_.catalog_refresh_gate(kUnscoped)->exclusive_held());

  // A row that names another identity than its key.
  host_.write({{index_record_key(kUnscoped, text_definition().identity()), encode_index_record(record)}});
  EXPECT_EQ(error_of(refresh_runtime_catalog(storage_, gates_, state_, kUnscoped)).to_string(),
            "V2 index catalog corruption: canonical index key identity differs from its value");
  EXPECT_EQ(state_.read([](const QuarnRuntimeState& s) { return s.planner_snapshot(kUnscoped); }), before);

  // Once the row is repaired the next refresh installs.
  put_record(host_, kUnscoped, active_record(text_definition(), 12));
  ASSERT_TRUE(refresh_runtime_catalog(storage_, gates_, state_, kUnscoped).has_value());
  EXPECT_EQ(handle_count(kUnscoped), 2u);
}

// The first refresh holds the gate while it is paused after its load; the
// second waits for the gate, then loads the newer records and installs last.
TEST_F(RuntimeCatalogRefreshTest, ConcurrentRefreshesOfOneScopeInstallOneAfterTheOther) {
  put_record(host_, kUnscoped, active_record(secondary_definition(), 11));
  failpoints_->pause(kRefreshAfterLoadFailPoint, 1);
  std::expected<void, QuarnDbError> first_result;
  std::thread first([&] { first_result = refresh_runtime_catalog(storage_, gates_, state_, kUnscoped); });
  failpoints_->wait_for_paused(kRefreshAfterLoadFailPoint, 1);

  put_record(host_, kUnscoped, active_record(vector_definition(), 12));
  std::expected<void, QuarnDbError> second_result;
  std::thread second([&] { second_result = refresh_runtime_catalog(storage_, gates_, state_, kUnscoped); });
  clock_->wait_for_waiters(1);
  EXPECT_TRUE(gates_.catalog_refresh_gate(kUnscoped)->exclusive_held());
  // Nothing is installed while the first refresh holds its load.
  EXPECT_TRUE(state_.read([](const QuarnRuntimeState& s) { return s.loaded_scopes(); }).empty());

  failpoints_->disable(kRefreshAfterLoadFailPoint);
  first.join();
  second.join();
  ASSERT_TRUE(first_result.has_value());
  ASSERT_TRUE(second_result.has_value());
  EXPECT_EQ(handle_count(kUnscoped), 2u);
}

TEST_F(RuntimeCatalogRefreshTest, ReaderRefreshThatSeesItsStatusMoveInstallsNothing) {
  put_record(host_, kUnscoped, active_record(secondary_definition(), 11));
  host_.put_durable(TestHost::node_key(kUnscoped, 1));
  TestReaderHost reader_host(host_.objects());
  auto reader = std::shared_ptr<voreldb::DbReader>(std::shared_ptr<voreldb::DbReader>{}, &reader_host.reader());
  const QuarnStorage storage = QuarnStorage::reader(reader, failpoints_);
  // A reader whose status stands loads and installs.
  ASSERT_TRUE(refresh_runtime_catalog(storage, gates_, state_, kUnscoped).has_value());
  EXPECT_EQ(handle_count(kUnscoped), 1u);
  const auto before = state_.read([](const QuarnRuntimeState& s) { return s.planner_snapshot(kUnscoped); });

  // The close moves the reader's status (its close reason) between the scan
  // and the second reading.
  failpoints_->pause(kRefreshAfterLoadFailPoint, 1);
  std::expected<void, QuarnDbError> moved;
  std::thread refresh([&] { moved = refresh_runtime_catalog(storage, gates_, state_, kUnscoped); });
  failpoints_->wait_for_paused(kRefreshAfterLoadFailPoint, 1);
  ASSERT_TRUE(reader_host.reader().close().has_value());
  failpoints_->disable(kRefreshAfterLoadFailPoint);
  refresh.join();
  EXPECT_EQ(error_of(moved).to_string(), "Request read view changed during execution; retry the request");
  EXPECT_EQ(state_.read([](const QuarnRuntimeState& s) { return s.planner_snapshot(kUnscoped); }), before);
  EXPECT_EQ(handle_count(kUnscoped), 1u);
}

}  // namespace
}  // namespace quarn::db
