#include "orvane/reader/index_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/collector/top_score_collector.h"
#include "query/search_fixture.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using query_testing::ok;
using query_testing::SearchFixture;
using quarn::testing_support::error_of;

std::size_t process_threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Records its calls; fails while `fail` is set.
class RecordingWarmer final : public Warmer {
 public:
  explicit RecordingWarmer(std::string name, std::vector<std::string>* log = nullptr) : name_(std::move(name)), log_(log) {}

  Result<void> warm_up(const Searcher& searcher) override {
    std::lock_guard lock(mutex_);
    if (log_) log_->push_back(name_);
    threads_.push_back(std::this_thread::get_id());
    warmed_.push_back(searcher.generation().generation_id);
    max_docs_warmed_ = std::max(max_docs_warmed_, searcher.num_docs());
    changed_.notify_all();
    if (fail_) return std::unexpected(OrvaneError::internal_error("warm-up failed"));
    return {};
  }
  void collect_garbage(const std::vector<std::shared_ptr<SearcherGeneration>>& live) override {
    std::lock_guard lock(mutex_);
    live_seen_.clear();
    for (const auto& generation : live) live_seen_.push_back(generation->generation_id);
  }

  // Waits (bounded, for a failing test) until a searcher with `num_docs`
  // documents was warmed.
  bool wait_for_docs(std::uint64_t num_docs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return max_docs_warmed_ >= num_docs; });
  }
  std::vector<std::uint64_t> warmed() {
    std::lock_guard lock(mutex_);
    return warmed_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<std::uint64_t> live_seen() {
    std::lock_guard lock(mutex_);
    return live_seen_;
  }
  void set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> warmed_;
  std::vector<std::thread::id> threads_;
  std::vector<std::uint64_t> live_seen_;
  bool fail_ = false;
  std::uint64_t max_docs_warmed_ = 0;
};

TEST(IndexReader, ManualReaderChangesOnlyOnReloadAndOldSearchersKeepTheirState) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "a"}, {.body = "b"}});
  const IndexReader reader = ok(fixture.index().reader_builder().reload_mode(ReloadMode::Manual).try_into());
  const std::size_t threads = process_threads();
  EXPECT_EQ(reader.searcher().num_docs(), 2u);
  fixture.add_segment({{.body = "c"}});
  Searcher old = reader.searcher();
  EXPECT_EQ(old.num_docs(), 2u);
  EXPECT_EQ(old.generation().generation_id, 0u);

  ok(reader.reload());
  const Searcher current = reader.searcher();
  EXPECT_EQ(current.num_docs(), 3u);
  EXPECT_EQ(current.segment_readers().size(), 2u);
  EXPECT_EQ(old.num_docs(), 2u);
  EXPECT_EQ(old.segment_readers().size(), 1u);
  // Without warmers no thread is started.
  EXPECT_FALSE(reader.warming_state().gc_thread_started());
  EXPECT_EQ(process_threads(), threads);

  std::vector<std::uint64_t> ids;
  for (const auto& generation : reader.live_generations()) ids.push_back(generation->generation_id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1}));
  old = current;
  ids.clear();
  for (const auto& generation : reader.live_generations()) ids.push_back(generation->generation_id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(current.generation().segments, SearcherGeneration::segments_of(current.segment_readers()));
}

TEST(IndexReader, GenerationsOfSuccessfulReloadsIncrease) {
  SearchFixture fixture;
  const IndexReader reader = ok(fixture.index().reader_builder().reload_mode(ReloadMode::Manual).try_into());
  std::uint64_t previous = reader.searcher().generation().generation_id;
  for (int i = 0; i < 4; ++i) {
    ok(reader.reload());
    const std::uint64_t id = reader.searcher().generation().generation_id;
    EXPECT_GT(id, previous);
    previous = id;
  }
}

