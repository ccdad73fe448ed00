// The in-process executor: jobs start, report progress and their run, stop
// (one or all) without reporting, fail on faults, store errors and outputs
// out of order, and resume from the context they reported.
#include "voreldb/compactor/compactor_executor.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "base/logging.h"
#include "compaction_test_util.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/objstore/retrying.h"

namespace voreldb {
namespace {

using namespace compaction_test;
using quarn::base::Bytes;
using quarn::base::Ulid;
using quarn::testing_support::error_of;
using Code = VorelDBError::Code;
namespace os = quarn::objstore;

Ulid ulid(std::uint64_t n) { return Ulid::from_parts(1700000000000, 0, n); }

struct ExecutorFixture : SliceFixture {
  explicit ExecutorFixture(std::shared_ptr<os::ObjectStore> store = os::InMemoryStore::create(),
                           std::shared_ptr<os::ObjectStore> manifest_object_store = nullptr)
      : SliceFixture(store) {
    manifests = ManifestStore::create(*os::Path::parse("db"), manifest_object_store ? manifest_object_store : store,
                                      RetryPolicy(stop.get_token()));
    EXPECT_TRUE(StoredManifest::create_new_db(manifests, ManifestCore{}, clock).has_value());
    auto [tx, rx] = quarn::runtime::unbounded_channel<WorkerMessage>();
    worker_tx.emplace(std::move(tx));
    worker_rx.emplace(std::move(rx));
    parts.pool = pool;
    parts.options.max_subcompactions = 1;
    parts.options.max_sst_size = 1 << 20;
    parts.table_store = tables.tables;
    parts.rand = rand;
    parts.compaction_stats = compaction_stats;
    parts.worker_stats = worker_stats;
    parts.system_clock = clock;
    parts.manifest_store = manifests;
    parts.failpoints = failpoints;
  }
  ~ExecutorFixture() {
    if (executor) {
      executor->stop();
      executor->join_stopped();
    }
    stop.request_stop();
  }

  InProcessCompactionExecutor& start() {
    executor.emplace(parts, *worker_tx);
    return *executor;
  }

  // The messages of one job, up to its end.
  std::vector<WorkerMessage> until_finished(const Ulid& id) {
    std::vector<WorkerMessage> out;
    for (;;) {
      auto message = worker_rx->recv();
      EXPECT_TRUE(message.has_value());
      if (!message) return out;
      out.push_back(std::move(*message));
      if (auto* end = std::get_if<CompactionJobFinished>(&out.back()); end && end->id == id) return out;
    }
  }
  static const CompactionJobFinished& finished(const std::vector<WorkerMessage>& messages) {
    return std::get<CompactionJobFinished>(messages.back());
  }
  // The context of the last progress report.
  static CompactionContext last_ctx(const std::vector<WorkerMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (auto* step = std::get_if<CompactionJobProgress>(&*it)) return step->ctx;
    }
    ADD_FAILURE() << "no progress report";
    return {};
  }
  std::int64_t running() const {
    return recorder->value("voreldb.compactor.running_compactions", {{"worker_id", "w1"}});
  }
  static std::vector<SsTableHandle> handles(const SortedRun& run) {
    std::vector<SsTableHandle> out;
    for (const auto& view : run.sst_views) out.push_back(view.sst);
    return out;
  }

  StartCompactionJobArgs job(std::uint64_t id, std::uint32_t destination = 1) const {
    StartCompactionJobArgs args;
    args.id = ulid(id);
    args.job_id = ulid(1000 + id);
    args.ssts = ssts;
    args.sorted_runs = runs;
    args.destination = destination;
    args.compaction_clock_tick = 1;
    return args;
  }

  // Level-0 tables and one run of three tables over keys k000..k239.
  void write_sources() {
    for (int t = 0; t < 2; ++t) {
      Rows rows;
      for (int i = t; i < 240; i += 2) {
        rows.push_back(value_row(fmt::format("k{:03}", i), static_cast<std::uint64_t>(1000 + i), "new"));
      }
      ssts.push_back(tables.write_table(rows));
    }
    SortedRun run{7, {}};
    for (int t = 0; t < 3; ++t) {
      Rows rows;
      for (int i = t * 80; i < (t + 1) * 80; ++i) {
        rows.push_back(value_row(fmt::format("k{:03}", i), static_cast<std::uint64_t>(1 + i), std::string(20, 'o')));
      }
      run.sst_views.push_back(tables.write_table(rows));
    }
    runs = {run};
  }

