// Persistence of the compactor state: start-up, loads and writes that lose
// races to the database writer and to compaction workers, fencing by a newer
// compactor, checkpoints, and views. Every case runs on the in-memory and
// the local-directory stores.
#include "voreldb/compactor/compactor_state_protocols.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <thread>
#include <unistd.h>

#include "base/logging.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "../db/writer_fixture.h"
#include "../manifest/manifest_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using namespace testing_util;
using Code = VorelDBError::Code;
using S = CompactionStatus;
using quarn::base::Bytes;
using quarn::base::LogCapture;
using quarn::base::SystemTime;
using quarn::base::Ulid;
using Level = quarn::base::LogLevel;
using writer_testing::HookStore;

constexpr auto kTimeout = std::chrono::seconds(300);
const SystemTime kStart{std::chrono::seconds(1'800'000'000)};

os::Path root() { return *os::Path::parse("db"); }

SsTableView l0_view(std::uint64_t n) { return SsTableView::new_view(ulid(500 + n), table(n, "a", "z")); }
SourceId l0_source(std::uint64_t n) { return SourceId::sst_view(ulid(500 + n)); }

std::vector<Ulid> l0_ids(const LsmTreeState& tree) {
  std::vector<Ulid> ids;
  for (const auto& v : tree.l0) ids.push_back(v.id);
  return ids;
}
std::vector<std::uint32_t> run_ids(const LsmTreeState& tree) {
  std::vector<std::uint32_t> ids;
  for (const auto& r : tree.compacted) ids.push_back(r.id);
  return ids;
}

Compaction record(std::uint64_t id, S status, std::uint32_t destination = 10,
                  std::optional<WorkerSpec> worker = std::nullopt) {
  Compaction c = Compaction::new_compaction(
      ulid(id), TieredCompactionSpec{Bytes(), {SourceId::sorted_run(destination)}, destination});
  c.status = status;
  c.worker = std::move(worker);
  return c;
}

struct StoreCase {
  const char* name;
  std::function<std::shared_ptr<os::ObjectStore>(const std::filesystem::path&)> make;
};

class CompactorStateWriterTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("compactor_state_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    inner_ = GetParam().make(dir_);
    store_ = std::make_shared<HookStore>(inner_);
    manifests_ = ManifestStore::create(root(), store_, retry());
    compactions_ = CompactionsStore::create(root(), store_, retry());
    // The other parties write straight to the inner store.
    rival_manifests_ = ManifestStore::create(root(), inner_, retry());
    rival_compactions_ = CompactionsStore::create(root(), inner_, retry());
    Manifest manifest;
    LsmTreeState tree;
    tree.l0 = {l0_view(3), l0_view(2), l0_view(1)};
    tree.compacted = {SortedRun{9, {view(20, "a", "z")}}, SortedRun{5, {view(21, "a", "z")}}};
    manifest.core.set_tree(tree);
    LsmTreeState seg;
    seg.l0 = {l0_view(4)};
    manifest.core.segments.push_back(Segment{Bytes::from_string("x"), std::make_shared<LsmTreeState>(seg)});
    ASSERT_TRUE(StoredManifest::init(manifests_, manifest, clock_).has_value());
  }
  void TearDown() override {
    stop_.request_stop();
    std::filesystem::remove_all(dir_);
  }

  RetryPolicy retry() {
    RetryPolicy policy(stop_.get_token());
    policy.delay = std::chrono::microseconds(50);
    return policy;
  }

  std::expected<CompactorStateWriter, VorelDBError> start(std::stop_token stop = {}) {
    if (!stop.stop_possible()) stop = stop_.get_token();
    return CompactorStateWriter::create(manifests_, compactions_, kTimeout, rand_, clock_, stop);
  }

  Manifest stored_manifest() { return rival_manifests_->read_latest_manifest()->second; }
  std::uint64_t manifest_version() { return rival_manifests_->read_latest_manifest()->first; }
  StoredCompactions stored_compactions() { return **StoredCompactions::try_load(rival_compactions_); }
  Compactions stored_content() { return stored_compactions().compactions(); }

  // Counts the create-if-absent puts into `directory` and runs `rival` just
  // before those whose number (from 1) is in `calls`, so they find their
  // version taken.
  void race_puts(std::string_view directory, std::vector<int> calls, std::function<void()> rival) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    const std::string prefix = "db/" + std::string(directory) + "/";
    store_->set_before_put([=](const os::Path& location, const os::PutOptions& options) -> std::optional<os::Error> {
      if (options.mode.kind != os::PutMode::Kind::Create) return std::nullopt;
      if (!location.str().starts_with(prefix)) return std::nullopt;
      const int call = ++*seen;
      if (std::find(calls.begin(), calls.end(), call) != calls.end()) rival();
      return std::nullopt;
    });
  }

  // The database writer flushing one more level-0 view.
  void writer_flushes(std::uint64_t n) {
    auto stored = *StoredManifest::load(rival_manifests_, clock_);
    auto dirty = stored.prepare_dirty();
    dirty.value.core.tree_mut().l0.push_front(l0_view(n));
    ASSERT_TRUE(stored.update(std::move(dirty)).has_value());
  }

  std::stop_source stop_;
  std::filesystem::path dir_;
  std::shared_ptr<os::ObjectStore> inner_;
  std::shared_ptr<HookStore> store_;
  std::shared_ptr<ManifestStore> manifests_;
  std::shared_ptr<CompactionsStore> compactions_;
  std::shared_ptr<ManifestStore> rival_manifests_;
  std::shared_ptr<CompactionsStore> rival_compactions_;
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>(kStart);
  std::shared_ptr<DbRand> rand_ = std::make_shared<DbRand>(7);
};

