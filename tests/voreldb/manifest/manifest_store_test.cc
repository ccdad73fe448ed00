// The manifest and compactions stores: loading, checkpoints as
// read-modify-writes, and writers racing on the in-memory and the
// local-directory stores.
#include "voreldb/manifest/manifest_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/manifest/db_status_manager.h"
#include "voreldb/manifest/manifest_codec.h"
#include "manifest_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using namespace testing_util;
using Code = VorelDBError::Code;
using quarn::base::Bytes;
using quarn::base::SystemTime;
using quarn::base::Uuid;

os::Path root() { return *os::Path::parse("tenant/db"); }

// Never stopped: these tests end their retries by winning.
std::stop_source kNeverStopped;

RetryPolicy quick_retry() {
  RetryPolicy retry(kNeverStopped.get_token());
  retry.delay = std::chrono::microseconds(50);
  return retry;
}

Uuid uuid(std::uint64_t n) { return Uuid::from_u64_pair(n, n); }

class ManifestStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<os::InMemoryStore> objects_ = os::InMemoryStore::create();
  std::shared_ptr<ManifestStore> store_ = ManifestStore::create(root(), objects_, quick_retry());
  std::shared_ptr<quarn::base::ManualClock> clock_ =
      std::make_shared<quarn::base::ManualClock>(SystemTime(std::chrono::seconds(1'000'000)));

  StoredManifest new_db() { return *StoredManifest::create_new_db(store_, ManifestCore(), clock_); }
  // Bumps the stored manifest to version `id` with plain updates.
  void grow_to(StoredManifest& stored, std::uint64_t id) {
    while (stored.id() < id) ASSERT_TRUE(stored.update(stored.prepare_dirty()).has_value());
  }
};

TEST_F(ManifestStoreTest, LoadingAndReading) {
  EXPECT_EQ(*StoredManifest::try_load(store_, clock_), std::nullopt);
  EXPECT_EQ(error_of(StoredManifest::load(store_, clock_)).code(), Code::LatestTransactionalObjectVersionMissing);
  EXPECT_EQ(error_of(store_->read_latest_manifest()).to_string(),
            "failed to find latest transactional object (e.g. manifest) version");
  StoredManifest stored = new_db();
  EXPECT_TRUE(objects_->head(*os::Path::parse("tenant/db/manifest/00000000000000000001.manifest")).has_value());
  EXPECT_EQ(error_of(StoredManifest::create_new_db(store_, ManifestCore(), clock_)).to_string(),
            "transactional object (e.g. manifest) version already exists");
  EXPECT_EQ(error_of(store_->read_manifest(9)).to_string(), "failed to find manifest with id. id=`9`");
  EXPECT_EQ(store_->read_latest_manifest()->first, 1u);
  // Codec errors: the engine's own come through unchanged, others wrapped.
  ASSERT_TRUE(objects_->put(*os::Path::parse("tenant/db/manifest/00000000000000000002.manifest"), Bytes()).has_value());
  EXPECT_EQ(error_of(store_->read_manifest(2)).to_string(), "empty manifest");
  ASSERT_TRUE(objects_
                  ->put(*os::Path::parse("tenant/db/manifest/00000000000000000003.manifest"),
                        Bytes::copy_from(std::vector<std::uint8_t>{0, 1, 9, 9}))
                  .has_value());
  EXPECT_EQ(error_of(store_->read_manifest(3)).code(), Code::TransactionalObjectError);
  // A version below the boundary is still read by id while it exists.
  ASSERT_TRUE(store_->sequence()->advance(1).has_value());
  EXPECT_TRUE(store_->read_manifest(1).has_value());
}