TEST(IndexReader, WarmersRunInOrderOnTheCallingThreadAndDroppedOnesAreForgotten) {
  SearchFixture fixture;
  std::vector<std::string> log;
  auto first = std::make_shared<RecordingWarmer>("first", &log);
  auto second = std::make_shared<RecordingWarmer>("second", &log);
  const IndexReader reader = ok(fixture.index()
                                    .reader_builder()
                                    .reload_mode(ReloadMode::Manual)
                                    .warmers({first, second})
                                    .num_warming_threads(1)
                                    .try_into());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(first->threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(reader.warming_state().gc_thread_started());

  second.reset();
  ok(reader.reload());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_EQ(reader.warming_state().num_live_warmers(), 1u);
  EXPECT_EQ(first->warmed(), (std::vector<std::uint64_t>{0, 1}));

  // Generation 0 is gone once no searcher holds it.
  reader.warming_state().collect_garbage();
  EXPECT_EQ(first->live_seen(), std::vector<std::uint64_t>{1});
}

TEST(IndexReader, FailedWarmUpKeepsTheCurrentSearcher) {
  SearchFixture fixture;
  auto warmer = std::make_shared<RecordingWarmer>("w");
  const IndexReader reader =
      ok(fixture.index().reader_builder().reload_mode(ReloadMode::Manual).warmers({warmer}).try_into());
  fixture.add_segment({{.body = "a"}});
  warmer->set_fail(true);
  EXPECT_EQ(error_of(reader.reload()).text(), "warm-up failed");
  EXPECT_EQ(reader.searcher().num_docs(), 0u);
  EXPECT_EQ(reader.searcher().generation().generation_id, 0u);
  warmer->set_fail(false);
  ok(reader.reload());
  EXPECT_EQ(reader.searcher().num_docs(), 1u);
  // The failed attempt used generation 1.
  EXPECT_EQ(reader.searcher().generation().generation_id, 2u);
}

TEST(IndexReader, WarmersOnSeveralThreadsAllRun) {
  SearchFixture fixture;
  std::vector<std::shared_ptr<RecordingWarmer>> warmers;
  std::vector<std::weak_ptr<Warmer>> weak;
  for (int i = 0; i < 3; ++i) {
    warmers.push_back(std::make_shared<RecordingWarmer>("w"));
    weak.push_back(warmers.back());
  }
  const IndexReader reader = ok(
      fixture.index().reader_builder().reload_mode(ReloadMode::Manual).warmers(weak).num_warming_threads(2).try_into());
  for (const auto& warmer : warmers) {
    EXPECT_EQ(warmer->warmed(), std::vector<std::uint64_t>{0});
    EXPECT_NE(warmer->threads().front(), std::this_thread::get_id());
  }
}

TEST(IndexReader, OnCommitReaderReloadsAfterACommit) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "a"}});
  auto warmer = std::make_shared<RecordingWarmer>("w");
  const IndexReader reader =
      ok(fixture.index().reader_builder().reload_mode(ReloadMode::OnCommit).warmers({warmer}).try_into());
  EXPECT_EQ(reader.searcher().num_docs(), 1u);
  fixture.add_segment({{.body = "b"}});
  // The watcher's reload warms the next generation before publishing it.
  ASSERT_TRUE(warmer->wait_for_docs(2));
  // Published right after its warm-up.
  while (reader.searcher().num_docs() != 2) std::this_thread::yield();
  EXPECT_GE(reader.searcher().generation().generation_id, 1u);
}

TEST(IndexReader, SearchesRaceReloadsOfAnIndexBeingWritten) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "w", .id = 1}});
  const IndexReader reader = ok(fixture.index().reader_builder().reload_mode(ReloadMode::Manual).try_into());
  std::atomic<bool> done = false;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      std::uint64_t last_seen = 0;
      while (!done.load()) {
        if (!reader.reload()) ++failures;
        const Searcher searcher = reader.searcher();
        const auto hits = searcher.search(fixture.query(fixture.body(), "w"), TopDocs::with_limit(1000));
        if (!hits) {
          ++failures;
          continue;
        }
        // Documents are only added, so a later searcher never sees fewer.
        if (searcher.num_docs() < last_seen || hits->size() != searcher.num_docs()) ++failures;
        last_seen = std::max<std::uint64_t>(last_seen, searcher.num_docs());
      }
    });
  }
  for (std::uint64_t id = 2; id <= 12; ++id) fixture.add_segment({{.body = "w", .id = id}});
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ok(reader.reload());
  EXPECT_EQ(reader.searcher().num_docs(), 12u);
}

}  // namespace
}  // namespace orvane
