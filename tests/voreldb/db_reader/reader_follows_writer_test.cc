// Readers following a writer that writes, flushes its WAL and flushes
// level-0 tables, each reader polling on a manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "../compactor/compaction_rig.h"
#include "reader_fixture.h"
#include "support/error_of.h"

namespace voreldb {
namespace {

using namespace std::chrono_literals;
namespace os = quarn::objstore;
using quarn::base::Bytes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const WriteOptions kApplied{0, false};

struct ReaderFollowsWriterTest : reader_testing::ReaderFixture {
  void SetUp() override {
    writer_testing::WriterConfig config;
    config.with_flusher = true;
    auto opened = writer_testing::TestWriter::open(memory, config);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    writer = std::move(*opened);
  }
  void TearDown() override { writer.reset(); }

  void put(const std::string& key, const std::string& value) {
    WriteBatch batch;
    ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)).has_value());
    ASSERT_TRUE(writer->db->write_with_options(std::move(batch), kApplied).has_value());
    model[key] = value;
  }
  void remove(const std::string& key) {
    WriteBatch batch;
    ASSERT_TRUE(batch.del(quarn::base::as_bytes(key)).has_value());
    ASSERT_TRUE(writer->db->write_with_options(std::move(batch), kApplied).has_value());
    model.erase(key);
  }
  // Everything written so far becomes durable: in a WAL table, or also in
  // a level-0 table recorded in the manifest.
  void flush(bool to_level0) {
    ASSERT_TRUE(writer->inner().request_batch_writer_flush(to_level0).has_value());
    if (to_level0) {
      ASSERT_TRUE(writer->flusher->flush(true).has_value());
    }
    durable.push_back(Pairs(model.begin(), model.end()));
  }
  // Opens a reader polling every `interval` (lifetime twice that).
  DbReader open_reader(std::chrono::seconds interval) {
    ReaderOptions options = ReaderFixture::options();
    options.manifest_poll_interval = interval;
    options.checkpoint_lifetime = 2 * interval;
    auto reader = DbReader::open_internal(options, MetricsRecorderHelper::noop(), manifests, tables, clock,
                                          std::make_shared<DbRand>(11));
    EXPECT_TRUE(reader.has_value()) << reader.error();
    return std::move(*reader);
  }

  // Writes, flushes and polls in rounds; every poll of each reader shows a
  // durable point no older than its last one. With `compaction`, a
  // compactor and worker over the same root merge level 0 and sorted runs
  // after each level-0 flush: the readers still show the same points.
  void follow(compactor_testing::CompactionRig* compaction);

  std::unique_ptr<writer_testing::TestWriter> writer;
  std::map<std::string, std::string> model;
  // The writer's state at each durable point, oldest first.
  std::vector<Pairs> durable{Pairs{}};
};

