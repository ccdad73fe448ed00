// The database handle over real stores: writer and reader opens with their
// refusals, assembly, failed opens, the vector memory refresh task on a
// manual clock, and the close protocol with its races.
#include "db/handle/quarn_db.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/try.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/repository/bootstrap.h"
#include "db/index_v2/repository/record_reads.h"
#include "index_v2/record_fixtures.h"
#include "moto_server.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "voreldb/bytes_range.h"
#include "voreldb/db/builder.h"

namespace quarn::db {
namespace {

using namespace std::chrono_literals;
using encoding::v1::GlobalIndexV2Key;
using encoding::v1::values::index_v2::encode_metadata_value;
using encoding::v1::values::index_v2::IndexV2MetadataValue;
using index_v2::repository::global_key;
using testing_support::error_of;
using testing_support::ScopedEnv;
using Rows = std::map<std::string, std::string>;

std::string text(const base::Bytes& bytes) { return std::string(bytes.as_string_view()); }
std::string key_text(const GlobalIndexV2Key& key) { return text(global_key(key)); }
std::string value_text(const IndexV2MetadataValue& value) { return text(encode_metadata_value(value)); }

const std::string kMarker = key_text(GlobalIndexV2Key::StorageMarker{});
const std::string kLogical = key_text(GlobalIndexV2Key::LogicalIndexWatermark{});
const std::string kVector = key_text(GlobalIndexV2Key::VectorPhysicalWatermark{});
const std::string kMarkerV2 = value_text(IndexV2MetadataValue::StorageMarker{2});
const std::string kLogicalOne =
    value_text(IndexV2MetadataValue::LogicalIndexWatermark{index_v2::model::IndexId(1)});
const std::string kVectorOne =
    value_text(IndexV2MetadataValue::VectorPhysicalWatermark{index_v2::model::VectorPhysicalIndexId(1)});
const Rows kBootstrapRows = {{kMarker, kMarkerV2}, {kLogical, kLogicalOne}, {kVector, kVectorOne}};

Rows scan_all(const voreldb::Db& db) {
  Rows rows;
  auto iterator = db.scan(voreldb::BytesRange::unbounded());
  if (!iterator) {
    ADD_FAILURE() << iterator.error().to_string();
    return rows;
  }
  while (true) {
    auto row = iterator->next();
    if (!row) {
      ADD_FAILURE() << row.error().to_string();
      return rows;
    }
    if (!*row) return rows;
    rows.emplace(text((*row)->key), text((*row)->value));
  }
}

// Opens the bare engine over `store`, writes `rows` (none: only reads) and
// returns every row it then holds.
Rows with_bare_engine(const std::shared_ptr<objstore::ObjectStore>& store, const Rows& rows = {}) {
  auto db = voreldb::DbBuilder::create("db", store).build();
  if (!db) {
    ADD_FAILURE() << db.error().to_string();
    return {};
  }
  if (!rows.empty()) {
    voreldb::WriteBatch batch;
    for (const auto& [key, value] : rows) {
      EXPECT_TRUE(batch.put_with_options(base::as_bytes(key), base::as_bytes(value)).has_value());
    }
    EXPECT_TRUE(db->write_with_options(std::move(batch), voreldb::WriteOptions{}).has_value());
  }
  Rows stored = scan_all(*db);
  EXPECT_TRUE(db->close().has_value());
  return stored;
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

std::expected<QuarnDB, QuarnDbError> open_writer(const std::shared_ptr<objstore::ObjectStore>& store,
                                                 config::DbConfig config = config::DbConfig::create(),
                                                 HandleEnvironment environment = HandleEnvironment::standard()) {
  return open_writer_inner(std::move(config), store, "db", QuarnRuntimeDependencies::unavailable_persistent(),
                           std::move(environment));
}

std::expected<QuarnDB, QuarnDbError> open_reader(const std::shared_ptr<objstore::ObjectStore>& store) {
  return open_reader_inner(config::DbConfig::create(), store, "db", QuarnRuntimeDependencies::unavailable_persistent());
}

// Opens a writer over `store` and closes it again.
std::expected<void, QuarnDbError> open_and_close(const std::shared_ptr<objstore::ObjectStore>& store) {
  auto handle = open_writer(store);
  if (!handle) return std::unexpected(handle.error());
  return handle->close();
}

QuarnDB opened(std::expected<QuarnDB, QuarnDbError> handle) {
  if (!handle) throw std::runtime_error("open failed: " + handle.error().to_string());
  return std::move(*handle);
}

// ---- The three stores -------------------------------------------------------

enum class StoreKind { Memory, Disk, S3 };

class StoreKinds : public ::testing::TestWithParam<StoreKind> {
 protected:
  std::shared_ptr<objstore::ObjectStore> make_store() {
    switch (GetParam()) {
      case StoreKind::Memory:
        return objstore::InMemoryStore::create();
      case StoreKind::Disk: {
        auto disk = open_canonical_disk_store(dir_.path());
        if (!disk) throw std::runtime_error(disk.error().to_string());
        return disk->store;
      }
      case StoreKind::S3: {
        auto& moto = objstore::testing::MotoServer::instance();
        return moto.store_for(moto.create_bucket());
      }
    }
    return nullptr;
  }

  testing_support::TempDir dir_{"quarn-handle"};
  ScopedEnv key_{"AWS_ACCESS_KEY_ID", "testing"};
  ScopedEnv secret_{"AWS_SECRET_ACCESS_KEY", "testing"};
};

TEST_P(StoreKinds, ANewWriterWritesTheThreeBootstrapRowsAndLaterOpensNone) {
  const auto store = make_store();
  {
    const QuarnDB writer = opened(open_writer(store));
    EXPECT_EQ(scan_all(writer.inner()->storage.writer->db()), kBootstrapRows);
    EXPECT_FALSE(writer.is_reader());
    EXPECT_TRUE(writer.has_worker());
    EXPECT_TRUE(writer.has_refresh_task());
    ASSERT_TRUE(writer.close().has_value());
    EXPECT_FALSE(writer.has_worker());
    EXPECT_FALSE(writer.has_refresh_task());
  }
  {
    const QuarnDB writer = opened(open_writer(store));
    EXPECT_EQ(scan_all(writer.inner()->storage.writer->db()), kBootstrapRows);
    ASSERT_TRUE(writer.close().has_value());
  }
  const QuarnDB reader = opened(open_reader(store));
  EXPECT_TRUE(reader.is_reader());
  EXPECT_FALSE(reader.has_worker());
  EXPECT_FALSE(reader.has_refresh_task());
  EXPECT_TRUE(reader.close().has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreKinds, ::testing::Values(StoreKind::Memory, StoreKind::Disk, StoreKind::S3),
                         [](const auto& info) {
                           switch (info.param) {
                             case StoreKind::Memory: return std::string("Memory");
                             case StoreKind::Disk: return std::string("Disk");
                             case StoreKind::S3: return std::string("S3");
                           }
                           return std::string();
                         });

// ---- Refused stores and entries ----------------------------------------------

TEST(HandleOpen, RefusedStoresGiveTheirErrorAndStayAsTheyWere) {
  const std::string kNodeIds = std::string("\xFF") + "next_node_id";
  const std::string kEdgeIds = std::string("\xFF") + "next_edge_id";
  const std::string kEightBytes("\0\0\0\0\0\0\x03\xE8", 8);
  struct Case {
    const char* name;
    bool reader;
    Rows rows;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"graph data", false, {{"some graph key", "v"}}, "Migration required: non-empty storage has no V2 marker"},
      {"only id watermarks", false, {{kNodeIds, kEightBytes}, {kEdgeIds, kEightBytes}},
       "Migration required: non-empty storage has no V2 marker"},
      {"only the logical watermark", false, {{kLogical, kLogicalOne}},
       "Migration required: V2 storage bootstrap is partial"},
      {"only the vector watermark", false, {{kVector, kVectorOne}},
       "Migration required: V2 storage bootstrap is partial"},
      {"version 3", false,
       {{kMarker, value_text(IndexV2MetadataValue::StorageMarker{3})}, {kLogical, kLogicalOne}, {kVector, kVectorOne}},
       "Unsupported index storage version 3; this binary supports 2"},
      {"reader of an unmarked store", true, {{"some graph key", "v"}},
       "Migration required: read-only storage has no V2 marker"},
      {"reader without the logical watermark", true, {{kMarker, kMarkerV2}, {kVector, kVectorOne}},
       "Migration required: V2 logical index watermark is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto store = objstore::InMemoryStore::create();
    const Rows seeded = with_bare_engine(store, c.rows);
    const auto handle = c.reader ? open_reader(store) : open_writer(store);
    EXPECT_EQ(error_of(handle).to_string(), c.error);
    EXPECT_EQ(with_bare_engine(store), seeded);
  }
}

TEST(HandleOpen, EntriesRefuseSourcesAndSettingsThatDoNotFit) {
  testing_support::TempDir dir("quarn-handle");
  const auto token = ProcessLocalDatabaseToken::create("db");
  ASSERT_TRUE(token.has_value());
  const auto memory = [] { return QuarnDbSource{InMemorySource{"db"}}; };
  const auto disk = [&] { return QuarnDbSource{DiskSource{dir.path(), "db"}}; };
  config::DbConfig no_lease;
  no_lease.runtime.id_lease_size = 0;
  const auto none = QuarnRuntimeDependencies::unavailable_persistent;
  struct Case {
    const char* name;
    std::expected<QuarnDB, QuarnDbError> opened;
    std::string error;
  };
  Case cases[] = {
      {"writer of an in-memory source with dependencies",
       QuarnDB::open_with_runtime_dependencies(memory(), {}, none()),
       "Configuration error: process-local sources must use the coordinators owned by their token"},
      {"reader of an in-memory source with dependencies",
       QuarnDB::open_reader_with_runtime_dependencies(memory(), {}, none()),
       "Configuration error: process-local readers must use the coordinators owned by their token"},
      {"disk source with process-local dependencies",
       QuarnDB::open_with_runtime_dependencies(disk(), {}, token->runtime_dependencies()),
       "Configuration error: runtime dependencies do not match the database source topology"},
      {"reader of a disk source with process-local dependencies",
       QuarnDB::open_reader_with_runtime_dependencies(disk(), {}, token->runtime_dependencies()),
       "Configuration error: runtime dependencies do not match the database source topology"},
      {"an id lease of zero", QuarnDB::open_with_config(memory(), no_lease),
       "Configuration error: id lease size must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.opened).to_string(), c.error);
  }
  // No engine was opened over the directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db"));
}

TEST(HandleOpen, AReaderFromACloneOfTheTokenSeesTheWritersBootstrap) {
  const auto token = ProcessLocalDatabaseToken::create("db");
  ASSERT_TRUE(token.has_value());
  const QuarnDB writer = opened(QuarnDB::open(QuarnDbSource{ProcessLocalSource{*token}}));
  const ProcessLocalDatabaseToken clone = *token;
  const QuarnDB reader = opened(QuarnDB::open_reader(QuarnDbSource{ProcessLocalSource{clone}}));
  // A fresh in-memory source is another, empty database.
  EXPECT_FALSE(QuarnDB::open_reader(QuarnDbSource{InMemorySource{"db"}}).has_value());

  // One process shares the coordinators, nothing else.
  const auto& w = *writer.inner();
  const auto& r = *reader.inner();
  EXPECT_NE(w.index_leases, nullptr);
  EXPECT_EQ(w.index_leases, r.index_leases);
  EXPECT_EQ(w.blob_publication, r.blob_publication);
  EXPECT_NE(w.scope_gates, r.scope_gates);
  EXPECT_NE(w.caches.vector_memory.vectors, r.caches.vector_memory.vectors);
  EXPECT_NE(w.caches.vector_memory.hashers, r.caches.vector_memory.hashers);
  EXPECT_NE(w.blob_gc_gate, r.blob_gc_gate);
  EXPECT_NE(w.text_mutations, r.text_mutations);
  EXPECT_NE(w.uuid, r.uuid);
  EXPECT_EQ(w.capabilities.text.form, index_v2::worker::TextIndexCapability::Form::WithReaderLeases);
  EXPECT_TRUE(w.capabilities.secondary.lease_coordinator_present);
  // No reader allocates ids.
  EXPECT_EQ(r.storage.writer, nullptr);
  for (const QuarnDB* handle : {&writer, &reader}) {
    const auto scopes = handle->inner()->runtime_state->read([](const QuarnRuntimeState& s) { return s.loaded_scopes(); });
    EXPECT_EQ(scopes, std::vector<DataScope>{DataScope::legacy_unscoped()});
  }
  EXPECT_TRUE(reader.close().has_value());
  EXPECT_TRUE(writer.close().has_value());
}

TEST(HandleOpen, WithoutCoordinatorsTheTextFamilyIsUnavailable) {
  const QuarnDB writer = opened(open_writer(objstore::InMemoryStore::create()));
  const auto& capabilities = writer.inner()->capabilities;
  EXPECT_EQ(capabilities.text.form, index_v2::worker::TextIndexCapability::Form::Unavailable);
  EXPECT_FALSE(capabilities.secondary.lease_coordinator_present);
  EXPECT_FALSE(capabilities.vector.withheld);
  EXPECT_EQ(capabilities.secondary.step_values, (std::vector<std::uint64_t>{128, 8 << 20, 4096, 8 << 20}));
  EXPECT_EQ(capabilities.vector.step_values, (std::vector<std::uint64_t>{512, 8 << 20, 4096, 8 << 20, 8 << 20}));
  // The default lifecycle installs no driver.
  EXPECT_EQ(capabilities.secondary.driver, nullptr);
  EXPECT_EQ(capabilities.vector.driver, nullptr);
  EXPECT_EQ(writer.inner()->storage.writer->node_ids().inner().metadata_key().size(), 13u);
  EXPECT_TRUE(writer.close().has_value());
}

TEST(HandleOpen, PendingOperationsWithoutTheirLifecycleRefuseTheWriter) {
  const auto store = objstore::InMemoryStore::create();
  ASSERT_TRUE(open_and_close(store).has_value());
  const GlobalIndexV2Key::OperationPointer pointer{index_v2::model::IndexOperationId(base::Uuid::from_u64_pair(1, 2))};
  const Rows seeded = with_bare_engine(store, {{key_text(pointer), "pointer"}});
  EXPECT_EQ(error_of(open_writer(store)).to_string(),
            "Index lifecycle unavailable for dynamic indexes: canonical V2 state is not installed");
  EXPECT_EQ(with_bare_engine(store), seeded);
}

// The row of `record` in `scope`.
std::pair<std::string, std::string> record_row(const DataScope& scope, const index_v2::model::IndexRecordV2& record) {
  return {text(index_v2::repository::index_record_key(scope, record.identity())),
          text(encoding::v1::values::index_v2::encode_index_record(record))};
}

TEST(HandleOpen, LoadsOnlyTheActiveUnscopedIndexesAndRegistersThem) {
  using namespace index_v2::model::testing;
  const auto token = ProcessLocalDatabaseToken::create("db");
  ASSERT_TRUE(token.has_value());
  const std::shared_ptr<objstore::ObjectStore> store = token->object_store();
  ASSERT_TRUE(open_and_close(store).has_value());
  const auto tenant = DataScope::tenant(encoding::v1::TenantId{0, 5});
  with_bare_engine(store, {record_row(DataScope::legacy_unscoped(), active_record(secondary_definition("Person"), 11)),
                           record_row(DataScope::legacy_unscoped(), building_record(range_definition("Place"), 12)),
                           record_row(tenant, active_record(secondary_definition("Other"), 13))});
  {
    const QuarnDB writer = opened(open_writer(store));
    const auto handles = active_index_handles_loaded(*writer.inner()->runtime_state, DataScope::legacy_unscoped());
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0].index_id().value(), 11u);
    EXPECT_TRUE(writer.close().has_value());
  }
  // The token's lease coordinator learns the active generation at the
  // writer's open, so requests can lease it; a reader of the same token
  // shares that coordinator.
  const QuarnDB writer = opened(QuarnDB::open(QuarnDbSource{ProcessLocalSource{*token}}));
  const auto loaded = active_index_handles_loaded(*writer.inner()->runtime_state, DataScope::legacy_unscoped());
  ASSERT_EQ(loaded.size(), 1u);
  const index_v2::worker::LeaseGenerationKey key{loaded[0].scope(), loaded[0].index_id(), loaded[0].generation()};
  const index_v2::worker::LeaseCredentials holder{9, 9, 9};
  EXPECT_TRUE(writer.inner()->index_leases->acquire(key, holder).has_value());
  const QuarnDB reader = opened(QuarnDB::open_reader(QuarnDbSource{ProcessLocalSource{*token}}));
  EXPECT_EQ(reader.inner()->index_leases, writer.inner()->index_leases);
  EXPECT_TRUE(reader.inner()->index_leases->acquire(key, holder).has_value());
  EXPECT_TRUE(reader.close().has_value());
  EXPECT_TRUE(writer.close().has_value());
}

TEST(HandleOpen, VectorIndexesWithoutTheirLifecycleFailTheWarmUpAndWarnInTheRefresh) {
  using namespace index_v2::model::testing;
  const auto store = objstore::InMemoryStore::create();
  ASSERT_TRUE(open_and_close(store).has_value());
  with_bare_engine(store, {record_row(DataScope::legacy_unscoped(), active_record(vector_definition(), 21))});
  config::DbConfig warm;
  warm.cache.warm_vector_memory = true;
  EXPECT_EQ(error_of(open_writer(store, warm)).to_string(),
            "Index lifecycle unavailable for vector: canonical V2 state is not installed");
  // Without the warm-up the open succeeds, and the refresh task's first
  // pass fails the same way.
  const auto clock = std::make_shared<base::ManualClock>();
  base::LogCapture logs;
  const QuarnDB writer = opened(open_writer(store, config::DbConfig::create(),
                                            HandleEnvironment{clock, std::make_shared<IndexLifecycleFactory>(), nullptr}));
  clock->wait_for_waiters(1);
  EXPECT_TRUE(logs.contains(base::LogLevel::warn, kHandleLogTarget,
                            "failed to refresh vector memory stores [error=Index lifecycle unavailable for vector: "
                            "canonical V2 state is not installed]"));
  EXPECT_TRUE(writer.close().has_value());
}

config::DbConfig hybrid_config(const std::filesystem::path& dir) {
  config::DbConfig config;
  config.cache.mode = config::CacheMode::hybrid({dir.string(), 64 << 20, 8 << 20, {}});
  return config;
}

TEST(HandleOpen, TheHybridModeBuildsTheHandlesOwnCacheAndClosesItLast) {
  testing_support::TempDir dir("quarn-handle-hybrid");
  const auto store = objstore::InMemoryStore::create();
  const QuarnDB writer = opened(open_writer(store, hybrid_config(dir.path() / "cache")));
  EXPECT_NE(writer.inner()->caches.block_cache, nullptr);
  EXPECT_TRUE(writer.close().has_value());
  // The default mode keeps the engine's own cache and builds none.
  const QuarnDB plain = opened(open_writer(store));
  EXPECT_EQ(plain.inner()->caches.block_cache, nullptr);
  EXPECT_TRUE(plain.close().has_value());

  // A cache directory that cannot be made refuses the open before the
  // engine opens.
  const auto blocked = dir.path() / "file";
  { std::ofstream(blocked) << "x"; }
  const auto fresh = objstore::InMemoryStore::create();
  for (const bool reader : {false, true}) {
    const auto config = hybrid_config(blocked / "cache");
    const auto refused = reader ? open_reader_inner(config, fresh, "db", QuarnRuntimeDependencies::unavailable_persistent())
                                : open_writer(fresh, config);
    EXPECT_TRUE(error_of(refused).to_string().starts_with("Configuration error: failed to build Vorel hybrid cache"))
        << error_of(refused).to_string();
  }
  EXPECT_TRUE(with_bare_engine(fresh).empty());
}

// ---- Failed opens ------------------------------------------------------------

TEST(HandleOpen, EachFailingWriteOfTheOpenFailsItCleanlyAndTheNextOpenSucceeds) {
  // The writes a clean open makes, in order.
  std::vector<objstore::CallRecord> puts;
  {
    const auto recorder = objstore::FaultInjectingStore::create(objstore::InMemoryStore::create());
    const QuarnDB writer = opened(open_writer(recorder));
    for (const auto& call : recorder->calls()) {
      if (call.operation == objstore::Operation::Put) puts.push_back(call);
    }
    ASSERT_TRUE(writer.close().has_value());
  }
  ASSERT_FALSE(puts.empty());
  const std::size_t threads = thread_count();
  for (const auto& put : puts) {
    SCOPED_TRACE(put.path + " attempt " + std::to_string(put.attempt));
    const auto inner = objstore::InMemoryStore::create();
    const auto store = objstore::FaultInjectingStore::create(inner);
    store->add_rule(objstore::FaultRule{objstore::Operation::Put, put.path, put.attempt, put.attempt,
                                        objstore::Fault::fail_before(objstore::Error::not_implemented("fault", "no"))});
    const auto failed = open_writer(store);
    if (failed) {
      // A later write under the same name may land elsewhere; this one did
      // not fail the open.
      ASSERT_TRUE(failed->close().has_value());
      continue;
    }
    EXPECT_EQ(thread_count(), threads);
    const QuarnDB reopened = opened(open_writer(inner));
    EXPECT_EQ(scan_all(reopened.inner()->storage.writer->db()), kBootstrapRows);
    EXPECT_TRUE(reopened.close().has_value());
  }
}

// Hydration scripted by the test; counts the passes.
class ScriptedLifecycle final : public IndexLifecycleFactory {
 public:
  std::expected<void, QuarnDbError> hydrate_active_generations(std::span<const ActiveIndexHandle>,
                                                               VectorCacheRegistry&, SimHasherRegistry&,
                                                               std::optional<std::uint64_t> budget,
                                                               std::stop_token) const override {
    const std::lock_guard lock(mutex_);
    budgets_.push_back(budget);
    changed_.notify_all();
    if (fail_) return std::unexpected(QuarnDbError::configuration("hydration failed"));
    return {};
  }

  void fail(bool fail) {
    const std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  std::size_t calls() const {
    const std::lock_guard lock(mutex_);
    return budgets_.size();
  }
  std::vector<std::optional<std::uint64_t>> budgets() const {
    const std::lock_guard lock(mutex_);
    return budgets_;
  }
  // Bounded in real time, so a missing pass fails instead of hanging.
  void wait_for_calls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return budgets_.size() >= count; })) {
      ADD_FAILURE() << "no hydration call " << count;
    }
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::optional<std::uint64_t>> budgets_;
  bool fail_ = false;
};

class RefreshTaskTest : public ::testing::Test {
 protected:
  HandleEnvironment environment() const { return HandleEnvironment{clock_, lifecycle_, nullptr}; }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<ScriptedLifecycle> lifecycle_ = std::make_shared<ScriptedLifecycle>();
  std::shared_ptr<objstore::InMemoryStore> store_ = objstore::InMemoryStore::create();
};

TEST_F(RefreshTaskTest, AFailingWarmUpLeavesNoHandleAndNoThread) {
  ASSERT_TRUE(open_and_close(store_).has_value());
  const std::size_t threads = thread_count();
  config::DbConfig warm;
  warm.cache.warm_vector_memory = true;
  lifecycle_->fail(true);
  EXPECT_EQ(error_of(open_writer(store_, warm, environment())).to_string(), "Configuration error: hydration failed");
  EXPECT_EQ(lifecycle_->calls(), 1u);
  EXPECT_EQ(thread_count(), threads);
  lifecycle_->fail(false);
  const QuarnDB writer = opened(open_writer(store_, warm, environment()));
  EXPECT_EQ(scan_all(writer.inner()->storage.writer->db()), kBootstrapRows);
  EXPECT_TRUE(writer.close().has_value());
}

TEST_F(RefreshTaskTest, PassesRunAtOnceThenOnePeriodAfterTheLastAndStopWithClose) {
  const QuarnDB writer = opened(open_writer(store_, config::DbConfig::create(), environment()));
  lifecycle_->wait_for_calls(1);
  // The whole budget goes to the only loaded scope.
  EXPECT_EQ(lifecycle_->budgets()[0], 256u << 20);
  clock_->wait_for_waiters(1);
  clock_->advance(5s - 1ms);
  EXPECT_EQ(clock_->waiter_count(), 1u);
  EXPECT_EQ(lifecycle_->calls(), 1u);
  clock_->advance(1ms);
  lifecycle_->wait_for_calls(2);
  clock_->wait_for_waiters(1);
  EXPECT_TRUE(writer.close().has_value());
  clock_->advance(1h);
  EXPECT_EQ(lifecycle_->calls(), 2u);
}

TEST_F(RefreshTaskTest, AFailingPassWarnsAndRunsAgainAfterThePeriod) {
  base::LogCapture logs;
  lifecycle_->fail(true);
  const QuarnDB writer = opened(open_writer(store_, config::DbConfig::create(), environment()));
  lifecycle_->wait_for_calls(1);
  clock_->wait_for_waiters(1);
  EXPECT_TRUE(logs.contains(base::LogLevel::warn, kHandleLogTarget,
                            "failed to refresh vector memory stores [error=Configuration error: hydration failed]"));
  clock_->advance(5s);
  lifecycle_->wait_for_calls(2);
  EXPECT_TRUE(writer.close().has_value());
}

TEST_F(RefreshTaskTest, ReleasingTheHandleEndsTheTaskWithoutAnotherPass) {
  std::weak_ptr<QuarnDBInner> weak;
  {
    const QuarnDB writer = opened(open_writer(store_, config::DbConfig::create(), environment()));
    weak = writer.inner();
    lifecycle_->wait_for_calls(1);
    clock_->wait_for_waiters(1);
  }
  EXPECT_TRUE(weak.expired());
  clock_->advance(1h);
  EXPECT_EQ(lifecycle_->calls(), 1u);
}

TEST_F(RefreshTaskTest, TheBudgetIsSplitOverTheLoadedScopesInOrder) {
  const QuarnDB writer = opened(open_writer(store_, config::DbConfig::create(), environment()));
  lifecycle_->wait_for_calls(1);
  auto& inner = *writer.inner();
  for (const std::uint64_t tenant : {7u, 3u}) {
    ASSERT_TRUE(refresh_runtime_catalog(inner.storage.storage, *inner.scope_gates, *inner.runtime_state,
                                        DataScope::tenant(encoding::v1::TenantId{0, tenant}))
                    .has_value());
  }
  ASSERT_TRUE(writer.refresh_loaded_vector_memory_caches(10).has_value());
  ASSERT_TRUE(writer.refresh_loaded_vector_memory_caches(0).has_value());
  std::stop_source stopped;
  stopped.request_stop();
  ASSERT_TRUE(writer.refresh_loaded_vector_memory_caches(10, stopped.get_token()).has_value());
  const auto budgets = lifecycle_->budgets();
  using B = std::optional<std::uint64_t>;
  EXPECT_EQ(std::vector<B>(budgets.begin() + 1, budgets.end()),
            (std::vector<B>{4, 3, 3, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(writer.close().has_value());
}

TEST(VectorMemoryBudget, SplitsWithTheRemainderToTheFirstScopes) {
  using B = std::optional<std::uint64_t>;
  const std::vector<std::tuple<std::uint64_t, std::size_t, std::vector<B>>> cases = {
      {10, 3, {4, 3, 3}}, {9, 3, {3, 3, 3}}, {2, 3, {1, 1, 0}}, {0, 2, {std::nullopt, std::nullopt}}, {5, 1, {5}},
      {7, 0, {}}};
  for (const auto& [budget, scopes, shares] : cases) {
    EXPECT_EQ(split_vector_memory_budget(budget, scopes), shares) << budget << " over " << scopes;
  }
}

// ---- Close -------------------------------------------------------------------

// A worker cycle whose stop the test holds up.
class HeldCycle final : public index_v2::worker::IndexWorkerCycle {
 public:
  std::expected<void, QuarnDbError> run(index_v2::worker::WorkerCycleContext& context) override {
    while (context.signals.wait(context.clock, std::nullopt) != index_v2::worker::WorkerSignals::Woken::Stop) {
    }
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    ++returns_;
    return {};
  }
  void wait_until_stopping() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return stopping_; }));
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int returns() {
    const std::lock_guard lock(mutex_);
    return returns_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  int returns_ = 0;
};

class HeldLifecycle final : public IndexLifecycleFactory {
 public:
  std::shared_ptr<index_v2::worker::IndexWorkerCycle> make_worker_cycle() const override { return cycle; }
  std::shared_ptr<HeldCycle> cycle = std::make_shared<HeldCycle>();
};

TEST(HandleClose, ConcurrentClosesRunTheProtocolOnceAndShareItsOutcome) {
  const auto lifecycle = std::make_shared<HeldLifecycle>();
  const QuarnDB writer = opened(open_writer(objstore::InMemoryStore::create(), config::DbConfig::create(),
                                            HandleEnvironment{std::make_shared<base::SystemClock>(), lifecycle, nullptr}));
  auto first = std::async(std::launch::async, [&] { return writer.close(); });
  lifecycle->cycle->wait_until_stopping();
  auto second = std::async(std::launch::async, [&] { return writer.close(); });
  {
    std::unique_lock lock(writer.inner()->close_state.mutex);
    EXPECT_TRUE(std::holds_alternative<CloseState::Closing>(writer.inner()->close_state.state));
  }
  lifecycle->cycle->release();
  EXPECT_TRUE(first.get().has_value());
  EXPECT_TRUE(second.get().has_value());
  EXPECT_EQ(lifecycle->cycle->returns(), 1);
  base::LogCapture logs;
  EXPECT_TRUE(writer.close().has_value());
  EXPECT_TRUE(logs.entries().empty());
}

TEST(HandleClose, WorkAfterCloseFailsWithTheEnginesClosedError) {
  const QuarnDB writer = opened(open_writer(objstore::InMemoryStore::create()));
  ASSERT_TRUE(writer.close().has_value());
  const auto& db = writer.inner()->storage.writer->db();
  EXPECT_EQ(QuarnDbError(error_of(db.get(base::as_bytes(kMarker)))).to_string(), "Storage error: Closed error: db is closed");
  EXPECT_FALSE(writer.inner()->storage.writer->node_ids().allocate().has_value());
}

// Fails every write from now on, with an error the retrying layer gives up on.
void fail_every_put(objstore::FaultInjectingStore& store) {
  store.add_rule(objstore::FaultRule{objstore::Operation::Put, "*", 1, UINT64_MAX,
                                     objstore::Fault::fail_before(objstore::Error::not_implemented("fault", "no"))});
}

void write_row(const QuarnDB& handle) {
  voreldb::WriteBatch batch;
  ASSERT_TRUE(batch.put_with_options(base::as_bytes("row"), base::as_bytes("value")).has_value());
  voreldb::Db db = handle.inner()->storage.writer->db();
  (void)db.write_with_options(std::move(batch), voreldb::WriteOptions{0, false});
}

TEST(HandleClose, AFailedFlushIsLoggedAndReturnedByEveryLaterClose) {
  const auto store = objstore::FaultInjectingStore::create(objstore::InMemoryStore::create());
  const QuarnDB writer = opened(open_writer(store));
  fail_every_put(*store);
  write_row(writer);
  base::LogCapture logs;
  const auto closed = writer.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind(), QuarnDbError::Kind::Storage);
  EXPECT_FALSE(writer.has_worker());
  EXPECT_FALSE(writer.has_refresh_task());
  const auto again = writer.close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), closed.error().to_string());

  // The flush warning first, "db closed" last.
  std::vector<std::string> close_log;
  for (const auto& entry : logs.entries()) {
    if (entry.target == "voreldb::db" && entry.level >= base::LogLevel::info) {
      close_log.push_back(entry.message.substr(0, entry.message.find(" [")));
    }
  }
  ASSERT_FALSE(close_log.empty());
  EXPECT_EQ(close_log.front(), "failed to flush db during close");
  EXPECT_EQ(close_log.back(), "db closed");
}

