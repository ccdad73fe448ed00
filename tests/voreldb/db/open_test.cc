// The writer's open: settings checks, a new and an existing root, recovery
// of unflushed WAL tables, fencing of older writers and the disk-cache
// preload.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <string>

#include "base/logging.h"
#include "../cached_object_store/cache_test_util.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "support/python_oracle.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/writer_tasks.h"
#include "voreldb/txn/db_snapshot.h"
#include "voreldb/txn/db_transaction.h"
#include "writer_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Bytes;
using writer_testing::HookStore;
using writer_testing::puts;

std::vector<std::string> listed(os::ObjectStore& store, std::string_view prefix) {
  std::vector<std::string> names;
  auto objects = store.list_all(*os::Path::parse(prefix), std::nullopt);
  if (!objects) ADD_FAILURE() << objects.error().to_string();
  for (const auto& meta : objects.value_or(std::vector<os::ObjectMeta>{})) names.push_back(meta.location.str());
  std::sort(names.begin(), names.end());
  return names;
}

std::string wal_name(std::uint64_t id) { return fmt::format("db/wal/{:020}.sst", id); }

std::size_t object_size(os::ObjectStore& store, std::string_view path) {
  auto got = store.get(*os::Path::parse(path));
  if (!got) return SIZE_MAX;
  return got->body.size();
}