TEST_P(CompactorStateWriterTest, StartUpCreatesAndClaimsTheCompactionsFile) {
  LogCapture capture;
  auto writer = start();
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  EXPECT_TRUE(capture.contains(Level::info, kCompactorStateProtocolsLogTarget,
                               "creating new compactions file [compactor_epoch=0]"));
  EXPECT_EQ(stored_manifest().compactor_epoch, 1u);
  const auto stored = stored_compactions();
  EXPECT_EQ(stored.compactions().compactor_epoch, 1u);
  EXPECT_EQ(writer->state().compactions().id.id, stored.id());
  EXPECT_EQ(writer->state().manifest().id.id, manifest_version());
  EXPECT_EQ(writer->state().manifest().value, stored_manifest());
}

TEST_P(CompactorStateWriterTest, StartUpHandsOutScheduledWorkAgain) {
  Compactions file = Compactions{}.with_compactions(
      {record(1, S::Scheduled, 10, WorkerSpec{"w1", 5}), record(2, S::Running, 11, WorkerSpec{"w2", 6}),
       record(3, S::Completed, 12), record(4, S::Failed, 13), record(5, S::Submitted, 14)});
  ASSERT_TRUE(StoredCompactions::init(rival_compactions_, file).has_value());
  // A worker's write lands between the claim and the reset: the reset is
  // recomputed on its version.
  race_puts("compactions", {2}, [&] {
    auto rival = stored_compactions();
    auto dirty = rival.prepare_dirty();
    dirty.value.recent_compactions.insert_or_assign(ulid(6), record(6, S::Scheduled, 15));
    ASSERT_TRUE(rival.update(std::move(dirty)).has_value());
  });
  auto writer = start();
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  const Compactions content = stored_content();
  const auto& records = content.recent_compactions;
  std::vector<std::pair<Ulid, S>> seen;
  for (const auto& [id, c] : records) seen.emplace_back(id, c.status);
  EXPECT_EQ(seen, (std::vector<std::pair<Ulid, S>>{
                      {ulid(1), S::Submitted}, {ulid(2), S::Running}, {ulid(4), S::Failed},
                      {ulid(5), S::Submitted}, {ulid(6), S::Submitted}}));
  EXPECT_EQ(records.at(ulid(1)).worker, std::nullopt);
  EXPECT_EQ(records.at(ulid(2)).worker, (WorkerSpec{"w2", 6}));
  EXPECT_EQ(writer->state().compactions().value, stored_content());
}

TEST_P(CompactorStateWriterTest, StartUpFailures) {
  // No manifest at all.
  auto empty_store = os::InMemoryStore::create();
  auto writer = CompactorStateWriter::create(ManifestStore::create(root(), empty_store, retry()),
                                             CompactionsStore::create(root(), empty_store, retry()), kTimeout, rand_,
                                             clock_, stop_.get_token());
  EXPECT_EQ(error_of(writer).code(), Code::LatestTransactionalObjectVersionMissing);
  // A stored manifest whose runs are not in descending id order.
  auto stored = *StoredManifest::load(rival_manifests_, clock_);
  auto dirty = stored.prepare_dirty();
  std::swap(dirty.value.core.tree_mut().compacted[0], dirty.value.core.tree_mut().compacted[1]);
  ASSERT_TRUE(stored.update(std::move(dirty)).has_value());
  EXPECT_EQ(error_of(start()).code(), Code::InvalidDBState);
}

