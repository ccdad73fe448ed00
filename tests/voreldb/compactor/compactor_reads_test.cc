// A compactor and a scripted worker over real tables: the worker merges the
// rows of each record's sources into output tables written through the
// table store, the compactor commits them, and after every commit the read
// engine over the new manifest answers every read exactly as it did over
// the first one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../db/writer_fixture.h"
#include "../reader/reader_test_util.h"
#include "scripted_worker.h"
#include "voreldb/compaction_worker/compaction_worker.h"
#include "voreldb/db/component_builders.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Bytes;
using reader_test::Bound;
using reader_test::ReaderFixture;
using reader_test::TestHandle;
using reader_test::TestState;

constexpr std::uint64_t kStartMs = 1'800'000'000'000;
constexpr std::size_t kKeys = 64;
constexpr std::size_t kOutputRows = 16;

std::string key_name(std::size_t n) { return fmt::format("k{:03}", n); }

// Everything a reader can be asked, in one comparable value.
struct Answers {
  std::vector<std::optional<std::string>> gets;
  std::vector<std::optional<std::string>> multi_get;
  std::vector<std::vector<std::pair<std::string, std::string>>> scans;

  friend bool operator==(const Answers&, const Answers&) = default;
};

std::vector<std::string> asked_keys() {
  std::vector<std::string> keys{"", "a", "k0305", "zz"};
  for (std::size_t n = 0; n <= kKeys; ++n) keys.push_back(key_name(n));
  return keys;
}

std::vector<BytesRange> asked_ranges() {
  auto inc = [](std::string_view k) { return Bound::included(reader_test::vec(k)); };
  auto exc = [](std::string_view k) { return Bound::excluded(reader_test::vec(k)); };
  return {reader_test::range_of(Bound::unbounded(), Bound::unbounded()),
          reader_test::range_of(inc("k010"), exc("k030")),
          reader_test::range_of(exc("k010"), inc("k030")),
          reader_test::range_of(inc("k055"), Bound::unbounded()),
          reader_test::range_of(Bound::unbounded(), inc("k005")),
          reader_test::range_of(inc("k0305"), exc("k0306"))};
}

std::optional<std::string> text(const std::optional<Bytes>& value) {
  if (!value) return std::nullopt;
  return std::string(value->as_string_view());
}

// The reads over `core` through a read engine on the fixture's tables.
Answers read_all(const ReaderFixture& fixture, const ManifestCore& core) {
  const Reader reader = fixture.make_reader();
  TestState state;
  state.manifest = core;
  const TestHandle handle(reader, state);
  Answers answers;
  std::vector<Bytes> keys;
  for (const auto& key : asked_keys()) {
    auto got = handle.get_with_options(quarn::base::as_bytes(key), ReadOptions{});
    EXPECT_TRUE(got.has_value()) << key;
    answers.gets.push_back(got ? text(*got) : std::nullopt);
    keys.push_back(Bytes::from_string(key));
  }
  auto multi = handle.multi_get_with_options(keys, ReadOptions{});
  EXPECT_TRUE(multi.has_value());
  if (multi) {
    for (const auto& value : *multi) answers.multi_get.push_back(text(value));
  }
  for (const auto& range : asked_ranges()) {
    for (const auto order : {IterationOrder::Ascending, IterationOrder::Descending}) {
      ScanOptions options;
      options.order = order;
      auto it = handle.scan_with_options(range, options);
      EXPECT_TRUE(it.has_value());
      answers.scans.push_back(it ? reader_test::drain_pairs(*it) : std::vector<std::pair<std::string, std::string>>{});
    }
  }
  return answers;
}

class CompactorReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.oracle->committed = UINT64_MAX;
    manifests_ = ManifestStore::create(root(), fixture_.store, RetryPolicy(stop_.get_token()));
    compactions_ = CompactionsStore::create(root(), fixture_.store, RetryPolicy(stop_.get_token()));
  }
  void TearDown() override { stop_.request_stop(); }

  static os::Path root() { return *os::Path::parse("db"); }

  // A table of `rows` (key ascending, one row per key).
  SsTableHandle write_table(const std::vector<RowEntry>& rows) { return fixture_.write_table(rows).sst; }

  // The worker's merge: the newest row of each key over every source
  // (tombstones kept, they still hide older rows elsewhere), cut into
  // tables of at most kOutputRows keys.
  std::expected<std::vector<SsTableHandle>, VorelDBError> compact(const Compaction& record,
                                                                  const ManifestCore& core) {
    const LsmTreeState* tree = core.tree_for_segment(record.spec.segment().view());
    if (tree == nullptr) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidCompaction));
    std::vector<const SsTableView*> views;
    for (const auto& source : record.spec.sources()) {
      if (source.kind() == SourceId::Kind::SstView) {
        for (const auto& view : tree->l0) {
          if (view.id == source.view_id()) views.push_back(&view);
        }
        continue;
      }
      for (const auto& run : tree->compacted) {
        if (run.id != source.run_id()) continue;
        for (const auto& view : run.sst_views) views.push_back(&view);
      }
    }
    std::map<std::string, RowEntry> newest;
    for (const SsTableView* view : views) {
      const std::vector<RowEntry> rows = QUARN_TRY(writer_testing::read_table(fixture_.tables, view->sst.id));
      for (const auto& row : rows) {
        auto [slot, inserted] = newest.try_emplace(std::string(row.key.as_string_view()), row);
        if (!inserted && slot->second.seq < row.seq) slot->second = row;
      }
    }
    std::vector<SsTableHandle> outputs;
    std::vector<RowEntry> chunk;
    for (auto& [key, row] : newest) {
      chunk.push_back(row);
      if (chunk.size() == kOutputRows) {
        outputs.push_back(write_table(chunk));
        chunk.clear();
      }
    }
    if (!chunk.empty()) outputs.push_back(write_table(chunk));
    return outputs;
  }

  void check_reads_across_commits(const std::function<void()>& work);

  std::stop_source stop_;
  ReaderFixture fixture_;
  std::shared_ptr<ManifestStore> manifests_;
  std::shared_ptr<CompactionsStore> compactions_;
  std::shared_ptr<quarn::base::ManualClock> clock_ =
      std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::milliseconds(kStartMs)));
};

