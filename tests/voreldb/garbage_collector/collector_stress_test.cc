// Nothing referenced is deleted: a writer with four level-0 uploads, its
// compactor and worker, and every collector task every 2 ms with min_age 0,
// while the test writes overwrites and reads every key back; then a reopen
// reads the model back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>

#include "../compactor/write_bounds.h"
#include "../forwarding_store.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "support/temp_dir.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

namespace voreldb {
namespace {

Settings eager_collector_settings() {
  Settings settings;
  settings.flush_interval = WideDuration::millis(2);
  settings.manifest_poll_interval = WideDuration::millis(2);
  settings.l0_sst_size_bytes = 1024;
  settings.l0_max_ssts = 4;
  settings.l0_flush_parallelism = 4;
  CompactorOptions& compactor = *settings.compactor_options;
  compactor.poll_interval = WideDuration::millis(1);
  compactor.commit_compacted_interval = WideDuration::millis(1);
  compactor.scheduler_options = {{"min_compaction_sources", "2"}};
  compactor.worker->compactions_poll_interval = WideDuration::millis(1);
  compactor.worker->heartbeat_interval = WideDuration::millis(1);
  GarbageCollectorOptions& gc = *settings.garbage_collector_options;
  const GarbageCollectorDirectoryOptions eager{WideDuration::millis(2), WideDuration::seconds(0), false};
  gc.manifest_options = eager;
  gc.wal_options = eager;
  gc.wal_fence_options = eager;
  gc.compacted_options = eager;
  gc.compactions_options = eager;
  gc.detach_options = GarbageCollectorScheduleOptions{WideDuration::millis(2)};
  return settings;
}

// Counts the deletes per directory, to show the collector did collect.
class CountingDeletes final : public testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::expected<void, quarn::objstore::Error> delete_object(const quarn::objstore::Path& location) override {
    const auto segments = location.segments();
    if (segments.size() >= 2) {
      std::lock_guard lock(mutex_);
      ++deletes_[std::string(segments[1])];
    }
    return inner_->delete_object(location);
  }
  std::size_t deletes(const std::string& directory) const {
    std::lock_guard lock(mutex_);
    auto it = deletes_.find(directory);
    return it == deletes_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> deletes_;
};

void run_against_model(std::shared_ptr<quarn::objstore::ObjectStore> inner, std::uint64_t seed) {
  auto store = std::make_shared<CountingDeletes>(std::move(inner));
  std::map<std::string, std::string> model;
  std::mt19937_64 rng(seed);
  {
    auto db = DbBuilder::create("db", store).with_settings(eager_collector_settings()).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    for (int batch = 0; batch < 150; ++batch) {
      WriteBatch writes;
      for (int n = 0; n < 16; ++n) {
        const std::string key = fmt::format("key{:03}", rng() % 48);
        const std::string value = fmt::format("{}-{}-{}", batch, n, std::string(48, 'x'));
        ASSERT_TRUE(writes.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)));
        model[key] = value;
      }
      ASSERT_TRUE(db->write_with_options(std::move(writes), WriteOptions{}).has_value());
      for (int n = 0; n < 4; ++n) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        auto got = db->get(quarn::base::as_bytes(it->first));
        ASSERT_TRUE(got.has_value()) << "batch " << batch << ": " << got.error().msg();
        ASSERT_TRUE(got->has_value()) << it->first;
        ASSERT_EQ((*got)->as_string_view(), it->second) << it->first;
      }
    }
    ASSERT_TRUE(db->close().has_value());
  }
  // Compacted tables rarely go in a run this short: level-0 ids are drawn
  // at admission, and stalled memtables keep the newest level-0 time, and
  // with it the cutoff, behind the compaction outputs.
  EXPECT_GT(store->deletes("manifest"), 0u);
  EXPECT_GT(store->deletes("wal"), 0u);
  Settings quiet;
  quiet.compactor_options.reset();
  quiet.garbage_collector_options.reset();
  compactor_testing::expect_model_after_reopen(store, quiet, model);
}

TEST(CollectorStress, NothingReferencedIsDeletedInMemory) {
  run_against_model(quarn::objstore::InMemoryStore::create(), 3);
}

TEST(CollectorStress, NothingReferencedIsDeletedInALocalDirectory) {
  quarn::testing_support::TempDir dir("gc-stress");
  auto store = quarn::objstore::LocalFileSystemStore::open(dir.path());
  ASSERT_TRUE(store.has_value());
  run_against_model(*store, 4);
}

}  // namespace
}  // namespace voreldb
