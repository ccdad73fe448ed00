// Space: after the bounded-writes workload and one more level-0 table, a
// collector run with min_age 0 on a clock past every checkpoint's expiry
// keeps every table the latest manifest names, and of the rest only tables
// younger than the oldest compaction record remain (outputs of concurrent
// jobs that finished after it; the cutoff protects them). Without the later
// level-0 table the cutoff would stay at the newest level-0 time, before the
// last compaction outputs.
#include <gtest/gtest.h>

#include <set>

#include "../compactor/write_bounds.h"
#include "gc_fixture.h"
#include "voreldb/garbage_collector/compacted_gc.h"

namespace voreldb {
namespace {

TEST(CollectorSpace, NamedTablesStayAndOnlyYoungGarbageRemains) {
  auto store = quarn::objstore::InMemoryStore::create();
  compactor_testing::BoundedWrites run;
  run.batches = 60;
  run.store = store;
  compactor_testing::run_bounded_writes(run);
  if (::testing::Test::HasFatalFailure()) return;
  {
    Settings settings;
    settings.compactor_options.reset();
    settings.garbage_collector_options.reset();
    auto db = DbBuilder::create("db", store).with_settings(settings).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    WriteBatch batch;
    ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes("later"), quarn::base::as_bytes("value")));
    ASSERT_TRUE(db->write_with_options(std::move(batch), WriteOptions{}).has_value());
    ASSERT_TRUE(db->close().has_value());
  }

  std::stop_source stop;
  const quarn::objstore::Path root = gc_testing::db_root();
  auto manifests = ManifestStore::create(root, store, RetryPolicy(stop.get_token()));
  auto compactions = CompactionsStore::create(root, store, RetryPolicy(stop.get_token()));
  TableStore::Options table_options;
  table_options.path_resolver = PathResolver(root);
  table_options.main_store = store;
  auto tables = TableStore::create(std::move(table_options));
  // Past the 900 s of the compactor's checkpoints.
  auto clock = std::make_shared<quarn::base::ManualClock>(quarn::base::SystemClock().now() + std::chrono::hours(2));
  GarbageCollectorOptions options = gc_testing::no_directories();
  options.compacted_options = gc_testing::directory(WideDuration::seconds(0));
  GarbageCollector gc(manifests, compactions, tables, store, options, MetricsRecorderHelper::noop(), clock);
  ASSERT_TRUE(gc.handle(GcMessage::CompactedTick).has_value());

  auto latest = manifests->read_latest_manifest();
  ASSERT_TRUE(latest.has_value());
  EXPECT_TRUE(latest->second.core.checkpoints.empty());
  std::set<std::string> named;
  for (const SsTableId& id : collect_active_ssts(std::map<std::uint64_t, Manifest>{{latest->first, latest->second}})) {
    named.insert(tables->path(id).str());
  }
  std::set<std::string> stored;
  auto listed = store->list_all(*root.join("compacted"));
  ASSERT_TRUE(listed.has_value());
  for (const auto& meta : *listed) stored.insert(meta.location.str());
  EXPECT_FALSE(named.empty());
  for (const std::string& path : named) EXPECT_TRUE(stored.contains(path)) << path;
  auto file = StoredCompactions::try_load(compactions);
  ASSERT_TRUE(file.has_value() && file->has_value());
  const VersionedCompactions versioned{(*file)->id(), (*file)->compactions()};
  const auto watermark = CompactedGcTask::compaction_low_watermark_dt(versioned);
  std::size_t leftover = 0;
  for (const auto& meta : *listed) {
    if (named.contains(meta.location.str())) continue;
    ++leftover;
    const auto ulid = quarn::base::Ulid::parse(meta.location.filename().substr(0, 26));
    ASSERT_TRUE(ulid.has_value());
    EXPECT_GE(gc_testing::SystemTime(std::chrono::milliseconds(ulid->timestamp_ms())), watermark)
        << meta.location.str();
  }
  // Most of what the workload left behind is gone.
  EXPECT_LT(leftover, named.size() + 4);
  stop.request_stop();
}

}  // namespace
}  // namespace voreldb
