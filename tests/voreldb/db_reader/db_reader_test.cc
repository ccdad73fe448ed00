// The read-only reader's options, open, reads and close.
#include "voreldb/db_reader/db_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/logging.h"
#include "objstore/fault_injecting_store.h"
#include "support/error_of.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "../cached_object_store/cache_test_util.h"
#include "voreldb/cache/db_cache_wrapper.h"
#include "voreldb/db_reader/db_reader_builder.h"
#include "reader_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using reader_testing::value_row;
using namespace std::chrono_literals;
namespace os = quarn::objstore;
using quarn::base::Bytes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ReaderOptionsTest, DefaultsPass) {
  const ReaderOptions options;
  EXPECT_EQ(options.manifest_poll_interval, WideDuration::seconds(10));
  EXPECT_EQ(options.checkpoint_lifetime, WideDuration::seconds(600));
  EXPECT_EQ(options.max_memtable_bytes, 67'108'864u);
  EXPECT_FALSE(options.skip_new_wal_replay);
  EXPECT_FALSE(options.metric_level.has_value());
  EXPECT_FALSE(options.object_store_cache_options.root_folder.has_value());
  EXPECT_TRUE(validate_options(options).has_value());
}

TEST(ReaderOptionsTest, RulesApplyInOrder) {
  struct Case {
    WideDuration lifetime;
    WideDuration interval;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {WideDuration::millis(999), WideDuration::millis(500), "invalid checkpoint lifetime. lifetime=`999ms`"},
      // The lifetime rule comes first even when the interval is too long too.
      {WideDuration::millis(999), WideDuration::seconds(5), "invalid checkpoint lifetime. lifetime=`999ms`"},
      {WideDuration::millis(1000), WideDuration::millis(500), std::nullopt},
      {WideDuration::millis(1000), WideDuration::millis(501),
       "checkpoint lifetime must be at least double the manifest poll interval. lifetime=`1s`, interval=`1.002s`"},
      {WideDuration::seconds(20), WideDuration::seconds(10), std::nullopt},
      {WideDuration(19, 999'999'999), WideDuration::seconds(10),
       "checkpoint lifetime must be at least double the manifest poll interval. lifetime=`19.999999999s`, "
       "interval=`20s`"},
      {WideDuration::seconds(600), WideDuration(std::uint64_t{1} << 63, 0),
       "invalid manifest poll interval. interval=`9223372036.854775807s`"},
      {WideDuration(UINT64_MAX, 0), WideDuration((std::uint64_t{1} << 63) - 1, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lifetime.secs << "s+" << c.lifetime.nanos << "ns / " << c.interval.secs
                                      << "s+" << c.interval.nanos << "ns");
    ReaderOptions options;
    options.checkpoint_lifetime = c.lifetime;
    options.manifest_poll_interval = c.interval;
    auto checked = validate_options(options);
    if (!c.message) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
      continue;
    }
    EXPECT_EQ(error_of(checked).to_string(), *c.message);
    EXPECT_EQ(Error(error_of(checked)).kind(), ErrorKind::invalid());
  }
}

struct DbReaderTest : reader_testing::ReaderFixture {};

TEST_F(DbReaderTest, OpenFailuresWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(ManifestCore&)> manifest;  // none: no manifest at all
    std::string message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"never written", nullptr, "failed to find latest transactional object (e.g. manifest) version",
       ErrorKind::data()},
      {"uninitialised", [](ManifestCore& core) { core.initialized = false; }, "invalid DB state error",
       ErrorKind::data()},
      {"extractor", [](ManifestCore& core) { core.segment_extractor_name = "slash"; },
       "segment extractor configuration mismatch (persisted: Some(\"slash\"), configured: None)",
       ErrorKind::invalid()},
      {"WAL location", [](ManifestCore& core) { core.wal_object_store_uri = "s3://other/wal"; },
       "wal store reconfiguration unsupported", ErrorKind::invalid()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = os::InMemoryStore::create();
    auto watched = std::make_shared<writer_testing::HookStore>(store);
    if (c.manifest) {
      ManifestCore core;
      c.manifest(core);
      std::stop_source local_stop;
      auto created = StoredManifest::create_new_db(writer_testing::make_manifest_store(store, local_stop.get_token()),
                                                   std::move(core), clock);
      ASSERT_TRUE(created.has_value()) << created.error();
    }
    int writes = 0;
    watched->set_after_put([&](const os::Path&, std::size_t) { ++writes; });
    auto reader = DbReaderBuilder::create("db", watched).with_db_cache_disabled().build();
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().msg(), c.message);
    EXPECT_EQ(reader.error().kind(), c.kind);
    // No checkpoint was written: nothing at all was.
    EXPECT_EQ(writes, 0);
  }
}