TEST_P(CompactorStateWriterTest, WriteStateAddsOneCheckpointPerWrite) {
  auto writer = *start();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    clock_->advance(std::chrono::seconds(60));
    const auto before = manifest_version();
    ASSERT_TRUE(writer.write_state_safely().has_value());
    const Manifest stored = stored_manifest();
    ASSERT_EQ(stored.core.checkpoints.size(), static_cast<std::size_t>(round));
    const Checkpoint& checkpoint = stored.core.checkpoints.back();
    EXPECT_EQ(checkpoint.id.version(), 4);
    EXPECT_EQ(checkpoint.create_time, clock_->now());
    EXPECT_EQ(checkpoint.expire_time, clock_->now() + std::chrono::seconds(900));
    EXPECT_EQ(checkpoint.name, std::nullopt);
    // The checkpoint version, then the state's version.
    EXPECT_EQ(checkpoint.manifest_id, before + 1);
    EXPECT_EQ(manifest_version(), before + 2);
  }
}

TEST_P(CompactorStateWriterTest, ManifestWritesLosingToTheWriterMergeAndLand) {
  auto writer = *start();
  ASSERT_TRUE(writer.state().add_compaction(Compaction::new_compaction(
                                                ulid(1), TieredCompactionSpec{Bytes(), {l0_source(2), l0_source(1)}, 10}))
                  .has_value());
  writer.state().finish_compaction(ulid(1), SortedRun{10, {view(30, "a", "z")}});
  // The writer takes the next version before the first two checkpoint puts
  // (retried inside the checkpoint write) and before the first two puts of
  // the state (each retried by a new attempt with a new checkpoint).
  std::uint64_t flushed = 100;
  race_puts("manifest", {1, 2, 4, 6}, [&] { writer_flushes(++flushed); });
  quarn::base::set_log_level(kCompactorStateProtocolsLogTarget, Level::debug);
  LogCapture capture;
  ASSERT_TRUE(writer.write_state_safely().has_value());
  quarn::base::clear_log_level(kCompactorStateProtocolsLogTarget);
  EXPECT_TRUE(capture.contains(Level::debug, kCompactorStateProtocolsLogTarget,
                               "conflicting manifest version. updating and retrying write again."));
  const Manifest stored = stored_manifest();
  // Every flushed view survives, newest first, above the compactor's
  // watermark; the compactor's run landed.
  std::vector<Ulid> expected;
  for (std::uint64_t n = 104; n > 100; --n) expected.push_back(ulid(500 + n));
  expected.push_back(ulid(503));
  EXPECT_EQ(l0_ids(stored.core.tree()), expected);
  EXPECT_EQ(run_ids(stored.core.tree()), (std::vector<std::uint32_t>{10, 9, 5}));
  EXPECT_EQ(stored.core.tree().last_compacted_l0_sst_view_id, ulid(502));
  EXPECT_EQ(stored.core.checkpoints.size(), 3u);
  EXPECT_EQ(stored_content().recent_compactions.at(ulid(1)).status, S::Completed);
  EXPECT_EQ(writer.state().compactions().id.id, stored_compactions().id());
}

TEST_P(CompactorStateWriterTest, AWriterThreadFlushingThroughoutLosesNothing) {
  auto writer = *start();
  ASSERT_TRUE(writer.state().add_compaction(Compaction::new_compaction(
                                                ulid(1), TieredCompactionSpec{Bytes(), {l0_source(2), l0_source(1)}, 10}))
                  .has_value());
  writer.state().finish_compaction(ulid(1), SortedRun{10, {view(30, "a", "z")}});
  constexpr std::uint64_t kFlushes = 40;
  std::thread flusher([&] {
    auto stored = *StoredManifest::load(rival_manifests_, clock_);
    for (std::uint64_t n = 101; n <= 100 + kFlushes; ++n) {
      const auto flushed = stored.maybe_apply_update(
          [&](const DirtyObject<Manifest>& current) -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
            DirtyObject<Manifest> dirty = current;
            dirty.value.core.tree_mut().l0.push_front(l0_view(n));
            return dirty;
          });
      ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
    }
  });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.write_state_safely().has_value());
  flusher.join();
  ASSERT_TRUE(writer.write_state_safely().has_value());
  const Manifest stored = stored_manifest();
  std::vector<Ulid> expected;
  for (std::uint64_t n = 100 + kFlushes; n > 100; --n) expected.push_back(ulid(500 + n));
  expected.push_back(ulid(503));
  EXPECT_EQ(l0_ids(stored.core.tree()), expected);
  EXPECT_EQ(run_ids(stored.core.tree()), (std::vector<std::uint32_t>{10, 9, 5}));
  EXPECT_EQ(l0_ids(writer.state().manifest().value.core.tree()), expected);
}