  std::stop_source stop;
  std::shared_ptr<ManifestStore> manifests;
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints = std::make_shared<quarn::base::FailPointRegistry>();
  std::optional<quarn::runtime::Sender<WorkerMessage>> worker_tx;
  std::optional<quarn::runtime::Receiver<WorkerMessage>> worker_rx;
  CompactionExecutorParts parts;
  std::optional<InProcessCompactionExecutor> executor;
  std::vector<SsTableView> ssts;
  std::vector<SortedRun> runs;
};

TEST(InProcessCompactionExecutor, RunsAJobAndReportsItsRun) {
  for (std::size_t max_subcompactions : {1u, 4u}) {
    SCOPED_TRACE(max_subcompactions);
    ExecutorFixture fx;
    fx.write_sources();
    fx.parts.options.max_subcompactions = max_subcompactions;
    fx.parts.options.max_sst_size = 400;
    fx.start().start_compaction_job(fx.job(1, 3));
    const auto messages = fx.until_finished(ulid(1));
    // First the fresh plan with nothing written.
    const auto& first = std::get<CompactionJobProgress>(messages.front());
    EXPECT_EQ(first.bytes_processed, 0u);
    for (const auto& sub : first.ctx.subcompactions) EXPECT_TRUE(sub.output_ssts.empty());
    const std::size_t slices = first.ctx.subcompactions.size();
    if (max_subcompactions == 1) {
      EXPECT_EQ(slices, 1u);
    } else {
      EXPECT_GT(slices, 1u);
    }

    const auto& end = ExecutorFixture::finished(messages);
    ASSERT_TRUE(end.result.has_value()) << end.result.error();
    EXPECT_EQ(end.result->id, 3u);
    std::vector<SsTableHandle> reported;
    for (const auto& sub : ExecutorFixture::last_ctx(messages).subcompactions) {
      reported.insert(reported.end(), sub.output_ssts.begin(), sub.output_ssts.end());
    }
    EXPECT_EQ(ExecutorFixture::handles(*end.result), reported);
    EXPECT_GT(reported.size(), 1u);
    // Every key once, its newest version, in order across the run.
    const std::vector<RowEntry> rows = fx.rows_of(reported);
    ASSERT_EQ(rows.size(), 240u);
    for (int i = 0; i < 240; ++i) {
      EXPECT_EQ(rows[static_cast<std::size_t>(i)].key.as_string_view(), fmt::format("k{:03}", i));
      EXPECT_EQ(rows[static_cast<std::size_t>(i)].seq, static_cast<std::uint64_t>(1000 + i));
    }
    std::set<Ulid> view_ids;
    for (const auto& view : end.result->sst_views) view_ids.insert(view.id);
    EXPECT_EQ(view_ids.size(), end.result->sst_views.size());
    EXPECT_EQ(fx.running(), 0);
  }
}

// A context's existing outputs make the job skip the initial report and
// keep them; outputs of adjacent slices may share a boundary key but not
// overlap.
TEST(InProcessCompactionExecutor, ChecksTheOrderOfResumedOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> earlier;  // keys of the first slice's table
    std::vector<std::string> later;
    bool passes;
  };
  const Case cases[] = {
      {"shared boundary key", {"a", "m"}, {"m", "x"}, true},
      {"overlap", {"a", "n"}, {"m", "x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutorFixture fx;
    auto table = [&](const std::vector<std::string>& keys, std::uint64_t seq) {
      Rows rows;
      for (const auto& key : keys) rows.push_back(value_row(key, seq--));
      return fx.tables.write_table(rows).sst;
    };
    CompactionContext ctx;
    ctx.subcompactions.push_back(Subcompaction{
        BytesRange{Bound::unbounded(), Bound::excluded(vec("m"))}, {table(c.earlier, 10)}});
    ctx.subcompactions.push_back(Subcompaction{BytesRange{Bound::included(vec("m")), Bound::unbounded()},
                                               {table(c.later, 20)}});
    StartCompactionJobArgs args = fx.job(1);
    args.ctx = ctx;
    quarn::base::LogCapture logs;
    fx.start().start_compaction_job(args);
    const auto messages = fx.until_finished(ulid(1));
    for (const auto& message : messages) {
      if (auto* step = std::get_if<CompactionJobProgress>(&message)) {
        EXPECT_NE(step->ctx, CompactionContext{}) << "no initial report for a resumed context";
        EXPECT_FALSE(step->ctx.subcompactions[0].output_ssts.empty());
      }
    }
    const auto& end = ExecutorFixture::finished(messages);
    if (c.passes) {
      ASSERT_TRUE(end.result.has_value()) << end.result.error();
      EXPECT_EQ(ExecutorFixture::handles(*end.result),
                (std::vector<SsTableHandle>{ctx.subcompactions[0].output_ssts[0], ctx.subcompactions[1].output_ssts[0]}));
    } else {
      EXPECT_EQ(error_of(end.result).to_string(), "compaction executor failed");
      EXPECT_TRUE(logs.contains(spdlog::level::err, "voreldb::compactor_executor",
                                "subcompaction output SSTs are not in ascending, non-overlapping key order"));
    }
  }
}

TEST(InProcessCompactionExecutor, FailingSliceFailsTheJobAfterItsSiblingFinished) {
  ExecutorFixture fx;
  fx.ssts = {fx.tables.write_table({value_row("a", 2), value_row("b", 2)})};
  SsTableView missing = fx.tables.write_table({value_row("q", 1), value_row("r", 1)});
  ASSERT_TRUE(fx.tables.store->delete_object(fx.tables.tables->path(missing.sst.id)).has_value());
  fx.runs = {SortedRun{4, {missing}}};
  StartCompactionJobArgs args = fx.job(1);
  args.ctx = CompactionContext{std::nullopt,
                               {Subcompaction::new_subcompaction({Bound::unbounded(), Bound::excluded(vec("m"))}),
                                Subcompaction::new_subcompaction({Bound::included(vec("m")), Bound::unbounded()})}};
  fx.start().start_compaction_job(args);
  const auto messages = fx.until_finished(ulid(1));
  EXPECT_EQ(error_of(ExecutorFixture::finished(messages).result).code(), Code::ObjectStoreError);
  EXPECT_EQ(fx.running(), 0);
}

TEST(InProcessCompactionExecutor, ProgramFaultsBecomePanicsNamedAfterTheirTask) {
  struct Case {
    std::string_view point;  // armed with an error; none for an empty plan
    std::string task;
  };
  const Case cases[] = {
      {kCompactionJobFailPoint, "compactor_executor"},
      {kSubcompactionRowFailPoint, "subcompaction:" + ulid(1).to_string() + ":0"},
      {"", "compactor_executor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    ExecutorFixture fx;
    fx.write_sources();
    StartCompactionJobArgs args = fx.job(1);
    if (c.point.empty()) {
      args.ctx = CompactionContext{};  // a context without subcompactions
    } else {
      fx.failpoints->return_error(c.point, "injected fault");
    }
    fx.start().start_compaction_job(args);
    const auto messages = fx.until_finished(ulid(1));
    const auto& end = ExecutorFixture::finished(messages);
    EXPECT_EQ(error_of(end.result).to_string(), fmt::format("background task panicked. name=`{}`", c.task));
    EXPECT_EQ(fx.running(), 0);
  }
}

TEST(InProcessCompactionExecutor, StoppedJobsReportNothing) {
  ExecutorFixture fx;
  fx.write_sources();
  auto& executor = fx.start();
  fx.failpoints->pause(kCompactionJobFailPoint);
  executor.start_compaction_job(fx.job(1, 1));
  executor.start_compaction_job(fx.job(2, 2));
  executor.start_compaction_job(fx.job(3, 3));
  fx.failpoints->wait_for_paused(kCompactionJobFailPoint, 3);
  EXPECT_EQ(fx.running(), 3);

  EXPECT_TRUE(executor.stop_compaction_job(ulid(2)));
  EXPECT_EQ(fx.running(), 2);
  EXPECT_FALSE(executor.stop_compaction_job(ulid(2)));
  EXPECT_FALSE(executor.stop_compaction_job(ulid(9)));
  EXPECT_EQ(fx.running(), 2);

  executor.stop();
  EXPECT_EQ(fx.running(), 0);
  fx.failpoints->disable(kCompactionJobFailPoint);
  executor.join_stopped();
  // Ignored after the stop: no task, no counter change, no message.
  executor.start_compaction_job(fx.job(4, 4));
  EXPECT_EQ(fx.running(), 0);
  EXPECT_TRUE(fx.worker_rx->drain().empty());
}

// A job whose slice fails after its first table is restarted from the
// context it reported: it keeps that table and writes exactly the rows an
// uninterrupted job writes.
TEST(InProcessCompactionExecutor, ResumesFromTheReportedContext) {
  ExecutorFixture fx;
  fx.write_sources();
  fx.parts.options.max_sst_size = 200;
  auto& executor = fx.start();
  executor.start_compaction_job(fx.job(1, 1));
  const auto whole = fx.until_finished(ulid(1));
  ASSERT_TRUE(ExecutorFixture::finished(whole).result.has_value());
  const auto all_rows = fx.rows_of(ExecutorFixture::handles(*ExecutorFixture::finished(whole).result));

  // The first report after a cut pauses (nothing finished yet); the next
  // one, with one finished table, fails the slice.
  fx.failpoints->pause(kSubcompactionTableFailPoint);
  executor.start_compaction_job(fx.job(2, 2));
  fx.failpoints->wait_for_paused(kSubcompactionTableFailPoint, 1);
  fx.failpoints->return_error(kSubcompactionTableFailPoint, "stop here", 1);
  const auto interrupted = fx.until_finished(ulid(2));
  EXPECT_EQ(error_of(ExecutorFixture::finished(interrupted).result).code(), Code::BackgroundTaskPanic);
  const CompactionContext ctx = ExecutorFixture::last_ctx(interrupted);
  ASSERT_EQ(ctx.subcompactions.size(), 1u);
  ASSERT_EQ(ctx.subcompactions[0].output_ssts.size(), 1u);

  StartCompactionJobArgs again = fx.job(3, 2);
  again.ctx = ctx;
  executor.start_compaction_job(again);
  const auto resumed = fx.until_finished(ulid(3));
  const auto& end = ExecutorFixture::finished(resumed);
  ASSERT_TRUE(end.result.has_value()) << end.result.error();
  EXPECT_EQ(end.result->sst_views.front().sst, ctx.subcompactions[0].output_ssts[0]);
  EXPECT_EQ(fx.rows_of(ExecutorFixture::handles(*end.result)), all_rows);
  EXPECT_EQ(fx.running(), 0);
}

TEST(InProcessCompactionExecutor, RetriesTransientStoreFailuresAndKeepsTablesOnPermanentOnes) {
  auto memory = os::InMemoryStore::create();
  auto faults = os::FaultInjectingStore::create(memory);
  auto clock = std::make_shared<quarn::base::ManualClock>();
  std::stop_source retry_stop;
  auto retrying = RetryingObjectStore::create(faults, std::make_shared<DbRand>(3), clock, retry_stop.get_token());
  ExecutorFixture fx(retrying, memory);
  fx.write_sources();
  auto& executor = fx.start();

  // The job's one table upload fails once with a transient error and is
  // repeated after the backoff.
  faults->add_rule(os::FaultRule{os::Operation::Put, "db/compacted/*", 1, 1,
                                 os::Fault::fail_before(os::Error::generic("fault", "temporarily unavailable"))});
  executor.start_compaction_job(fx.job(1, 1));
  clock->wait_for_waiters(1);
  clock->advance(std::chrono::seconds(1));
  const auto first = fx.until_finished(ulid(1));
  const auto& ok = ExecutorFixture::finished(first);
  ASSERT_TRUE(ok.result.has_value()) << ok.result.error();
  EXPECT_EQ(fx.rows_of(ExecutorFixture::handles(*ok.result)).size(), 240u);

  // The last table of the run cannot be read: the job fails once the merge
  // reaches it, and the tables it finished before stay stored and reported.
  faults->clear_rules();
  const std::string unreadable = fx.tables.tables->path(fx.runs[0].sst_views[2].sst.id).str();
  faults->add_rule(os::FaultRule{os::Operation::Get, unreadable, 1, UINT64_MAX,
                                 os::Fault::fail_before(os::Error::not_supported("fault", "refused"))});
  fx.parts.options.max_sst_size = 300;
  InProcessCompactionExecutor small_tables(fx.parts, *fx.worker_tx);
  small_tables.start_compaction_job(fx.job(2, 2));
  const auto failed = fx.until_finished(ulid(2));
  EXPECT_EQ(error_of(ExecutorFixture::finished(failed).result).code(), Code::ObjectStoreError);
  const CompactionContext ctx = ExecutorFixture::last_ctx(failed);
  ASSERT_FALSE(ctx.subcompactions[0].output_ssts.empty());
  for (const auto& handle : ctx.subcompactions[0].output_ssts) {
    EXPECT_TRUE(memory->head(fx.tables.tables->path(handle.id)).has_value());
    EXPECT_LT(*handle.info.last_entry, Bytes::from_string("k160"));
  }
  retry_stop.request_stop();
}

}  // namespace
}  // namespace voreldb