// The newest visible value of `key` through the writer's read engine.
std::optional<std::string> read(const Db& db, std::string_view key) {
  const DbInner& inner = *db.inner();
  auto found = inner.reader->get_key_value_with_options(quarn::base::as_bytes(key), ReadOptions{}, inner.state->view(),
                                                        std::nullopt, std::nullopt);
  if (!found) {
    ADD_FAILURE() << found.error().to_string();
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  return std::string((*found)->value.as_string_view());
}

struct OpenTest : ::testing::Test {
  std::shared_ptr<os::InMemoryStore> memory = os::InMemoryStore::create();

  Settings quiet_settings() const {
    Settings settings;
    settings.flush_interval = WideDuration::millis(5);
    return settings;
  }
  DbBuilder builder(std::shared_ptr<os::ObjectStore> store = nullptr) const {
    return DbBuilder::create("db", store ? std::move(store) : memory).with_settings(quiet_settings());
  }
  static WriteOptions durable() {
    WriteOptions options;
    options.await_durable = true;
    return options;
  }
};

TEST_F(OpenTest, SettingsAreCheckedBeforeAnyIo) {
  struct Case {
    std::uint64_t parallelism;
    std::uint64_t wal_flushes;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {0, 0, "invalid configuration: l0_flush_parallelism must be at least 1"},
      {0, 4096, "invalid configuration: l0_flush_parallelism must be at least 1"},
      {4, 4095, "invalid configuration: max_wal_flushes_before_l0_flush must be at least 4096"},
      {4, 0, "invalid configuration: max_wal_flushes_before_l0_flush must be at least 4096"},
      {1, 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("parallelism={} wal_flushes={}", c.parallelism, c.wal_flushes));
    auto store = os::InMemoryStore::create();
    auto faults = os::FaultInjectingStore::create(store);
    Settings settings = quiet_settings();
    settings.l0_flush_parallelism = c.parallelism;
    settings.max_wal_flushes_before_l0_flush = c.wal_flushes;
    auto db = DbBuilder::create("db", faults).with_settings(settings).build();
    if (c.message) {
      ASSERT_FALSE(db.has_value());
      EXPECT_EQ(db.error().msg(), *c.message);
      EXPECT_EQ(db.error().kind(), ErrorKind::invalid());
      EXPECT_TRUE(faults->calls().empty());
    } else {
      ASSERT_TRUE(db.has_value()) << db.error().msg();
      EXPECT_TRUE(db->close().has_value());
    }
  }
}

TEST_F(OpenTest, AnEmptyRootGetsAManifestAnEpochAndAFence) {
  quarn::base::LogCapture logs;
  auto db = builder().build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  // Version 1 creates the database, version 2 claims the writer epoch,
  // version 3 the compactor epoch.
  EXPECT_EQ(listed(*memory, "db/manifest"),
            (std::vector<std::string>{"db/manifest/00000000000000000001.manifest",
                                      "db/manifest/00000000000000000002.manifest",
                                      "db/manifest/00000000000000000003.manifest"}));
  EXPECT_EQ(listed(*memory, "db/wal"), std::vector<std::string>{wal_name(1)});
  EXPECT_EQ(object_size(*memory, wal_name(1)), 0u);
  const DbInner& inner = *db->inner();
  {
    const auto view = inner.state->view();
    EXPECT_TRUE(view.memtable()->is_empty());
    EXPECT_TRUE(view.imm_memtable().empty());
    EXPECT_EQ(view.state()->manifest.value.writer_epoch, 1u);
    EXPECT_EQ(view.core().next_wal_sst_id, 2u);
  }
  EXPECT_EQ(inner.oracle->last_committed_seq(), 0u);

  auto json = to_json_string(quiet_settings());
  ASSERT_TRUE(json.has_value());
  EXPECT_TRUE(logs.contains(spdlog::level::info, "voreldb::db::builder",
                            fmt::format("opening VorelDB database [path=db, settings={}]", *json)));

  // The writer's first WAL table lands above its own fence.
  ASSERT_TRUE(db->write_with_options(puts({"a"}), durable()).has_value());
  EXPECT_EQ(listed(*memory, "db/wal"), (std::vector<std::string>{wal_name(1), wal_name(2)}));
  EXPECT_TRUE(db->close().has_value());
}

TEST_F(OpenTest, TheOpeningLineIsValidJsonToPython) {
  quarn::base::LogCapture logs;
  auto db = builder().build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  std::string line;
  for (const auto& entry : logs.entries()) {
    if (entry.target == "voreldb::db::builder" && entry.message.starts_with("opening VorelDB database")) {
      line = entry.message;
    }
  }
  ASSERT_FALSE(line.empty());
  const std::string prefix = "opening VorelDB database [path=db, settings=";
  ASSERT_TRUE(line.starts_with(prefix) && line.ends_with("]")) << line;
  const std::string json = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  const std::string answer = quarn::testing::run_python_code(
      "import json, sys\n"
      "s = json.loads(sys.stdin.read())\n"
      "print(s['l0_flush_parallelism'], s['max_wal_flushes_before_l0_flush'], s['flush_interval'])\n",
      json, quarn::testing::python_with({"json"}));
  EXPECT_EQ(answer, "4 4096 005ms\n");
  EXPECT_TRUE(db->close().has_value());
}

TEST_F(OpenTest, TheOpeningLineFallsBackToTheDebugForm) {
  // A cache folder whose name is no UTF-8 has no JSON form.
  testing::TempFolder folder;
  Settings settings = quiet_settings();
  settings.object_store_cache_options.root_folder = folder.path() / "cache\xff";
  ASSERT_FALSE(to_json_string(settings).has_value());
  quarn::base::LogCapture logs;
  auto db = DbBuilder::create("db", memory).with_settings(settings).build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  EXPECT_TRUE(logs.contains(spdlog::level::info, "voreldb::db::builder",
                            fmt::format("opening VorelDB database [path=db, settings={}]", debug_string(settings))));
  EXPECT_TRUE(db->close().has_value());
}

TEST_F(OpenTest, ACleanReopenReplaysNothing) {
  {
    auto db = builder().build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(db->write_with_options(puts({fmt::format("k{}", i)}, fmt::format("v{}", i)), durable()).has_value());
    }
    ASSERT_TRUE(db->close().has_value());
    EXPECT_EQ(error_of(db->write_with_options(puts({"late"}), durable())).msg(), "db is closed");
  }
  auto db = builder().build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  const DbInner& inner = *db->inner();
  const auto view = inner.state->view();
  EXPECT_EQ(view.core().last_l0_seq, 5u);
  EXPECT_EQ(inner.oracle->last_committed_seq(), 5u);
  EXPECT_EQ(inner.oracle->last_remote_persisted_seq(), 5u);
  EXPECT_TRUE(view.memtable()->is_empty());
  EXPECT_TRUE(view.imm_memtable().empty());
  EXPECT_EQ(view.state()->manifest.value.writer_epoch, 2u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read(*db, fmt::format("k{}", i)), fmt::format("v{}", i));
  EXPECT_TRUE(db->close().has_value());
}