TEST_P(CompactorStateWriterTest, CompactionsWritesLosingToAWorkerMergeByTheAcceptanceTable) {
  auto writer = *start();
  ASSERT_TRUE(writer.state().add_compaction(record(1, S::Scheduled, 10)).has_value());
  ASSERT_TRUE(writer.state().add_compaction(record(2, S::Submitted, 11)).has_value());
  ASSERT_TRUE(writer.write_compactions_safely().has_value());
  ASSERT_TRUE(writer.state().add_compaction(record(3, S::Submitted, 12)).has_value());
  // Between the compactor's refresh and its write a worker claims record 1
  // and, out of turn, also marks record 2 Running.
  race_puts("compactions", {1}, [&] {
    auto worker = stored_compactions();
    auto claim = worker.prepare_dirty();
    Compaction& claimed = claim.value.recent_compactions.at(ulid(1));
    claimed.status = S::Running;
    claimed.worker = WorkerSpec{"w9", 1234};
    claimed.bytes_processed = 77;
    claim.value.recent_compactions.at(ulid(2)).status = S::Running;
    ASSERT_TRUE(worker.update(std::move(claim)).has_value());
  });
  ASSERT_TRUE(writer.write_compactions_safely().has_value());
  const Compactions content = stored_content();
  const auto& records = content.recent_compactions;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.at(ulid(1)).status, S::Running);
  EXPECT_EQ(records.at(ulid(1)).worker, (WorkerSpec{"w9", 1234}));
  EXPECT_EQ(records.at(ulid(2)).status, S::Submitted);
  EXPECT_EQ(records.at(ulid(3)).status, S::Submitted);
  EXPECT_EQ(writer.state().compactions().value, stored_content());
  EXPECT_EQ(writer.state().compactions().id.id, stored_compactions().id());
}