void ReaderFollowsWriterTest::follow(compactor_testing::CompactionRig* compaction) {
  DbReader fast = open_reader(10s);
  DbReader slow = open_reader(20s);  // polls every other round
  clock->wait_for_waiters(2);
  struct Follower {
    const DbReader* reader;
    std::size_t seen = 0;  // index into `durable`
    std::uint64_t last_seq = 0;
  };
  Follower followers[] = {{&fast}, {&slow}};

  std::optional<DbIterator> early;
  Pairs early_rows;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    for (int k = 0; k < 3; ++k) put(fmt::format("k{}", (round * 3 + k) % 7), fmt::format("v{}.{}", round, k));
    if (round % 4 == 3) remove(fmt::format("k{}", round % 7));
    switch (round % 3) {
      case 0: flush(false); break;
      case 1:
        flush(true);
        if (compaction != nullptr) {
          auto compacted = compaction->round();
          ASSERT_TRUE(compacted.has_value()) << compacted.error().to_string();
        }
        break;
      default: break;  // stays in the writer's memory, invisible to readers
    }
    if (round == 5) {
      // Opened before the next move of the checkpoint.
      auto it = fast.scan(BytesRange::unbounded());
      ASSERT_TRUE(it.has_value()) << it.error();
      early.emplace(std::move(*it));
      early_rows = durable.back();
    }
    const std::size_t durable_before_poll = durable.size() - 1;
    clock->advance(10s);
    clock->wait_for_waiters(2);
    for (Follower& f : followers) {
      const Pairs rows = scan_all(*f.reader);
      std::optional<std::size_t> matched;
      for (std::size_t i = f.seen; i < durable.size(); ++i) {
        if (durable[i] == rows) matched = i;
      }
      ASSERT_TRUE(matched.has_value()) << "the reader shows no durable point at or after its last one";
      EXPECT_GE(*matched, f.seen);
      if (f.reader == &fast) {
        EXPECT_GE(*matched, durable_before_poll);
      }
      f.seen = *matched;
      const std::uint64_t seq = f.reader->inner()->oracle->last_seq();
      EXPECT_GE(seq, f.last_seq);
      f.last_seq = seq;
    }
  }
  // The slow reader caught up at its last poll (round 11 was one).
  EXPECT_EQ(followers[1].seen, durable.size() - 1);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(reader_test::drain_pairs(*early), early_rows);
  EXPECT_TRUE(fast.close().has_value());
  EXPECT_TRUE(slow.close().has_value());
}

TEST_F(ReaderFollowsWriterTest, EveryPollShowsADurablePointNeverOlderThanBefore) {
  follow(nullptr);
}

TEST_F(ReaderFollowsWriterTest, CompactionsChangeNoDurablePointAReaderShows) {
  compactor_testing::CompactionRig::Config config;
  config.options.scheduler_options = {{"min_compaction_sources", "2"}};
  config.options.worker->max_sst_size = 128;
  config.clock = clock;
  auto rig = compactor_testing::CompactionRig::open(memory, config);
  ASSERT_TRUE(rig.has_value()) << rig.error().to_string();
  follow(rig->get());
  if (HasFatalFailure()) return;
  (*rig)->close();
  // Level 0 was merged into sorted runs.
  const auto latest = (*rig)->manifests()->read_latest_manifest();
  ASSERT_TRUE(latest.has_value());
  EXPECT_FALSE(latest->second.core.tree().compacted.empty());
  EXPECT_LT(latest->second.core.tree().l0.size(), 2u);
}

TEST_F(ReaderFollowsWriterTest, AGetAcrossAStateSwapAnswersFromTheOldState) {
  put("k", "old");
  flush(true);
  DbReader reader = open_reader(10s);
  clock->wait_for_waiters(1);
  ASSERT_EQ(get(reader, "k"), "old");
  ASSERT_TRUE(state(reader)->imm_memtables.empty());  // "k" lives in a level-0 table

  // Reads of level-0 tables wait at the gate until it opens.
  std::mutex mutex;
  std::condition_variable changed;
  bool gate_open = false;
  int waiting = 0;
  hooks->set_before_get([&](const os::Path& path) -> std::optional<os::Error> {
    if (!path.str().starts_with("db/compacted/")) return std::nullopt;
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return gate_open; });
    return std::nullopt;
  });
  auto pending = std::async(std::launch::async, [&] { return get(reader, "k"); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting > 0; });
  }
  put("k", "new");
  flush(true);
  const SharedCheckpointState pinned = state(reader);
  clock->advance(10s);
  clock->wait_for_waiters(1);
  EXPECT_NE(state(reader), pinned);
  {
    std::lock_guard lock(mutex);
    gate_open = true;
  }
  changed.notify_all();
  EXPECT_EQ(pending.get(), "old");
  hooks->set_before_get(nullptr);
  EXPECT_EQ(get(reader, "k"), "new");
  EXPECT_TRUE(reader.close().has_value());
}

}  // namespace
}  // namespace voreldb