// Runs the compactor over a fixed layout until it has committed twice, with
// `work` doing a worker's part between the compactor's poll and commit
// ticks, and checks every read after every commit.
void CompactorReadsTest::check_reads_across_commits(const std::function<void()>& work) {
  // Sorted run 0: every key once, in four tables. Then six level-0 tables
  // of newer values and tombstones over random keys, some past the run's.
  std::mt19937_64 random(11);
  std::uint64_t seq = 0;
  std::map<std::string, std::optional<std::string>> model;
  LsmTreeState tree;
  SortedRun run0{0, {}};
  for (std::size_t first = 0; first < kKeys - 4; first += 15) {
    std::vector<RowEntry> rows;
    for (std::size_t n = first; n < std::min(first + 15, kKeys - 4); ++n) {
      const std::string value = "run-" + key_name(n);
      rows.push_back(iter_test::value_row(key_name(n), ++seq, value));
      model[key_name(n)] = value;
    }
    const SsTableHandle handle = write_table(rows);
    run0.sst_views.push_back(SsTableView::new_view(handle.id.ulid(), handle));
  }
  tree.compacted.push_back(run0);
  for (int t = 0; t < 6; ++t) {
    std::set<std::size_t> picked;
    while (picked.size() < 12) picked.insert(random() % (kKeys + 1));
    std::vector<RowEntry> rows;
    for (const std::size_t n : picked) {
      if (random() % 5 == 0) {
        rows.push_back(iter_test::tombstone_row(key_name(n), ++seq));
        model[key_name(n)] = std::nullopt;
      } else {
        const std::string value = fmt::format("l0-{}-{}", t, key_name(n));
        rows.push_back(iter_test::value_row(key_name(n), ++seq, value));
        model[key_name(n)] = value;
      }
    }
    const SsTableHandle handle = write_table(rows);
    tree.l0.push_front(SsTableView::new_view(handle.id.ulid(), handle));
  }
  Manifest manifest;
  manifest.core.last_l0_seq = seq;
  manifest.core.set_tree(tree);
  ASSERT_TRUE(StoredManifest::init(manifests_, manifest, clock_).has_value());

  const Answers before = read_all(fixture_, manifest.core);
  // The fixture itself reads right: the newest row of each key.
  for (std::size_t i = 0; const auto& key : asked_keys()) {
    const auto modelled = model.find(key);
    EXPECT_EQ(before.gets[i++], modelled == model.end() ? std::nullopt : modelled->second) << key;
  }
  EXPECT_EQ(before.multi_get, before.gets);

  // Two sources suffice: the level-0 merge is followed by a merge of the
  // two sorted runs into the older one.
  CompactorOptions options;
  options.scheduler_options = {{"min_compaction_sources", "2"}};
  auto handler = CompactorBuilder::create("db", fixture_.store)
                     .with_options(options)
                     .with_system_clock(clock_)
                     .with_seed(3)
                     .build_handler(manifests_, compactions_, stop_.get_token());
  ASSERT_TRUE(handler.has_value()) << handler.error().to_string();
  // Every tick that changes the manifest must leave every read as it was.
  int commits = 0;
  auto tick = [&](CompactorMessage message) {
    const auto version_before = manifests_->read_latest_manifest()->first;
    ASSERT_TRUE((*handler)->handle(message).has_value());
    const auto latest = manifests_->read_latest_manifest();
    ASSERT_TRUE(latest.has_value());
    if (latest->first == version_before) return;
    ++commits;
    EXPECT_EQ(read_all(fixture_, latest->second.core), before);
  };
  for (int round = 0; round < 10 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    tick(CompactorMessage::PollTick);
    work();
    if (HasFatalFailure()) return;
    tick(CompactorMessage::CommitTick);
  }
  const Manifest last = manifests_->read_latest_manifest()->second;
  EXPECT_EQ(commits, 2);
  EXPECT_TRUE(last.core.tree().l0.empty());
  ASSERT_EQ(last.core.tree().compacted.size(), 1u);
  EXPECT_EQ(last.core.tree().compacted[0].id, 0u);
  for (const auto& [id, record] : (*handler)->state().compactions().value.recent_compactions) {
    EXPECT_FALSE(is_active(record.status)) << id.to_string();
  }
  EXPECT_EQ(read_all(fixture_, last.core), before);
}


TEST_F(CompactorReadsTest, ReadsAnswerAsBeforeAfterEveryCommit) {
  compactor_testing::ScriptedWorker worker(
      "w", manifests_, compactions_, clock_,
      [this](const Compaction& record, const ManifestCore& core) { return compact(record, core); });
  check_reads_across_commits([&] {
    ASSERT_TRUE(worker.step().has_value());
    clock_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(worker.heartbeat().has_value());
    ASSERT_TRUE(worker.step().has_value());
  });
}

// The same with the compaction worker and its in-process executor: the test
// hands the worker its poll and then every message its job sends, up to the
// job's end.
TEST_F(CompactorReadsTest, ReadsAnswerAsBeforeWithTheCompactionWorker) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  const MetricsRecorderHelper metrics(recorder, MetricLevel::Debug);
  CompactionWorkerOptions options;
  options.max_sst_size = 256;  // several output tables per job
  BuiltWorkerHandler built = build_worker_handler(WorkerHandlerParts{
      manifests_, compactions_, fixture_.tables, options, std::make_shared<quarn::runtime::ThreadPool>("worker-test", 2),
      std::make_shared<DbRand>(5), std::make_shared<CompactionStats>(CompactionStats::create(metrics)), metrics, clock_,
      nullptr, nullptr});
  CompactionWorkerHandler& worker = *built.handler;
  check_reads_across_commits([&] {
    ASSERT_TRUE(worker.handle(PollCompactions{}).has_value());
    while (!worker.running_jobs().empty()) {
      auto message = built.receiver.recv();
      ASSERT_TRUE(message.has_value());
      ASSERT_TRUE(worker.handle(std::move(*message)).has_value());
    }
    clock_->advance(std::chrono::seconds(1));
  });
  MessageStream<WorkerMessage> leftovers(std::move(built.receiver));
  EXPECT_TRUE(worker.cleanup(leftovers, ClosedResult{}).has_value());
}

}  // namespace
}  // namespace voreldb