TEST_F(ManifestStoreTest, CheckpointsPinTheVersionThatHoldsThem) {
  StoredManifest stored = new_db();
  grow_to(stored, 9);
  StoredManifest other = *StoredManifest::load(store_, clock_);
  ASSERT_TRUE(stored.write_checkpoint(uuid(1), CheckpointOptions{std::chrono::seconds(60), std::nullopt, "a"})
                  .has_value());
  EXPECT_EQ(stored.id(), 10u);
  const Checkpoint& first = stored.manifest().core.checkpoints.back();
  EXPECT_EQ(first.manifest_id, 10u);
  EXPECT_EQ(first.create_time, clock_->now());
  EXPECT_EQ(first.expire_time, clock_->now() + std::chrono::seconds(60));
  EXPECT_EQ(first.name, "a");
  // `other` still holds version 9: its checkpoint lands in 11 and pins 11.
  ASSERT_TRUE(other.write_checkpoint(uuid(2), {}).has_value());
  EXPECT_EQ(other.id(), 11u);
  EXPECT_EQ(other.manifest().core.checkpoints.size(), 2u);
  EXPECT_EQ(other.manifest().core.checkpoints.back().manifest_id, 11u);
  // With a source, the source's version is pinned.
  ASSERT_TRUE(other.write_checkpoint(uuid(3), CheckpointOptions{std::nullopt, uuid(1), std::nullopt}).has_value());
  EXPECT_EQ(other.manifest().core.checkpoints.back().manifest_id, 10u);
  EXPECT_EQ(error_of(other.write_checkpoint(uuid(4), CheckpointOptions{std::nullopt, uuid(99), std::nullopt})).to_string(),
            "checkpoint missing. checkpoint_id=`" + uuid(99).to_string() + "`");
}

TEST_F(ManifestStoreTest, RefreshReplaceAndDeleteCheckpoints) {
  StoredManifest stored = new_db();
  ASSERT_TRUE(stored.write_checkpoint(uuid(1), {}).has_value());
  const std::uint64_t id = stored.id();
  // Deleting an unknown id writes nothing; refreshing one fails and writes nothing.
  ASSERT_TRUE(stored.delete_checkpoint(uuid(7)).has_value());
  EXPECT_EQ(error_of(stored.refresh_checkpoint(uuid(7), std::chrono::seconds(5))).code(), Code::CheckpointMissing);
  EXPECT_EQ(stored.id(), id);
  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(stored.refresh_checkpoint(uuid(1), std::chrono::seconds(5)).has_value());
  EXPECT_EQ(stored.manifest().core.checkpoints[0].expire_time, clock_->now() + std::chrono::seconds(5));
  // The replacement may name the checkpoint it replaces as its source.
  ASSERT_TRUE(stored.replace_checkpoint(uuid(1), uuid(2), CheckpointOptions{std::nullopt, uuid(1), "b"}).has_value());
  ASSERT_EQ(stored.manifest().core.checkpoints.size(), 1u);
  EXPECT_EQ(stored.manifest().core.checkpoints[0].id, uuid(2));
  EXPECT_EQ(stored.manifest().core.checkpoints[0].manifest_id, 2u);
  ASSERT_TRUE(stored.delete_checkpoint(uuid(2)).has_value());
  EXPECT_TRUE(stored.manifest().core.checkpoints.empty());
  // A core that is not initialized cannot pin its next version.
  Manifest uninitialized;
  uninitialized.core.initialized = false;
  EXPECT_EQ(error_of(StoredManifest::new_checkpoint(uninitialized, 1, *clock_, uuid(5), {})).code(), Code::InvalidDBState);
}

TEST_F(ManifestStoreTest, ReadsReferencedManifestsOnce) {
  StoredManifest stored = new_db();
  grow_to(stored, 3);
  ASSERT_TRUE(stored.maybe_apply_update([](const DirtyObject<Manifest>& current) {
                      DirtyObject<Manifest> dirty = current;
                      for (std::uint64_t n : {1, 2}) {
                        Checkpoint cp;
                        cp.id = uuid(n);
                        cp.manifest_id = 2;
                        dirty.value.core.checkpoints.push_back(cp);
                      }
                      return std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError>(dirty);
                    })
                  .has_value());
  const auto referenced = store_->read_referenced_manifests(stored.id(), stored.manifest());
  ASSERT_TRUE(referenced.has_value());
  std::vector<std::uint64_t> ids;
  for (const auto& [id, m] : *referenced) ids.push_back(id);
  EXPECT_EQ(ids, std::vector<std::uint64_t>({2, 4}));
  ASSERT_TRUE(objects_->delete_object(*os::Path::parse("tenant/db/manifest/00000000000000000002.manifest")).has_value());
  EXPECT_EQ(error_of(store_->read_referenced_manifests(stored.id(), stored.manifest())).code(), Code::ManifestMissing);
}