TEST_P(CompactorStateWriterTest, ANewerCompactorFencesEveryLoadAndWrite) {
  auto old = *start();
  ASSERT_TRUE(old.state().add_compaction(record(1, S::Submitted, 10)).has_value());
  auto newer = *start();
  const auto manifest_before = manifest_version();
  const auto compactions_before = stored_compactions().id();
  const struct {
    const char* name;
    std::function<std::expected<void, VorelDBError>()> call;
  } cases[] = {
      {"load_manifest", [&] { return old.load_manifest(); }},
      {"load_compactions", [&] { return old.load_compactions(); }},
      {"refresh", [&] { return old.refresh(); }},
      {"write_state_safely", [&] { return old.write_state_safely(); }},
      {"write_compactions_safely", [&] { return old.write_compactions_safely(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.call()).code(), Code::Fenced);
    EXPECT_EQ(manifest_version(), manifest_before);
    EXPECT_EQ(stored_compactions().id(), compactions_before);
  }
  EXPECT_TRUE(newer.write_state_safely().has_value());
}

TEST_P(CompactorStateWriterTest, AStoppedWriterWritesNothing) {
  std::stop_source stop;
  auto writer = *start(stop.get_token());
  ASSERT_TRUE(writer.state().add_compaction(record(1, S::Submitted, 10)).has_value());
  stop.request_stop();
  const auto manifest_before = manifest_version();
  const auto compactions_before = stored_compactions().id();
  EXPECT_EQ(error_of(writer.write_state_safely()).code(), Code::BackgroundTaskCancelled);
  EXPECT_EQ(error_of(writer.write_compactions_safely()).code(), Code::BackgroundTaskCancelled);
  EXPECT_EQ(manifest_version(), manifest_before);
  EXPECT_EQ(stored_compactions().id(), compactions_before);
}

TEST_P(CompactorStateWriterTest, OneFinishedRecordIsStored) {
  auto writer = *start();
  ASSERT_TRUE(writer.state().add_compaction(record(1, S::Submitted, 9)).has_value());
  ASSERT_TRUE(writer.state().add_compaction(record(2, S::Submitted, 5)).has_value());
  ASSERT_TRUE(writer.state().add_compaction(record(3, S::Submitted, 12)).has_value());
  writer.state().finish_compaction(ulid(1), SortedRun{9, {view(30, "a", "z")}});
  writer.state().finish_compaction(ulid(2), SortedRun{5, {view(31, "a", "z")}});
  ASSERT_TRUE(writer.write_state_safely().has_value());
  std::vector<std::pair<Ulid, S>> seen;
  const Compactions content = stored_content();
  for (const auto& [id, c] : content.recent_compactions) seen.emplace_back(id, c.status);
  EXPECT_EQ(seen, (std::vector<std::pair<Ulid, S>>{{ulid(2), S::Completed}, {ulid(3), S::Submitted}}));
  EXPECT_EQ(run_ids(stored_manifest().core.tree()), (std::vector<std::uint32_t>{9, 5}));
}

TEST_P(CompactorStateWriterTest, LoadingABrokenStoredManifestFails) {
  auto writer = *start();
  auto stored = *StoredManifest::load(rival_manifests_, clock_);
  auto dirty = stored.prepare_dirty();
  dirty.value.core.segments.clear();  // the compactor's segment "x" holds data
  ASSERT_TRUE(stored.update(std::move(dirty)).has_value());
  const auto before = writer.state().manifest();
  EXPECT_EQ(error_of(writer.load_manifest()).code(), Code::InvalidDBState);
  EXPECT_EQ(writer.state().manifest().id, before.id);
  EXPECT_EQ(writer.state().manifest().value, before.value);
}

TEST_P(CompactorStateWriterTest, ViewsAreIndependentCopies) {
  auto writer = *start();
  ASSERT_TRUE(writer.state().add_compaction(Compaction::new_compaction(
                                                ulid(1), TieredCompactionSpec{Bytes(), {l0_source(1)}, 10}))
                  .has_value());
  ASSERT_TRUE(writer.state()
                  .add_compaction(Compaction::new_compaction(
                      ulid(2), TieredCompactionSpec{Bytes::from_string("x"), {l0_source(4)}, 11}))
                  .has_value());
  const CompactorStateView snapshot = CompactorStateView::from(writer.state());
  EXPECT_EQ(snapshot.manifest.manifest, writer.state().manifest().value);
  EXPECT_EQ(snapshot.manifest.id, writer.state().manifest().id.id);
  ASSERT_TRUE(snapshot.compactions.has_value());
  EXPECT_EQ(snapshot.compactions->compactions, writer.state().compactions().value);
  EXPECT_EQ(snapshot.compactions->id, writer.state().compactions().id.id);
  EXPECT_EQ(snapshot.manifest.manifest.core.shared_tree(), writer.state().manifest().value.core.shared_tree());
  const Manifest seen = snapshot.manifest.manifest;
  writer.state().finish_compaction(ulid(1), SortedRun{10, {view(30, "a", "z")}});
  writer.state().finish_compaction(ulid(2), SortedRun{11, {view(31, "a", "z")}});
  EXPECT_EQ(snapshot.manifest.manifest, seen);
  EXPECT_EQ(l0_ids(snapshot.manifest.manifest.core.tree()), (std::vector<Ulid>{ulid(503), ulid(502), ulid(501)}));
  EXPECT_EQ(l0_ids(*snapshot.manifest.manifest.core.segments[0].tree), std::vector<Ulid>{ulid(504)});
  EXPECT_EQ(snapshot.compactions->compactions.recent_compactions.at(ulid(1)).status, S::Submitted);
  EXPECT_NE(snapshot.manifest.manifest, writer.state().manifest().value);
}

TEST_P(CompactorStateWriterTest, ReaderReadsTheStoredObjects) {
  CompactorStateReader reader(manifests_, compactions_);
  auto before_start = reader.read_view();
  ASSERT_TRUE(before_start.has_value());
  EXPECT_EQ(before_start->compactions, std::nullopt);
  EXPECT_EQ(before_start->manifest.manifest, stored_manifest());
  auto writer = *start();
  ASSERT_TRUE(writer.state().add_compaction(record(1, S::Submitted, 10)).has_value());
  ASSERT_TRUE(writer.write_state_safely().has_value());
  auto view = reader.read_view();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->manifest.id, manifest_version());
  EXPECT_EQ(view->manifest.manifest, stored_manifest());
  ASSERT_TRUE(view->compactions.has_value());
  EXPECT_EQ(view->compactions->id, stored_compactions().id());
  EXPECT_EQ(view->compactions->compactions, stored_content());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CompactorStateWriterTest,
    ::testing::Values(StoreCase{"memory",
                                [](const std::filesystem::path&) -> std::shared_ptr<os::ObjectStore> {
                                  return os::InMemoryStore::create();
                                }},
                      StoreCase{"local", [](const std::filesystem::path& dir) -> std::shared_ptr<os::ObjectStore> {
                                  return *os::LocalFileSystemStore::open(dir);
                                }}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voreldb