TEST(HandleClose, AnEngineAlreadyFailedByATaskReturnsThatFailureFromEveryClose) {
  const auto store = objstore::FaultInjectingStore::create(objstore::InMemoryStore::create());
  const QuarnDB writer = opened(open_writer(store));
  fail_every_put(*store);
  auto status = writer.inner()->storage.writer->db().inner()->status_manager->subscribe();
  write_row(writer);
  // The WAL writer's next flush fails and closes the engine.
  ASSERT_TRUE(status.wait_for([](const auto& s) { return s.close_reason.has_value(); }).has_value());
  base::LogCapture logs;
  const auto closed = writer.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind(), QuarnDbError::Kind::Storage);
  EXPECT_EQ(error_of(writer.close()).to_string(), closed.error().to_string());
  EXPECT_TRUE(logs.contains(base::LogLevel::info, "voreldb::db", "db closed"));
}

TEST(HandleClose, ClosesRaceReadsCatalogRefreshesAndIdAllocations) {
  for (int round = 0; round < 3; ++round) {
    const QuarnDB writer = opened(open_writer(objstore::InMemoryStore::create()));
    auto& inner = *writer.inner();
    std::atomic<bool> go{false};
    std::vector<std::future<QuarnDbError>> workers;
    using Step = std::function<std::expected<void, QuarnDbError>()>;
    const auto until_error = [&](Step step) {
      return std::async(std::launch::async, [&go, step]() -> QuarnDbError {
        while (!go.load()) std::this_thread::yield();
        while (true) {
          auto result = step();
          if (!result) return QuarnDbError(result.error());
        }
      });
    };
    workers.push_back(until_error([&]() -> std::expected<void, QuarnDbError> {
      QUARN_TRY(inner.storage.writer->node_ids().allocate());
      return {};
    }));
    workers.push_back(until_error([&]() -> std::expected<void, QuarnDbError> {
      QUARN_TRY(inner.storage.writer->edge_ids().allocate_batch(3));
      return {};
    }));
    workers.push_back(until_error([&] {
      return refresh_runtime_catalog(inner.storage.storage, *inner.scope_gates, *inner.runtime_state,
                                     DataScope::legacy_unscoped());
    }));
    workers.push_back(until_error([&]() -> std::expected<void, QuarnDbError> {
      auto read = inner.storage.writer->db().get(base::as_bytes(kMarker));
      if (!read) return std::unexpected(QuarnDbError(read.error()));
      return {};
    }));
    go = true;
    auto closes = std::async(std::launch::async, [&] { return writer.close(); });
    EXPECT_TRUE(writer.close().has_value());
    EXPECT_TRUE(closes.get().has_value());
    for (auto& worker : workers) {
      const QuarnDbError error = worker.get();
      EXPECT_NE(error.to_string().find("db is closed"), std::string::npos) << error.to_string();
    }
  }
}

TEST(HandleClose, AReaderClosesOnceAndRefusesReadsAfter) {
  const auto store = objstore::InMemoryStore::create();
  const QuarnDB writer = opened(open_writer(store));
  const QuarnDB reader = opened(open_reader(store));
  EXPECT_TRUE(reader.close().has_value());
  EXPECT_TRUE(reader.close().has_value());
  const auto& db = *reader.inner()->storage.storage.reader_db();
  EXPECT_EQ(QuarnDbError(error_of(db->get(base::as_bytes(kMarker)))).to_string(), "Storage error: Closed error: db is closed");
  EXPECT_TRUE(writer.close().has_value());
}

}  // namespace
}  // namespace quarn::db