TEST_F(DbReaderTest, OpenReplaysTheWalTailIntoImmutableMemtables) {
  create_db([](ManifestCore& core) {
    core.last_l0_seq = 2;
    core.next_wal_sst_id = 3;
  });
  write_wal(1, {value_row("a", "1", 1), value_row("b", "2", 2)});  // all in level 0 already
  write_wal(2, {value_row("b", "3", 3), value_row("c", "4", 4)});
  write_wal(3, {value_row("d", "5", 5)});  // beyond the manifest's next WAL id
  struct Case {
    bool skip_new_wal_replay;
    std::uint64_t last_wal_id;
    std::uint64_t last_seq;
    std::size_t memtables;
    Pairs rows;
  };
  const Case cases[] = {
      {false, 3, 5, 2, {{"b", "3"}, {"c", "4"}, {"d", "5"}}},
      {true, 2, 4, 1, {{"b", "3"}, {"c", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip_new_wal_replay);
    ReaderOptions reader_options = options();
    reader_options.skip_new_wal_replay = c.skip_new_wal_replay;
    auto reader = open(reader_options);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    const SharedCheckpointState current = state(*reader);
    EXPECT_EQ(current->last_wal_id, c.last_wal_id);
    EXPECT_EQ(current->last_seq, c.last_seq);
    EXPECT_EQ(current->imm_memtables.size(), c.memtables);
    EXPECT_EQ(reader->inner()->oracle->last_seq(), c.last_seq);
    EXPECT_EQ(scan_all(*reader), c.rows);

    // The status names the pinned version, the oracle's start and no close.
    const DbStatus status = reader->status();
    EXPECT_EQ(status.current_manifest.id, current->checkpoint.manifest_id);
    EXPECT_EQ(status.current_manifest.manifest, current->manifest);
    EXPECT_EQ(status.durable_seq, c.last_seq);
    EXPECT_TRUE(status.memtable_segments.empty());
    EXPECT_FALSE(status.close_reason.has_value());
    ASSERT_TRUE(reader->close().has_value());
  }
}

TEST_F(DbReaderTest, WithoutWalTablesTheStateIsTheManifests) {
  create_db([](ManifestCore& core) {
    core.last_l0_seq = 9;
    core.replay_after_wal_id = 4;
    core.next_wal_sst_id = 5;
  });
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const SharedCheckpointState current = state(*reader);
  EXPECT_TRUE(current->imm_memtables.empty());
  EXPECT_EQ(current->last_wal_id, 4u);
  EXPECT_EQ(current->last_seq, 9u);
  EXPECT_EQ(reader->inner()->oracle->last_committed_seq(), 9u);
  EXPECT_EQ(reader->inner()->oracle->last_remote_persisted_seq(), 9u);
  // The checkpoint pins the version that records it, with the lifetime.
  const Checkpoint& checkpoint = current->checkpoint;
  EXPECT_EQ(checkpoint.manifest_id, latest_id());
  EXPECT_EQ(checkpoint.create_time, reader_testing::kStart);
  EXPECT_EQ(checkpoint.expire_time, reader_testing::kStart + 20s);
  EXPECT_FALSE(checkpoint.name.has_value());
  EXPECT_EQ(checkpoint.id.to_string()[14], '4');  // a version-4 UUID
  EXPECT_EQ(checkpoint_ids(), std::vector<quarn::base::Uuid>{checkpoint.id});
  // Every reader shares one empty mutable memtable.
  EXPECT_TRUE(current->memtable()->is_empty());
  EXPECT_EQ(current->memtable(), CheckpointState().memtable());
}

TEST_F(DbReaderTest, AWalTableVanishingMidReplayEndsTheReplayQuietly) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  write_wal(2, {value_row("b", "2", 2)});
  write_wal(3, {value_row("c", "3", 3)});
  // WAL 2 answers the id lookup but is gone when the replay reads it.
  hooks->set_before_get([](const os::Path& path) -> std::optional<os::Error> {
    if (path.str() != "db/wal/00000000000000000002.sst") return std::nullopt;
    return os::Error::not_found("Hook", path.str());
  });
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  hooks->set_before_get(nullptr);
  EXPECT_EQ(state(*reader)->last_wal_id, 1u);
  EXPECT_EQ(scan_all(*reader), (Pairs{{"a", "1"}}));
}

TEST_F(DbReaderTest, ReadsAnswerFromTheReplayedState) {
  create_db();
  write_wal(1, {value_row("a", "1", 1), value_row("p/1", "x", 2), value_row("p/2", "y", 3)});
  write_wal(2, {value_row("\xff\xff", "top", 4), value_row("a", "2", 5)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();

  EXPECT_EQ(get(*reader, "a"), "2");
  EXPECT_EQ(get(*reader, "zz"), std::nullopt);

  const std::vector<Bytes> keys = {Bytes::from_string("a"), Bytes::from_string("nope"), Bytes::from_string("a")};
  auto many = reader->multi_get(keys);
  ASSERT_TRUE(many.has_value()) << many.error();
  ASSERT_EQ(many->size(), 3u);
  EXPECT_EQ((*many)[0]->as_string_view(), "2");
  EXPECT_FALSE((*many)[1].has_value());
  EXPECT_EQ((*many)[2]->as_string_view(), "2");
  auto none = reader->multi_get(std::span<const Bytes>());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  using Bound = BytesRange::Bound;
  struct ScanCase {
    std::string prefix;
    Pairs rows;
  };
  const ScanCase scans[] = {
      {"", {{"a", "2"}, {"p/1", "x"}, {"p/2", "y"}, {"\xff\xff", "top"}}},
      {"p/", {{"p/1", "x"}, {"p/2", "y"}}},
      {"\xff", {{"\xff\xff", "top"}}},  // no upper bound
      {"q", {}},
  };
  for (const ScanCase& c : scans) {
    SCOPED_TRACE(c.prefix);
    auto it = reader->scan_prefix(quarn::base::as_bytes(c.prefix));
    ASSERT_TRUE(it.has_value()) << it.error();
    EXPECT_EQ(reader_test::drain_pairs(*it), c.rows);
  }
  // A range without keys yields no rows, as for snapshots and transactions.
  const BytesRange backwards{Bound::included({'p'}), Bound::excluded({'a'})};
  auto empty = reader->scan(backwards);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(reader_test::drain_pairs(*empty).empty());
}

TEST_F(DbReaderTest, UncommittedMemoryReadsAreTheOnlyOnesPastTheBound) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  // A state row above the oracle: only a read without a bound sees it.
  CheckpointState widened = *state(*reader);
  auto table = KVTable::create();
  table->put(value_row("a", "later", 7));
  widened.imm_memtables.push_front(std::make_shared<ImmutableMemtable>(table, 1));
  {
    std::unique_lock lock(reader->inner()->state->mutex);
    reader->inner()->state->state = std::make_shared<const CheckpointState>(std::move(widened));
  }
  struct Case {
    ReadVisibility visibility;
    bool include_uncommitted;
    std::string value;
  };
  const Case cases[] = {
      {ReadVisibility::Committed, false, "1"},
      {ReadVisibility::RemotePersisted, false, "1"},
      {ReadVisibility::RemotePersisted, true, "1"},
      {ReadVisibility::Committed, true, "later"},
  };
  for (const Case& c : cases) {
    ReadOptions read_options;
    read_options.visibility = c.visibility;
    read_options.include_uncommitted = c.include_uncommitted;
    auto found = reader->get_with_options(quarn::base::as_bytes("a"), read_options);
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->as_string_view(), c.value);
  }
}

TEST_F(DbReaderTest, CloseDeletesTheCheckpointAndLaterReadsFail) {
  create_db();
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const quarn::base::Uuid id = state(*reader)->checkpoint.id;
  ASSERT_EQ(checkpoint_ids().size(), 1u);
  quarn::base::LogCapture logs;
  ASSERT_TRUE(reader->close().has_value());
  EXPECT_TRUE(checkpoint_ids().empty());
  EXPECT_TRUE(logs.contains(spdlog::level::info, "voreldb::db_reader",
                            "deleting reader established checkpoint for shutdown [checkpoint_id=" + id.to_string() +
                                "]"));
  const Error closed = error_of(reader->get(quarn::base::as_bytes("a")));
  EXPECT_EQ(closed.msg(), "db is closed");
  EXPECT_EQ(closed.kind(), ErrorKind::closed(CloseReason::Clean));
  EXPECT_EQ(error_of(reader->scan(BytesRange::unbounded())).msg(), "db is closed");
  EXPECT_EQ(reader->status().close_reason, CloseReason::Clean);
  EXPECT_TRUE(reader->close().has_value());
}

TEST_F(DbReaderTest, DroppingAnOpenReaderStillDeletesItsCheckpoint) {
  create_db();
  {
    auto reader = open();
    ASSERT_TRUE(reader.has_value()) << reader.error();
    ASSERT_EQ(checkpoint_ids().size(), 1u);
  }
  EXPECT_TRUE(checkpoint_ids().empty());
}

TEST_F(DbReaderTest, AFailedPollClosesTheReaderWithItsErrorAndDeletesTheCheckpoint) {
  create_db();
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  // The next WAL id lookup fails for good.
  hooks->set_before_get([](const os::Path& path) -> std::optional<os::Error> {
    if (!writer_testing::is_wal_path(path)) return std::nullopt;
    return os::Error::generic("Hook", "no access", path.str());
  });
  auto watched = reader->inner()->status_manager->subscribe();
  clock->advance(reader_testing::kPollInterval);
  ASSERT_TRUE(watched.wait_for([](const DbStatus& s) { return s.close_reason.has_value(); }).has_value());
  hooks->set_before_get(nullptr);

  const Error failed = error_of(reader->get(quarn::base::as_bytes("a")));
  EXPECT_EQ(failed.msg(), "object store error");
  EXPECT_NE(failed.msg(), "db is closed");
  EXPECT_EQ(error_of(reader->multi_get(std::span<const Bytes>())).msg(), "object store error");
  // The clean-up ran when the task ended; close reports the task's error.
  EXPECT_EQ(error_of(reader->close()).msg(), "object store error");
  EXPECT_TRUE(checkpoint_ids().empty());
}

TEST_F(DbReaderTest, AHandedInBlockCacheOutlivesTheReader) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  auto cache = default_db_cache();
  auto first = DbReaderBuilder::create("db", memory).with_db_cache(cache).build();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->close().has_value());
  // The same cache serves a second reader: the first close left it open.
  auto second = DbReaderBuilder::create("db", memory).with_db_cache_disabled().with_db_cache(cache).build();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(get(*second, "a"), "1");
  ASSERT_TRUE(second->close().has_value());
  EXPECT_TRUE(checkpoint_ids().empty());
}

}  // namespace
}  // namespace voreldb

