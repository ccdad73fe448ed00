// The writer's open and its garbage collector: which tasks `build` starts,
// and a collector run that faults closing the database.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "../forwarding_store.h"
#include "../garbage_collector/gc_fixture.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;

TEST(CollectorOpen, TheTasksBuildStarts) {
  struct Case {
    std::string name;
    std::optional<GarbageCollectorOptions> options;
    bool collector;
  };
  GarbageCollectorOptions detach_only = gc_testing::no_directories();
  detach_only.detach_options = GarbageCollectorScheduleOptions{};
  const std::vector<Case> cases{
      {"default settings", GarbageCollectorOptions(), true},
      {"every schedule absent", gc_testing::no_directories(), false},
      {"detach alone", detach_only, true},
      {"no collector options", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.garbage_collector_options = c.options;
    auto db = DbBuilder::create("db", os::InMemoryStore::create()).with_settings(settings).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    std::vector<std::string> expected{"compaction_worker", "compactor",          "l0_flush_tracker",
                                      "l0_manifest_writer", "l0_sst_uploader", "wal_writer",
                                      "writer"};
    if (c.collector) expected.insert(expected.begin() + 2, "garbage_collector");
    EXPECT_EQ(db->task_names(), expected);
    ASSERT_TRUE(db->close().has_value());
    EXPECT_TRUE(db->task_names().empty());
  }
}

// A store whose listings of compacted tables throw once armed: the
// collector's next run faults inside its task.
class ThrowingListStore final : public testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::unique_ptr<os::ListStream> list(const os::Path& p, const std::optional<os::Path>& o) override {
    if (armed && p.str() == "db/compacted") throw std::runtime_error("listing exploded");
    return inner_->list(p, o);
  }
  std::atomic<bool> armed{false};
};

TEST(CollectorOpen, AFaultingCollectorClosesTheDatabase) {
  Settings settings;
  settings.compactor_options.reset();
  settings.garbage_collector_options = gc_testing::no_directories();
  settings.garbage_collector_options->compacted_options =
      GarbageCollectorDirectoryOptions{WideDuration::millis(1), WideDuration::seconds(300), false};
  auto store = std::make_shared<ThrowingListStore>(os::InMemoryStore::create());
  auto db = DbBuilder::create("db", store).with_settings(settings).build();
  ASSERT_TRUE(db.has_value()) << db.error().msg();
  // After the open: the next compacted run faults.
  store->armed = true;
  const std::optional<ClosedResult> closed = db->inner()->status_manager->result_reader().await_value();
  ASSERT_TRUE(closed.has_value());
  ASSERT_FALSE(closed->has_value());
  EXPECT_EQ(closed->error().to_string(), "background task panicked. name=`garbage_collector`");
  EXPECT_FALSE(db->check_closed().has_value());
  WriteBatch batch;
  ASSERT_TRUE(batch.del(quarn::base::as_bytes("k")).has_value());
  EXPECT_FALSE(db->write_with_options(std::move(batch), WriteOptions{}).has_value());
  (void)db->close();
}

}  // namespace
}  // namespace voreldb