TEST_F(ManifestStoreTest, WriterAndCompactorEpochsAreIndependent) {
  new_db();
  auto writer = FenceableManifest::init_writer(*StoredManifest::load(store_, clock_), std::chrono::seconds(1), clock_);
  ASSERT_TRUE(writer.has_value());
  auto compactor =
      FenceableManifest::init_compactor(*StoredManifest::load(store_, clock_), std::chrono::seconds(1), clock_);
  ASSERT_TRUE(compactor.has_value());
  EXPECT_EQ(writer->local_epoch(), 1u);
  EXPECT_EQ(compactor->local_epoch(), 1u);
  // The compactor's claim does not fence the writer.
  ASSERT_TRUE(writer->refresh().has_value());
  ASSERT_TRUE(writer->write_checkpoint(uuid(1), {}).has_value());
  EXPECT_EQ(writer->manifest().core.checkpoints.back().manifest_id, writer->id());
  auto second = FenceableManifest::init_writer(*StoredManifest::load(store_, clock_), std::chrono::seconds(1), clock_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->local_epoch(), 2u);
  const auto fenced = writer->write_checkpoint(uuid(2), {});
  ASSERT_FALSE(fenced.has_value());
  EXPECT_EQ(fenced.error().to_string(), "detected newer DB client");
}

// ---- Racing writers on both local stores -------------------------------------

struct StoreCase {
  const char* name;
  std::function<std::shared_ptr<os::ObjectStore>(const std::filesystem::path&)> make;
};

class ManifestRaceTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("manifest_race_" + std::to_string(::getpid()) + "_" + GetParam().name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    objects_ = GetParam().make(dir_);
    store_ = ManifestStore::create(root(), objects_, quick_retry());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::shared_ptr<os::ObjectStore> objects_;
  std::shared_ptr<ManifestStore> store_;
  std::shared_ptr<quarn::base::SystemClock> clock_ = std::make_shared<quarn::base::SystemClock>();
};

TEST_P(ManifestRaceTest, ExactlyOneWriterWinsEachVersion) {
  ASSERT_TRUE(StoredManifest::create_new_db(store_, ManifestCore(), clock_).has_value());
  constexpr int kPerWriter = 25;
  std::atomic<int> failures{0};
  const auto writer = [&](std::uint64_t base) {
    StoredManifest stored = *StoredManifest::load(store_, clock_);
    for (int i = 0; i < kPerWriter; ++i) {
      CheckpointOptions options;
      options.name = std::to_string(base);
      if (!stored.write_checkpoint(uuid(base + static_cast<std::uint64_t>(i)), options)) ++failures;
    }
  };
  std::thread a(writer, 1000);
  std::thread b(writer, 2000);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Versions 1 .. 2N+1, each written once; version k adds exactly one
  // checkpoint to version k - 1, and that checkpoint pins k.
  const auto listed = *store_->sequence()->list(IdBound::unbounded(), IdBound::unbounded());
  ASSERT_EQ(listed.size(), 2u * kPerWriter + 1);
  std::vector<Checkpoint> previous;
  for (std::uint64_t id = 1; id <= listed.size(); ++id) {
    EXPECT_EQ(listed[id - 1].id.id, id);
    const Manifest m = *store_->read_manifest(id);
    const auto& checkpoints = m.core.checkpoints;
    ASSERT_EQ(checkpoints.size(), id - 1);
    EXPECT_TRUE(std::equal(previous.begin(), previous.end(), checkpoints.begin()));
    if (id > 1) {
      EXPECT_EQ(checkpoints.back().manifest_id, id);
    }
    previous = checkpoints;
  }
}