TEST_F(OpenTest, AReopenAfterACrashRestoresUnflushedWal) {
  struct Case {
    const char* name;
    std::uint64_t l0_sst_size_bytes;  // 1: every WAL table a memtable of its own
    std::uint64_t max_unflushed_bytes;
    std::size_t min_frozen;
    // Held back during replay, the open waits for level-0 flushes, which
    // move last_l0_seq.
    bool held_back;
  };
  const Case cases[] = {
      {"one memtable", 64ULL << 20, 1ULL << 40, 0, false},
      {"a memtable per WAL table", 1, 1ULL << 40, 2, false},
      {"held back by back-pressure", 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = os::InMemoryStore::create();
    Settings settings = quiet_settings();
    // A first writer flushes two rows to level 0, then a second writes
    // three more that only reach the WAL before it dies.
    {
      auto db = DbBuilder::create("db", store).with_settings(settings).build();
      ASSERT_TRUE(db.has_value()) << db.error().msg();
      ASSERT_TRUE(db->write_with_options(puts({"a"}, "1"), durable()).has_value());
      ASSERT_TRUE(db->write_with_options(puts({"b"}, "1"), durable()).has_value());
      ASSERT_TRUE(db->close().has_value());
    }
    {
      auto db = DbBuilder::create("db", store).with_settings(settings).build();
      ASSERT_TRUE(db.has_value()) << db.error().msg();
      ASSERT_TRUE(db->write_with_options(puts({"a"}, "2"), durable()).has_value());
      WriteBatch batch;
      ASSERT_TRUE(batch.del(quarn::base::as_bytes("b")).has_value());
      ASSERT_TRUE(db->write_with_options(std::move(batch), durable()).has_value());
      ASSERT_TRUE(db->write_with_options(puts({"c"}, "2"), durable()).has_value());
      // Dropped without a close: the tasks stop, nothing is flushed further.
    }
    settings.l0_sst_size_bytes = c.l0_sst_size_bytes;
    settings.max_unflushed_bytes = c.max_unflushed_bytes;
    auto db = DbBuilder::create("db", store).with_settings(settings).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    const DbInner& inner = *db->inner();
    // One view, so the level-0 sequence and the frozen memtables are read
    // from the same state.
    const auto view = inner.state->view();
    const std::uint64_t last_l0_seq = view.core().last_l0_seq;
    if (c.held_back) {
      EXPECT_GT(last_l0_seq, 2u);
    } else if (c.min_frozen == 0) {
      EXPECT_EQ(last_l0_seq, 2u);
    } else {
      // The flusher starts with the open and may already have written some
      // replayed memtables (one row each) to level 0.
      EXPECT_GE(last_l0_seq, 2u);
      EXPECT_LE(last_l0_seq, 5u);
      EXPECT_GE(view.imm_memtable().size() + (last_l0_seq - 2), c.min_frozen);
    }
    EXPECT_EQ(inner.oracle->last_committed_seq(), 5u);
    EXPECT_EQ(inner.oracle->last_seq(), 5u);
    EXPECT_EQ(inner.oracle->last_remote_persisted_seq(), 5u);
    EXPECT_EQ(read(*db, "a"), "2");
    EXPECT_EQ(read(*db, "b"), std::nullopt);
    EXPECT_EQ(read(*db, "c"), "2");
    if (!c.held_back) {
      // New writes continue the sequence above the replayed rows.
      auto written = db->write_with_options(puts({"d"}, "3"), durable());
      ASSERT_TRUE(written.has_value()) << written.error().msg();
      EXPECT_EQ(written->seq, 6u);
    }
    EXPECT_TRUE(db->close().has_value());
  }
}

TEST_F(OpenTest, ARecordedWalStoreOrSegmentExtractorIsRefused) {
  struct Case {
    const char* name;
    std::function<void(ManifestCore&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"wal store", [](ManifestCore& core) { core.wal_object_store_uri = "s3://elsewhere/wal"; },
       "wal store reconfiguration unsupported"},
      {"extractor", [](ManifestCore& core) { core.segment_extractor_name = "slash"; },
       "segment extractor configuration mismatch (persisted: Some(\"slash\"), configured: None)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = os::InMemoryStore::create();
    ManifestCore core;
    c.edit(core);
    std::stop_source stop;
    auto manifests = writer_testing::make_manifest_store(store, stop.get_token());
    ASSERT_TRUE(StoredManifest::create_new_db(manifests, core, std::make_shared<DefaultSystemClock>()).has_value());
    auto db = builder(store).build();
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().msg(), c.message);
    // Nothing was claimed or fenced.
    EXPECT_EQ(listed(*store, "db/manifest").size(), 1u);
    EXPECT_TRUE(listed(*store, "db/wal").empty());
  }
}

TEST_F(OpenTest, TheFenceMovesPastIdsTakenMeanwhile) {
  auto hooked = std::make_shared<HookStore>(memory);
  // An older writer takes ids 1 and 2 just before each fence put reaches
  // the store.
  std::atomic<int> taken{0};
  hooked->set_before_put([&](const os::Path& location, const os::PutOptions& options) -> std::optional<os::Error> {
    if (writer_testing::is_wal_path(location) && options.mode.kind == os::PutMode::Kind::Create && taken < 2) {
      ++taken;
      EXPECT_TRUE(memory->put(location, Bytes()).has_value());
    }
    return std::nullopt;
  });
  auto db = builder(hooked).build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  hooked->set_before_put(nullptr);
  EXPECT_EQ(listed(*memory, "db/wal"), (std::vector<std::string>{wal_name(1), wal_name(2), wal_name(3)}));
  EXPECT_EQ(db->inner()->state->view().core().next_wal_sst_id, 4u);
  ASSERT_TRUE(db->write_with_options(puts({"a"}), durable()).has_value());
  EXPECT_EQ(listed(*memory, "db/wal").back(), wal_name(4));
  EXPECT_TRUE(db->close().has_value());
}

TEST_F(OpenTest, ASecondOpenFencesTheFirst) {
  struct Case {
    const char* name;
    // What the first writer does after the second opened.
    std::function<std::expected<void, Error>(Db&)> act;
  };
  const Case cases[] = {
      {"next WAL write",
       [](Db& db) -> std::expected<void, Error> {
         QUARN_TRY(db.write_with_options(puts({"x"}), durable()));
         return {};
       }},
      // The close flushes the memtable to level 0, whose manifest update
      // meets the newer epoch.
      {"next manifest update", [](Db& db) { return db.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = os::InMemoryStore::create();
    auto first = builder(store).build();
    ASSERT_TRUE(first.has_value()) << first.error().msg();
    WriteOptions quick;  // stays in the memtable of the first writer
    ASSERT_TRUE(first->write_with_options(puts({"before"}), quick).has_value());
    if (std::string_view(c.name) == "next manifest update") {
      ASSERT_TRUE(first->inner()->request_batch_writer_flush(false).has_value());
    }
    auto second = builder(store).build();
    ASSERT_TRUE(second.has_value()) << second.error().msg();
    auto refused = c.act(*first);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().msg(), "detected newer DB client");
    EXPECT_EQ(refused.error().kind(), ErrorKind::closed(CloseReason::Fenced));
    EXPECT_EQ(error_of(first->check_closed()).msg(), "detected newer DB client");
    // The second writer keeps working, and sees what the first made durable.
    ASSERT_TRUE(second->write_with_options(puts({"after"}), durable()).has_value());
    if (std::string_view(c.name) == "next manifest update") {
      EXPECT_EQ(read(*second, "before"), "v");
    }
    EXPECT_TRUE(second->close().has_value());
  }
}

TEST_F(OpenTest, AWalTableVanishingDuringReplay) {
  struct Case {
    const char* name;
    bool newer_writer;
    std::string message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"with a newer epoch", true, "detected newer DB client", ErrorKind::closed(CloseReason::Fenced)},
      {"without", false, "object store error", ErrorKind::data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = os::InMemoryStore::create();
    {
      auto db = builder(store).build();
      ASSERT_TRUE(db.has_value()) << db.error().msg();
      ASSERT_TRUE(db->write_with_options(puts({"a"}), durable()).has_value());
    }
    auto hooked = std::make_shared<HookStore>(store);
    std::atomic<bool> vanished{false};
    // The table vanishes once this writer's fence is down, so the WAL id
    // probe before it still sees the table.
    std::atomic<bool> fenced{false};
    hooked->set_before_put([&](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
      if (writer_testing::is_wal_path(location)) fenced = true;
      return std::nullopt;
    });
    hooked->set_before_get([&](const os::Path& location) -> std::optional<os::Error> {
      if (!fenced || location.str() != wal_name(2)) return std::nullopt;
      if (!vanished.exchange(true) && c.newer_writer) {
        // A newer writer claims the next epoch before the table goes.
        std::stop_source stop;
        auto manifests = writer_testing::make_manifest_store(store, stop.get_token());
        auto clock = std::make_shared<DefaultSystemClock>();
        auto loaded = StoredManifest::load(manifests, clock);
        EXPECT_TRUE(loaded.has_value());
        EXPECT_TRUE(FenceableManifest::init_writer(std::move(*loaded), std::chrono::seconds(10), clock).has_value());
      }
      return os::Error::not_found("hook", location.str());
    });
    auto db = builder(hooked).build();
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(vanished.load());
    EXPECT_EQ(db.error().msg(), c.message);
    EXPECT_EQ(db.error().kind(), c.kind);
    // Every task of the failed open has stopped and let go of the store.
    hooked->set_before_get(nullptr);
    hooked->set_before_put(nullptr);
    EXPECT_EQ(hooked.use_count(), 1);
  }
}

TEST_F(OpenTest, APreloadFillsTheDiskCacheWithLevelZero) {
  struct Case {
    std::optional<PreloadLevel> level;
    bool preloads;
  };
  const Case cases[] = {{PreloadLevel::L0Sst, true}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preloads ? "L0Sst" : "absent");
    auto store = os::InMemoryStore::create();
    {
      auto db = builder(store).build();
      ASSERT_TRUE(db.has_value()) << db.error().msg();
      ASSERT_TRUE(db->write_with_options(puts({"a", "b"}), durable()).has_value());
      ASSERT_TRUE(db->close().has_value());
    }
    const std::vector<std::string> l0 = listed(*store, "db/compacted");
    ASSERT_EQ(l0.size(), 1u);

    testing::TempFolder folder;
    auto faults = os::FaultInjectingStore::create(store);
    Settings settings = quiet_settings();
    settings.object_store_cache_options.root_folder = folder.path();
    settings.object_store_cache_options.preload_disk_cache_on_startup = c.level;
    auto db = DbBuilder::create("db", faults).with_settings(settings).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    std::vector<std::string> fetched;
    for (const auto& call : faults->calls()) {
      if (call.operation == os::Operation::Get && !call.head && call.path.starts_with("db/compacted")) {
        fetched.push_back(call.path);
      }
    }
    EXPECT_EQ(fetched, c.preloads ? l0 : std::vector<std::string>{});
    EXPECT_TRUE(db->close().has_value());
  }
}


TEST_F(OpenTest, AnOpenedWriterRunsTransactionsAndSnapshots) {
  auto db = builder().build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  ASSERT_TRUE(db->write_with_options(puts({"a"}, "1"), durable()).has_value());
  auto snapshot = db->snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().msg();

  auto txn = db->begin(IsolationMode::Snapshot);
  ASSERT_TRUE(txn.has_value()) << txn.error().msg();
  ASSERT_TRUE((*txn)->put(quarn::base::as_bytes("a"), quarn::base::as_bytes("2")).has_value());
  auto own = (*txn)->get(quarn::base::as_bytes("a"));
  ASSERT_TRUE(own.has_value() && own->has_value());
  EXPECT_EQ((*own)->as_string_view(), "2");
  ASSERT_TRUE(DbTransaction::commit(std::move(*txn)).has_value());

  EXPECT_EQ(read(*db, "a"), "2");
  auto pinned = (*snapshot)->get(quarn::base::as_bytes("a"));
  ASSERT_TRUE(pinned.has_value() && pinned->has_value());
  EXPECT_EQ((*pinned)->as_string_view(), "1");
  snapshot->reset();
  EXPECT_TRUE(db->close().has_value());
}

// With compactor options (the default) the open claims the compactor epoch
// and the "compactor" task polls at once: an empty record a worker left in
// the compactions file is failed. Without them the file stays as it was.
TEST_F(OpenTest, ACompactorRunsOnlyWhenItsOptionsArePresent) {
  for (const bool with_compactor : {true, false}) {
    SCOPED_TRACE(with_compactor ? "with compactor options" : "without compactor options");
    auto store = os::InMemoryStore::create();
    auto hooked = std::make_shared<HookStore>(store);
    std::mutex mutex;
    std::condition_variable compactions_written;
    hooked->set_after_put([&](const os::Path& location, std::size_t) {
      if (!location.str().starts_with("db/compactions/")) return;
      std::lock_guard lock(mutex);
      compactions_written.notify_all();
    });
    std::stop_source stop;
    auto compactions = CompactionsStore::create(*os::Path::parse("db"), store, RetryPolicy(stop.get_token()));
    const quarn::base::Ulid id(1, 2);
    ASSERT_TRUE(StoredCompactions::init(compactions, Compactions{}.with_compactions({Compaction::new_compaction(
                                                         id, TieredCompactionSpec{Bytes(), {}, 0})}))
                    .has_value());
    auto status = [&] {
      auto file = StoredCompactions::try_load(compactions);
      return (**file).compactions().recent_compactions.at(id).status;
    };

    Settings settings = quiet_settings();
    if (!with_compactor) settings.compactor_options.reset();
    auto db = DbBuilder::create("db", hooked).with_settings(settings).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    auto latest =
        ManifestStore::create(*os::Path::parse("db"), store, RetryPolicy(stop.get_token()))->read_latest_manifest();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->second.compactor_epoch, with_compactor ? 1u : 0u);
    if (with_compactor) {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(compactions_written.wait_for(lock, std::chrono::seconds(30), [&] {
        return status() == CompactionStatus::Failed;
      }));
    }
    ASSERT_TRUE(db->write_with_options(puts({"a"}), durable()).has_value());
    EXPECT_TRUE(db->close().has_value());
    auto file = StoredCompactions::try_load(compactions);
    ASSERT_TRUE(file.has_value() && file->has_value());
    EXPECT_EQ((**file).compactions().compactor_epoch, with_compactor ? 1u : 0u);
    EXPECT_EQ(status(), with_compactor ? CompactionStatus::Failed : CompactionStatus::Submitted);
  }
}

}  // namespace
}  // namespace voreldb

