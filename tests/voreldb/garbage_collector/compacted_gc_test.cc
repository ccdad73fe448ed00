// The compacted task's cutoff and candidates, and the detach task, on the
// manual clock. The compacted task ages tables by the time in their ULIDs.
#include "voreldb/garbage_collector/compacted_gc.h"

#include <gtest/gtest.h>

#include "gc_fixture.h"
#include "voreldb/garbage_collector/detach_gc.h"

namespace voreldb {
namespace {

using namespace gc_testing;
using quarn::base::LogLevel;
using quarn::base::Ulid;

// Runs start one hour after kStart: 2023-11-14T23:13:20Z.
const SystemTime kNow = kStart + std::chrono::hours(1);

SsTableView view_of(const SsTableId& id, std::uint64_t n = 1) {
  SsTableInfo info;
  info.first_entry = quarn::base::Bytes(std::vector<std::uint8_t>{'a'});
  return SsTableView::new_view(ulid_at(kStart, n), SsTableHandle{id, info});
}

Compactions compactions_at(SystemTime created) {
  Compactions content;
  const Ulid id = ulid_at(created, 5);
  content.recent_compactions.emplace(id, Compaction::new_compaction(id, TieredCompactionSpec{{}, {}, 0}));
  return content;
}

// The base case: an unreferenced table U ten minutes old, min_age five
// minutes, a compaction twenty minutes old and a level-0 table L one minute
// old. Each case changes one thing.
struct CompactedCase {
  std::string name;
  std::function<void(Manifest&)> manifest;  // the latest version
  // An older version lists the unreferenced table; the latest pins it.
  bool pinned_older = false;
  std::optional<SystemTime> compaction = kNow - minutes(20);
  SystemTime unreferenced = kNow - minutes(10);
  bool dry_run = false;
  bool deleted = false;
  std::string cutoff_line = {};
};

const SsTableId kLevel0 = SsTableId::compacted(ulid_at(kNow - minutes(1), 2));

void level0(Manifest& m) { m.core.tree_mut().l0.push_front(view_of(kLevel0)); }

TEST(CompactedGcTask, CutoffAndCandidates) {
  std::vector<CompactedCase> cases{
      {.name = "an older compaction holds the cutoff",
       .manifest = level0,
       .cutoff_line = "calculated compacted SST GC cutoff [cutoff_dt=2023-11-14T22:53:20Z, "
                      "configured_min_age_dt=2023-11-14T23:08:20Z, "
                      "compaction_low_watermark_dt=2023-11-14T22:53:20Z, "
                      "most_recent_sst_dt=2023-11-14T23:12:20Z]"},
      {.name = "min_age holds the cutoff", .manifest = level0, .compaction = kNow - minutes(3), .deleted = true},
      {.name = "no compactions file",
       .manifest = level0,
       .compaction = std::nullopt,
       .cutoff_line = "calculated compacted SST GC cutoff [cutoff_dt=1970-01-01T00:00:00Z, "
                      "configured_min_age_dt=2023-11-14T23:08:20Z, "
                      "compaction_low_watermark_dt=1970-01-01T00:00:00Z, "
                      "most_recent_sst_dt=2023-11-14T23:12:20Z]"},
      {.name = "a table exactly at the cutoff",
       .manifest = level0,
       .compaction = kNow - minutes(3),
       .unreferenced = kNow - minutes(5)},
      {.name = "pinned by a checkpointed version",
       .manifest = level0,
       .pinned_older = true,
       .compaction = kNow - minutes(3)},
      {.name = "in a sorted run of a segment",
       .manifest =
           [](Manifest& m) {
             level0(m);
             LsmTreeState tree;
             tree.compacted.push_back(SortedRun{0, {view_of(SsTableId::compacted(ulid_at(kNow - minutes(10), 9)))}});
             m.core.segments.push_back(
                 Segment{quarn::base::Bytes(std::vector<std::uint8_t>{'p'}), std::make_shared<LsmTreeState>(tree)});
           },
       .compaction = kNow - minutes(3)},
      {.name = "no level-0 time", .manifest = [](Manifest&) {}, .compaction = kNow - minutes(3)},
      {.name = "the last compacted level-0 view",
       .manifest =
           [](Manifest& m) {
             // The compactor records both; the unsegmented format keeps one.
             m.core.tree_mut().last_compacted_l0_sst_view_id = ulid_at(kNow - minutes(2));
             m.core.tree_mut().last_compacted_l0_sst_id = ulid_at(kNow - minutes(2));
           },
       .compaction = kNow - minutes(3),
       .deleted = true},
      {.name = "dry run", .manifest = level0, .compaction = kNow - minutes(3), .dry_run = true},
  };
  for (const CompactedCase& c : cases) {
    SCOPED_TRACE(c.name);
    GcRoot root;
    root.clock_->advance(kNow - kStart);
    if (c.compaction) root.write_compactions_to(1, compactions_at(*c.compaction));
    const SsTableId unreferenced = SsTableId::compacted(ulid_at(c.unreferenced, 9));
    std::optional<std::uint64_t> pinned;
    if (c.pinned_older) pinned = root.write_manifest([&](Manifest& m) { m.core.tree_mut().l0 = {view_of(unreferenced)}; });
    root.write_manifest([&](Manifest& m) {
      m.core.tree_mut().l0.clear();
      c.manifest(m);
      if (pinned) {
        Checkpoint checkpoint;
        checkpoint.manifest_id = *pinned;
        m.core.checkpoints = {checkpoint};
      }
    });
    root.put_table(unreferenced);
    root.put_table(kLevel0);
    GarbageCollectorOptions options = no_directories();
    options.compacted_options = directory(WideDuration::seconds(300), c.dry_run);
    auto gc = root.collector(options);
    ASSERT_TRUE(gc->handle(GcMessage::CompactedTick).has_value());

    const std::string name = unreferenced.ulid().to_string() + ".sst";
    const std::vector<std::string> listed = root.listed("compacted");
    EXPECT_EQ(std::ranges::find(listed, name) == listed.end(), c.deleted);
    EXPECT_NE(std::ranges::find(listed, kLevel0.ulid().to_string() + ".sst"), listed.end());
    EXPECT_EQ(root.deleted("compacted"), c.deleted ? 1 : 0);
    if (!c.cutoff_line.empty()) {
      EXPECT_EQ(root.lines(LogLevel::debug).front(), c.cutoff_line);
    }
    if (c.dry_run) {
      EXPECT_EQ(root.lines(LogLevel::info), std::vector<std::string>{"dry run: skipping SST deletion [count=1]"});
      const std::vector<std::string> debug = root.lines(LogLevel::debug);
      ASSERT_EQ(debug.size(), 2u);
      EXPECT_EQ(debug[0].rfind("calculated compacted SST GC cutoff [", 0), 0u);
      EXPECT_EQ(debug[1], "dry run: would delete SST but skipped [id=SsTableId::Compacted(" +
                              unreferenced.ulid().to_string() + ")]");
    }
  }
}

// The stored format cannot name a WAL table in level 0; a manifest built in
// memory can, and gets a data error rather than a stop.
TEST(CompactedGcTask, AWalTableInLevelZeroIsADataError) {
  Manifest manifest;
  manifest.core.tree_mut().l0.push_front(
      SsTableView::new_view(ulid_at(kStart), SsTableHandle{SsTableId::wal(4), SsTableInfo{}}));
  auto newest = newest_l0_dt(manifest);
  ASSERT_FALSE(newest.has_value());
  EXPECT_EQ(newest.error().code(), VorelDBError::Code::InvalidDBState);
}

// Compaction outputs named only by the compactions file are newer than
// their record; reading the compactions file first keeps them above the
// cutoff even when a commit lands between the two reads.
TEST(CompactedGcTask, TheWatermarkIsTheOldestRecordWhateverItsStatus) {
  EXPECT_EQ(CompactedGcTask::compaction_low_watermark_dt(std::nullopt), SystemTime{});
  VersionedCompactions versioned{1, compactions_at(kNow - minutes(3))};
  const Ulid older = ulid_at(kNow - minutes(30), 1);
  Compaction failed = Compaction::new_compaction(older, TieredCompactionSpec{{}, {}, 0});
  failed.status = CompactionStatus::Failed;
  versioned.compactions.recent_compactions.emplace(older, failed);
  EXPECT_EQ(CompactedGcTask::compaction_low_watermark_dt(versioned), kNow - minutes(30));
  versioned.compactions.recent_compactions.clear();
  EXPECT_EQ(CompactedGcTask::compaction_low_watermark_dt(versioned), SystemTime{});
}

// A min_age beyond a signed millisecond count, or reaching before the Unix
// epoch, makes the run delete nothing, with a warning.
TEST(CompactedGcTask, AnUnusableMinAgeDeletesNothing) {
  for (const WideDuration min_age : {WideDuration::seconds(std::uint64_t{1} << 62), WideDuration::seconds(4'000'000'000)}) {
    GcRoot root;
    root.clock_->advance(kNow - kStart);
    root.write_compactions_to(1, compactions_at(kNow - minutes(3)));
    root.write_manifest([](Manifest& m) { m.core.tree_mut().l0.push_front(view_of(kLevel0)); });
    root.put_table(SsTableId::compacted(ulid_at(kNow - std::chrono::hours(24 * 365 * 40))));
    GarbageCollectorOptions options = no_directories();
    options.compacted_options = directory(min_age);
    auto gc = root.collector(options);
    ASSERT_TRUE(gc->handle(GcMessage::CompactedTick).has_value());
    EXPECT_EQ(root.deleted("compacted"), 0);
    EXPECT_EQ(root.lines(LogLevel::warn).size(), 1u);
  }
}

// Detach: a parent database beside the clone in the same store.
class DetachRoot : public GcRoot {
 public:
  DetachRoot() {
    Manifest manifest;
    for (std::uint64_t n : {1, 2}) {
      Checkpoint checkpoint;
      checkpoint.id = uuid(n);
      checkpoint.manifest_id = 1;
      manifest.core.checkpoints.push_back(checkpoint);
    }
    EXPECT_TRUE(StoredManifest::init(parent_, manifest, clock_).has_value());
  }

  static quarn::base::Uuid uuid(std::uint64_t n) { return quarn::base::Uuid::from_u64_pair(n, 7); }
  static ExternalDb entry(std::string path, std::uint64_t checkpoint, bool reads_tables) {
    ExternalDb db{std::move(path), uuid(100), uuid(checkpoint), {}};
    if (reads_tables) db.sst_ids.push_back(SsTableId::compacted(ulid_at(kStart, checkpoint)));
    return db;
  }

  std::vector<quarn::base::Uuid> parent_checkpoints() const {
    std::vector<quarn::base::Uuid> ids;
    const auto latest = parent_->read_latest_manifest();
    EXPECT_TRUE(latest.has_value());
    for (const Checkpoint& c : latest->second.core.checkpoints) ids.push_back(c.id);
    return ids;
  }
  std::vector<std::string> clone_entries() const {
    std::vector<std::string> paths;
    const auto latest = manifests_->read_latest_manifest();
    EXPECT_TRUE(latest.has_value());
    for (const ExternalDb& e : latest->second.external_dbs) paths.push_back(e.path);
    return paths;
  }
  std::unique_ptr<GarbageCollector> detach_collector() {
    GarbageCollectorOptions options = no_directories();
    options.detach_options = GarbageCollectorScheduleOptions{};
    return collector(options);
  }

  std::shared_ptr<ManifestStore> parent_ = ManifestStore::create(*os::Path::parse("parent"), store_, retry());
};

// Only an entry without tables whose parent checkpoint can be deleted goes;
// a parent without a manifest and a path that is no object path are
// skipped (logged), an entry still reading tables is untouched.
TEST(DetachGcTask, DetachesWhatItCanAndKeepsTheRest) {
  DetachRoot root;
  root.write_manifest([](Manifest& m) {
    m.external_dbs = {DetachRoot::entry("parent", 1, false), DetachRoot::entry("missing", 5, false),
                      DetachRoot::entry("parent", 2, true), DetachRoot::entry("bad/../path", 3, false)};
  });
  auto gc = root.detach_collector();
  ASSERT_TRUE(gc->handle(GcMessage::DetachTick).has_value());
  EXPECT_EQ(root.parent_checkpoints(), std::vector<quarn::base::Uuid>{DetachRoot::uuid(2)});
  EXPECT_EQ(root.clone_entries(), (std::vector<std::string>{"missing", "parent", "bad/../path"}));
  EXPECT_EQ(root.deleted("detach"), 1);
  EXPECT_EQ(root.lines(LogLevel::info),
            std::vector<std::string>{"detached clone from parent [parent_path=parent, final_checkpoint_id=" +
                                     DetachRoot::uuid(1).to_string() + "]"});
  EXPECT_EQ(root.lines(LogLevel::err),
            std::vector<std::string>{"failed to delete pinning checkpoint on parent [parent_path=missing, "
                                     "error=failed to find latest transactional object (e.g. manifest) version]"});
  EXPECT_EQ(root.lines(LogLevel::warn),
            std::vector<std::string>{"skipping clone parent with an invalid path [parent_path=bad/../path]"});
}

// A version the clone's checkpoint pins still reads the parent's tables:
// the entry waits until that checkpoint expires.
TEST(DetachGcTask, WaitsForCheckpointedVersionsThatStillReadTheParent) {
  DetachRoot root;
  const std::uint64_t pinned =
      root.write_manifest([](Manifest& m) { m.external_dbs = {DetachRoot::entry("parent", 1, true)}; });
  root.write_manifest([&](Manifest& m) {
    m.external_dbs = {DetachRoot::entry("parent", 1, false)};
    Checkpoint checkpoint;
    checkpoint.manifest_id = pinned;
    checkpoint.expire_time = kStart + minutes(10);
    m.core.checkpoints = {checkpoint};
  });
  auto gc = root.detach_collector();
  ASSERT_TRUE(gc->handle(GcMessage::DetachTick).has_value());
  EXPECT_EQ(root.parent_checkpoints().size(), 2u);
  EXPECT_EQ(root.clone_entries(), std::vector<std::string>{"parent"});

  root.clock_->advance(minutes(10));
  ASSERT_TRUE(gc->handle(GcMessage::DetachTick).has_value());
  EXPECT_EQ(root.parent_checkpoints(), std::vector<quarn::base::Uuid>{DetachRoot::uuid(2)});
  EXPECT_TRUE(root.clone_entries().empty());
  EXPECT_EQ(root.deleted("detach"), 1);
}

}  // namespace
}  // namespace voreldb