TEST_P(ManifestRaceTest, TheOlderEpochIsFencedAndStaysClosed) {
  ASSERT_TRUE(StoredManifest::create_new_db(store_, ManifestCore(), clock_).has_value());
  auto old_writer =
      *FenceableManifest::init_writer(*StoredManifest::load(store_, clock_), std::chrono::seconds(10), clock_);
  std::atomic<bool> claimed{false};
  std::optional<std::expected<FenceableManifest, VorelDBError>> new_writer;
  std::thread claimer([&] {
    new_writer.emplace(
        FenceableManifest::init_writer(*StoredManifest::load(store_, clock_), std::chrono::seconds(10), clock_));
    claimed = true;
  });
  // The old writer keeps updating while the claim runs; it stops after a
  // bounded number of writes so that the claim cannot starve.
  std::expected<void, VorelDBError> last;
  for (int i = 0; i < 200 && last; ++i) {
    last = old_writer.write_checkpoint(uuid(static_cast<std::uint64_t>(i) + 1), {});
  }
  claimer.join();
  EXPECT_TRUE(claimed);
  ASSERT_TRUE(new_writer->has_value()) << new_writer->error().to_string();
  EXPECT_EQ((*new_writer)->local_epoch(), 2u);
  if (last) last = old_writer.write_checkpoint(uuid(999'999), {});
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().code(), Code::Fenced);
  // Closed: every later operation of the old owner fails the same way.
  EXPECT_EQ(error_of(old_writer.refresh()).code(), Code::Fenced);
  EXPECT_EQ(error_of(old_writer.prepare_dirty()).code(), Code::Fenced);
  // The engine closes the database with the fencing error.
  DbStatusManager status(0, VersionedManifest{old_writer.id(), old_writer.manifest()}, {});
  status.write_result(std::unexpected(last.error()));
  EXPECT_EQ(status.status().close_reason, CloseReason::Fenced);
  // Each version number was won by exactly one writer: epochs never go back.
  const auto listed = *store_->sequence()->list(IdBound::unbounded(), IdBound::unbounded());
  std::uint64_t epoch = 0;
  for (const auto& entry : listed) {
    const Manifest m = *store_->read_manifest(entry.id.id);
    EXPECT_GE(m.writer_epoch, epoch);
    epoch = m.writer_epoch;
  }
  EXPECT_EQ(epoch, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ManifestRaceTest,
    ::testing::Values(StoreCase{"memory", [](const std::filesystem::path&) -> std::shared_ptr<os::ObjectStore> {
                                  return os::InMemoryStore::create();
                                }},
                      StoreCase{"local", [](const std::filesystem::path& dir) -> std::shared_ptr<os::ObjectStore> {
                                  return *os::LocalFileSystemStore::open(dir);
                                }}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// ---- Compactions store ---------------------------------------------------------

TEST(CompactionsStore, ClaimsByEpochAndUpdates) {
  auto objects = os::InMemoryStore::create();
  auto store = CompactionsStore::create(root(), objects, quick_retry());
  auto clock = std::make_shared<quarn::base::SystemClock>();
  EXPECT_EQ(*StoredCompactions::try_load(store), std::nullopt);
  Compactions initial;
  initial.compactor_epoch = 4;
  ASSERT_TRUE(StoredCompactions::init(store, initial).has_value());
  EXPECT_TRUE(objects->head(*os::Path::parse("tenant/db/compactions/00000000000000000001.compactions")).has_value());
  EXPECT_EQ(FenceableCompactions::init_with_epoch(**StoredCompactions::try_load(store), std::chrono::seconds(1),
                                                  clock, 4)
                .error()
                .code(),
            Code::Fenced);
  auto fenced =
      FenceableCompactions::init_with_epoch(**StoredCompactions::try_load(store), std::chrono::seconds(1), clock, 5);
  ASSERT_TRUE(fenced.has_value());
  auto dirty = *fenced->prepare_dirty();
  dirty.value = std::move(dirty.value).with_compactions({Compaction::new_compaction(
      ulid(1), TieredCompactionSpec{Bytes(), {SourceId::sorted_run(1)}, 1})});
  ASSERT_TRUE(fenced->update(dirty).has_value());
  auto reader = **StoredCompactions::try_load(store);
  EXPECT_EQ(reader.compactions().compactor_epoch, 5u);
  EXPECT_EQ(reader.compactions().recent_compactions.size(), 1u);
  EXPECT_EQ(store->list_compactions()->size(), 3u);
  ASSERT_TRUE(store->delete_compactions_unchecked(1).has_value());
  EXPECT_EQ(store->list_compactions()->size(), 2u);
  // Decode errors of the compactions file are engine errors, returned as such.
  ASSERT_TRUE(objects->put(*os::Path::parse("tenant/db/compactions/00000000000000000004.compactions"),
                           Bytes::copy_from(std::vector<std::uint8_t>{0}))
                  .has_value());
  EXPECT_EQ(error_of(reader.refresh()).to_string(), "invalid compaction");
}

}  // namespace
}  // namespace voreldb