namespace voreldb {
namespace {

// The writer's own compactor and worker at millisecond intervals: level-0
// tables left by earlier sessions are compacted while the database is open,
// reads answer as the model before and after, and the close leaves no claim
// behind (every record is finished or handed back).
TEST_F(OpenTest, WriterCompactsLevelZeroWithItsOwnWorker) {
  Settings settings = quiet_settings();
  CompactorOptions& compactor = *settings.compactor_options;
  compactor.poll_interval = WideDuration::millis(5);
  compactor.commit_compacted_interval = WideDuration::millis(5);
  compactor.scheduler_options = {{"min_compaction_sources", "2"}};
  compactor.worker->compactions_poll_interval = WideDuration::millis(5);
  compactor.worker->heartbeat_interval = WideDuration::millis(5);
  auto hooked = std::make_shared<HookStore>(memory);
  std::mutex mutex;
  std::condition_variable manifest_written;
  hooked->set_after_put([&](const os::Path& location, std::size_t) {
    if (!location.str().starts_with("db/manifest/")) return;
    std::lock_guard lock(mutex);
    manifest_written.notify_all();
  });
  std::stop_source stop;
  auto manifests = ManifestStore::create(*os::Path::parse("db"), memory, RetryPolicy(stop.get_token()));
  auto root_tree = [&] { return manifests->read_latest_manifest()->second.core.tree(); };

  // Each session without a compactor leaves its memtable as one level-0 table.
  Settings without = quiet_settings();
  without.compactor_options.reset();
  std::map<std::string, std::string> model;
  for (int session = 0; session < 3; ++session) {
    auto db = DbBuilder::create("db", memory).with_settings(without).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    const std::string value = "v" + std::to_string(session);
    ASSERT_TRUE(db->write_with_options(puts({"a", "b"}, value), durable()).has_value());
    ASSERT_TRUE(db->write_with_options(puts({std::string_view(value)}, value), durable()).has_value());
    model["a"] = model["b"] = model[value] = value;
    ASSERT_TRUE(db->close().has_value());
  }
  ASSERT_GE(root_tree().l0.size(), 3u);

  auto db = DbBuilder::create("db", hooked).with_settings(settings).build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(manifest_written.wait_for(lock, std::chrono::seconds(60), [&] {
      const LsmTreeState tree = root_tree();
      return tree.l0.empty() && !tree.compacted.empty();
    }));
  }
  for (const auto& [key, value] : model) EXPECT_EQ(read(*db, key), value) << key;
  ASSERT_TRUE(db->close().has_value());

  auto compactions = CompactionsStore::create(*os::Path::parse("db"), memory, RetryPolicy(stop.get_token()));
  auto file = StoredCompactions::try_load(compactions);
  ASSERT_TRUE(file.has_value() && file->has_value());
  for (const auto& [id, record] : (**file).compactions().recent_compactions) {
    EXPECT_NE(record.status, CompactionStatus::Running) << id.to_string();
  }
  auto reopened = DbBuilder::create("db", memory).with_settings(without).build();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().msg();
  for (const auto& [key, value] : model) EXPECT_EQ(read(*reopened, key), value) << key;
  EXPECT_TRUE(reopened->close().has_value());
}

}  // namespace
}  // namespace voreldb
