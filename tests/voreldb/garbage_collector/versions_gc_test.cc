// The manifest, compactions, WAL and WAL fence tasks on the manual clock:
// which versions and WAL objects become candidates, the collection boundary,
// dry runs and their lines.
#include <gtest/gtest.h>

#include <set>

#include "gc_fixture.h"
#include "voreldb/garbage_collector/wal_gc.h"

namespace voreldb {
namespace {

using namespace gc_testing;
using quarn::base::LogLevel;

Checkpoint checkpoint_on(std::uint64_t version, std::optional<SystemTime> expire = std::nullopt) {
  Checkpoint checkpoint;
  checkpoint.id = quarn::base::Uuid::from_u64_pair(version, 99);
  checkpoint.manifest_id = version;
  checkpoint.expire_time = expire;
  checkpoint.create_time = kStart;
  return checkpoint;
}

std::vector<std::string> manifest_names(std::initializer_list<int> ids) {
  std::vector<std::string> names;
  for (int id : ids) names.push_back(fmt::format("{:020}.manifest", id));
  return names;
}

// Versions 1 to 5, the latest pinning 3 with a checkpoint: 1, 2 and 4 go,
// the boundary moves to 4 either way, a dry run only reports.
TEST(ManifestGcTask, VersionsOutsideCheckpoints) {
  struct Case {
    std::string name;
    int versions;
    bool checkpoint_on_3;
    bool dry_run;
    std::chrono::milliseconds age;  // of every version when the run starts
    std::vector<std::string> remaining;
    std::int64_t deleted;
    std::optional<std::uint64_t> boundary;
  };
  const std::vector<Case> cases{
      {"five versions, one pinned", 5, true, false, minutes(6), manifest_names({3, 5}), 3, 4},
      {"dry run", 5, true, true, minutes(6), manifest_names({1, 2, 3, 4, 5}), 0, 4},
      {"a single version", 1, false, false, minutes(600), manifest_names({1}), 0, std::nullopt},
      {"exactly min_age old", 3, false, false, minutes(5), manifest_names({1, 2, 3}), 0, std::nullopt},
      {"one millisecond older", 3, false, false, minutes(5) + milliseconds(1), manifest_names({3}), 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GcRoot root;
    for (int v = 1; v <= c.versions; ++v) {
      root.write_manifest([&](Manifest& m) {
        if (c.checkpoint_on_3 && v == c.versions) m.core.checkpoints = {checkpoint_on(3)};
      });
    }
    root.clock_->advance(c.age);
    GarbageCollectorOptions options = no_directories();
    options.manifest_options = directory(WideDuration::seconds(300), c.dry_run);
    auto gc = root.collector(options);
    ASSERT_TRUE(gc->handle(GcMessage::ManifestTick).has_value());
    EXPECT_EQ(root.listed("manifest"), c.remaining);
    EXPECT_EQ(root.deleted("manifest"), c.deleted);
    if (c.boundary) {
      EXPECT_TRUE(root.behind_boundary(*c.boundary));
      EXPECT_FALSE(root.behind_boundary(*c.boundary + 1));
    } else {
      EXPECT_FALSE(root.behind_boundary(1));
    }
    if (c.dry_run) {
      EXPECT_EQ(root.lines(LogLevel::info),
                std::vector<std::string>{"dry run: skipping manifest deletion [count=3]"});
      const std::vector<std::string> expected{"dry run: would delete manifest but skipped [id=1]",
                                              "dry run: would delete manifest but skipped [id=2]",
                                              "dry run: would delete manifest but skipped [id=4]"};
      EXPECT_EQ(root.lines(LogLevel::debug), expected);
    } else if (c.deleted > 0) {
      EXPECT_TRUE(root.logs_.contains(LogLevel::debug, "voreldb::garbage_collector::manifest_gc",
                                      "deleting manifest [id=1]"));
    }
  }
}

// Compactions versions 7, 8 and 9: the latest never goes; 7 and 8 go once
// older than min_age, after the boundary moved to 8.
TEST(CompactionsGcTask, AllButTheLatestOnceOldEnough) {
  GcRoot root;
  root.write_manifest();  // every run starts with the checkpoint expiry
  root.write_compactions_to(9);
  for (std::uint64_t id = 1; id <= 6; ++id) {
    ASSERT_TRUE(root.compactions_->delete_compactions_unchecked(id).has_value());
  }
  GarbageCollectorOptions options = no_directories();
  options.compactions_options = directory(WideDuration::seconds(300));
  auto gc = root.collector(options);
  const std::vector<std::string> all{"00000000000000000007.compactions", "00000000000000000008.compactions",
                                     "00000000000000000009.compactions"};

  root.clock_->advance(minutes(5));
  ASSERT_TRUE(gc->handle(GcMessage::CompactionsTick).has_value());
  EXPECT_EQ(root.listed("compactions"), all);

  root.clock_->advance(milliseconds(1));
  ASSERT_TRUE(gc->handle(GcMessage::CompactionsTick).has_value());
  EXPECT_EQ(root.listed("compactions"), std::vector<std::string>{all[2]});
  EXPECT_EQ(root.deleted("compactions"), 2);
  EXPECT_FALSE(root.compactions_->sequence()->check(8).has_value());
  EXPECT_TRUE(root.compactions_->sequence()->check(9).has_value());
  EXPECT_TRUE(root.logs_.contains(LogLevel::debug, "voreldb::garbage_collector::compactions_gc",
                                  "deleting compactions [id=7]"));
}

// The latest manifest needs WAL ids above 20 (replay after 20, next 25); a
// checkpointed version still needs 11 to 14 (replay after 10, next 15). WAL
// objects: tables 5, 10, 11, 14, 15, 19, 20, 21 and fences 3, 12, 17.
class WalRoot : public GcRoot {
 public:
  WalRoot() {
    write_manifest([](Manifest& m) {
      m.core.replay_after_wal_id = 10;
      m.core.next_wal_sst_id = 15;
    });
    write_manifest([](Manifest& m) {
      m.core.replay_after_wal_id = 20;
      m.core.next_wal_sst_id = 25;
      m.core.checkpoints = {checkpoint_on(1)};
    });
    for (std::uint64_t id : {5, 10, 11, 14, 15, 19, 20, 21}) put_table(SsTableId::wal(id));
    for (std::uint64_t id : {3, 12, 17}) put_table(SsTableId::wal(id), 0);
  }

  std::vector<std::uint64_t> wal_ids() const {
    std::vector<std::uint64_t> ids;
    for (const std::string& name : listed("wal")) ids.push_back(std::stoull(name));
    return ids;
  }
};

TEST(WalGcTask, TablesAndFencesOutsideEveryReferencedManifest) {
  struct Case {
    std::string name;
    std::function<void(GarbageCollectorOptions&)> configure;
    GcMessage tick;
    std::vector<std::uint64_t> remaining;
    std::string counter;
    std::int64_t deleted;
  };
  const std::vector<Case> cases{
      {"WAL tables", [](auto& o) { o.wal_options = directory(WideDuration::seconds(300)); }, GcMessage::WalTick,
       {3, 11, 12, 14, 17, 20, 21}, "wal", 4},
      {"WAL fences", [](auto& o) { o.wal_fence_options = directory(WideDuration::seconds(300)); },
       GcMessage::WalFenceTick, {5, 10, 11, 12, 14, 15, 19, 20, 21}, "wal_fence", 2},
      {"default fence options: a dry run", [](auto& o) { o.wal_fence_options = GarbageCollectorOptions().wal_fence_options; },
       GcMessage::WalFenceTick, {3, 5, 10, 11, 12, 14, 15, 17, 19, 20, 21}, "wal_fence", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalRoot root;
    GarbageCollectorOptions options = no_directories();
    c.configure(options);
    auto gc = root.collector(options);
    root.clock_->advance(minutes(6));
    ASSERT_TRUE(gc->handle(c.tick).has_value());
    EXPECT_EQ(root.wal_ids(), c.remaining);
    EXPECT_EQ(root.deleted(c.counter), c.deleted);
    if (c.deleted == 0) {
      const std::vector<std::string> info{"dry run: skipping WAL fence deletion [count=2]",
                                          std::string(kWalFenceDryRunNote)};
      EXPECT_EQ(root.lines(LogLevel::info), info);
      const std::vector<std::string> debug{"dry run: would delete WAL fence but skipped [id=SsTableId::Wal(3)]",
                                           "dry run: would delete WAL fence but skipped [id=SsTableId::Wal(17)]"};
      EXPECT_EQ(root.lines(LogLevel::debug), debug);
    }
  }
}

// Young objects are no candidates; a fence dry run without candidates logs
// nothing at info.
TEST(WalGcTask, NothingOldEnoughLogsNothing) {
  WalRoot root;
  GarbageCollectorOptions options = no_directories();
  options.wal_options = directory(WideDuration::seconds(300));
  options.wal_fence_options = GarbageCollectorOptions().wal_fence_options;
  auto gc = root.collector(options);
  root.clock_->advance(minutes(5));
  ASSERT_TRUE(gc->handle(GcMessage::WalTick).has_value());
  ASSERT_TRUE(gc->handle(GcMessage::WalFenceTick).has_value());
  EXPECT_EQ(root.wal_ids().size(), 11u);
  EXPECT_TRUE(root.lines(LogLevel::info).empty());
}

// A checkpoint naming a version that is gone ends the WAL runs with an
// error line; the manifest task does not read checkpointed versions.
TEST(WalGcTask, ACheckpointOnAMissingVersionEndsTheRun) {
  WalRoot root;
  root.write_manifest([](Manifest& m) { m.core.checkpoints.push_back(checkpoint_on(9)); });
  GarbageCollectorOptions options = no_directories();
  options.wal_options = directory(WideDuration::seconds(300));
  options.manifest_options = directory(WideDuration::seconds(300));
  auto gc = root.collector(options);
  root.clock_->advance(minutes(6));
  ASSERT_TRUE(gc->handle(GcMessage::WalTick).has_value());
  EXPECT_EQ(root.wal_ids().size(), 11u);
  EXPECT_TRUE(root.logs_.contains(LogLevel::err, "voreldb::garbage_collector",
                                  "error collecting garbage [resource=WAL, error=ManifestMissing"));
  ASSERT_TRUE(gc->handle(GcMessage::ManifestTick).has_value());
  EXPECT_EQ(root.listed("manifest"), manifest_names({1, 3}));
}

}  // namespace
}  // namespace voreldb
