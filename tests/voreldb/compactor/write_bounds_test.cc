// Writes stay within bounds: a writer without a compactor stalls level-0
// uploads at `l0_max_ssts` until a compaction process beside it commits a
// level-0 merge; with the compactor and worker tasks on, a long workload
// never lets level 0 grow past the limit (write_bounds.h).
#include "write_bounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "../db/writer_fixture.h"
#include "../reader/reader_test_util.h"
#include "compaction_rig.h"

namespace voreldb {
namespace {

using namespace writer_testing;

std::size_t l0_views(TestWriter& writer) {
  const DbStateView view = writer.inner().state->view();
  std::size_t views = 0;
  for (const LsmTreeState* tree : view.core().trees()) views += tree->l0.size();
  return views;
}

// The stall, then its end: level 0 fills to `l0_max_ssts`, the tracker
// counts a stall and a flush of the frozen memtables cannot finish; a
// compactor and worker over the same root, driven by the test, merge level
// 0, and the flush returns once the writer has read the new manifest.
TEST(WriteBounds, AStalledFlushReturnsAfterALevelZeroCompaction) {
  auto store = quarn::objstore::InMemoryStore::create();
  WriterConfig config;
  config.with_flusher = true;
  config.settings.l0_sst_size_bytes = 256;
  config.settings.l0_max_ssts = 3;
  config.settings.manifest_poll_interval = std::chrono::milliseconds(2);
  auto writer = TestWriter::open(store, config);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const auto stalls = [&] {
    return (*writer)->recorder->value("voreldb.db.l0_stall_count", {{"type", "num_ssts"}});
  };

  std::map<std::string, std::string> model;
  int written = 0;
  // Each batch fills a memtable; a flush request after it makes the
  // tracker look at level 0 again, so the stall shows on the counter.
  for (; written < 200 && stalls() == 0; ++written) {
    const std::string key = "k" + std::to_string(written % 10);
    const std::string value = std::to_string(written) + std::string(300, 'v');
    auto done = (*writer)->db->write_with_options(puts({key}, value), WriteOptions{0, false});
    ASSERT_TRUE(done.has_value()) << done.error();
    model[key] = value;
    if (l0_views(**writer) < config.settings.l0_max_ssts) {
      auto flushed = (*writer)->flusher->flush(true);
      ASSERT_TRUE(flushed.has_value()) << flushed.error();
    } else {
      ASSERT_TRUE((*writer)->inner().request_batch_writer_flush(false).has_value());
    }
  }
  ASSERT_GT(stalls(), 0) << "no stall after " << written << " batches";
  EXPECT_EQ(l0_views(**writer), config.settings.l0_max_ssts);

  // The stall cannot end on its own: nothing compacts yet.
  auto stalled = std::async(std::launch::async, [&] { return (*writer)->flusher->flush(true); });
  EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  compactor_testing::CompactionRig::Config rig_config;
  rig_config.options.scheduler_options = {{"min_compaction_sources", "2"}};
  rig_config.clock = std::make_shared<quarn::base::MonotonicClock>();
  auto rig = compactor_testing::CompactionRig::open(store, rig_config);
  ASSERT_TRUE(rig.has_value()) << rig.error().to_string();
  auto round = (*rig)->round();
  ASSERT_TRUE(round.has_value()) << round.error().to_string();
  const auto latest = (*rig)->manifests()->read_latest_manifest();
  ASSERT_TRUE(latest.has_value());
  EXPECT_LT(latest->second.core.tree().l0.size(), config.settings.l0_max_ssts);
  EXPECT_FALSE(latest->second.core.tree().compacted.empty());

  // Bounded only so that a fault fails the test instead of hanging it.
  ASSERT_EQ(stalled.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto flushed = stalled.get();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  for (const auto& [key, value] : model) {
    auto got = (*writer)->db->get(quarn::base::as_bytes(key));
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->has_value()) << key;
    EXPECT_EQ((*got)->as_string_view(), value) << key;
  }
  (*writer)->close();
  (*rig)->close();
}

TEST(WriteBounds, LevelZeroStaysWithinItsLimitWithTheTasksOn) {
  for (const std::uint64_t seed : {5, 17}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    compactor_testing::run_bounded_writes({.batches = 120, .keys = 64, .seed = seed});
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace voreldb