namespace voreldb {
namespace {

// A root whose writer left one level-0 table.
std::shared_ptr<os::InMemoryStore> root_with_level0() {
  auto store = os::InMemoryStore::create();
  Settings settings;
  settings.flush_interval = WideDuration::millis(5);
  auto db = DbBuilder::create("db", store).with_settings(settings).build();
  EXPECT_TRUE(db.has_value()) << db.error().msg();
  if (!db) return store;
  EXPECT_TRUE(db->write_with_options(writer_testing::puts({"a", "b"}), WriteOptions{}).has_value());
  EXPECT_TRUE(db->close().has_value());
  return store;
}

TEST(DbReaderBuilderTest, TheDiskCacheIsPreloadedOnlyWhenConfigured) {
  struct Case {
    const char* name;
    bool root_folder;
    std::optional<PreloadLevel> level;
    bool preloads;
  };
  const Case cases[] = {
      {"level 0", true, PreloadLevel::L0Sst, true},
      {"all tables", true, PreloadLevel::AllSst, true},
      {"no level", true, std::nullopt, false},
      {"no disk cache", false, PreloadLevel::L0Sst, false},
  };
  auto store = root_with_level0();
  auto objects = store->list_all(*os::Path::parse("db/compacted"), std::nullopt);
  ASSERT_TRUE(objects.has_value());
  ASSERT_EQ(objects->size(), 1u);
  const std::string level0 = (*objects)[0].location.str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    auto faults = os::FaultInjectingStore::create(store);
    ReaderOptions options;
    if (c.root_folder) options.object_store_cache_options.root_folder = folder.path();
    options.object_store_cache_options.preload_disk_cache_on_startup = c.level;
    auto reader = DbReaderBuilder::create("db", faults).with_options(options).build();
    ASSERT_TRUE(reader.has_value()) << reader.error().msg();
    std::vector<std::string> fetched;
    for (const auto& call : faults->calls()) {
      if (call.operation == os::Operation::Get && !call.head && call.path.starts_with("db/compacted")) {
        fetched.push_back(call.path);
      }
    }
    EXPECT_EQ(fetched, c.preloads ? std::vector<std::string>{level0} : std::vector<std::string>{});
    // Reads go through the layers whatever the cache.
    auto found = reader->get(quarn::base::as_bytes("a"));
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->as_string_view(), "v");
    ASSERT_TRUE(reader->close().has_value());
    if (!c.root_folder) {
      EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
  }
}

TEST(DbReaderBuilderTest, ABadDiskCachePartSizeIsRefused) {
  auto store = root_with_level0();
  testing::TempFolder folder;
  ReaderOptions options;
  options.object_store_cache_options.root_folder = folder.path();
  options.object_store_cache_options.part_size_bytes = 1000;
  auto reader = DbReaderBuilder::create("db", store).with_options(options).build();
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().msg(), "invalid cache part size bytes, it must be multiple of 1024 and greater than 0");
  EXPECT_EQ(reader.error().kind(), ErrorKind::invalid());
}

}  // namespace
}  // namespace voreldb
