// A table store with tables written by the test, the pool, statistics, a
// seeded random source and a manual clock: what a subcompaction or an
// executor runs with.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../reader/reader_test_util.h"
#include "base/clock.h"
#include "voreldb/compactor/stats.h"
#include "voreldb/compactor/subcompaction.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/metrics_testing.h"

namespace voreldb::compaction_test {

using namespace reader_test;

struct SliceFixture {
  explicit SliceFixture(std::shared_ptr<quarn::objstore::ObjectStore> store = quarn::objstore::InMemoryStore::create())
      : tables(std::move(store)) {
    MetricsRecorderHelper helper(recorder, MetricLevel::Debug);
    compaction_stats = std::make_shared<CompactionStats>(CompactionStats::create(helper));
    worker_stats = std::make_shared<WorkerStats>(WorkerStats::create(helper, "w1"));
  }

  SubcompactionEnv env(std::uint64_t max_sst_size, SharedMergeOperator merge_operator = nullptr) const {
    SubcompactionEnv e;
    e.table_store = tables.tables;
    e.pool = pool;
    e.max_sst_size = max_sst_size;
    e.max_fetch_tasks = 0;  // raised to 1
    e.bytes_to_fetch = 0;   // raised to 1
    e.merge_operator = std::move(merge_operator);
    e.compaction_stats = compaction_stats;
    e.worker_stats = worker_stats;
    e.rand = rand;
    e.system_clock = clock;
    return e;
  }

  // Every row of the tables, in table order (no deduplication).
  std::vector<RowEntry> rows_of(const std::vector<SsTableHandle>& outputs) const {
    std::vector<RowEntry> rows;
    for (const SsTableHandle& handle : outputs) {
      for (RowEntry& row : table_rows(handle)) rows.push_back(std::move(row));
    }
    return rows;
  }
  std::vector<RowEntry> table_rows(const SsTableHandle& handle) const {
    std::vector<RowEntry> rows;
    SstIteratorOptions options;
    auto it = SstIterator::new_owned_initialized(BytesRange::unbounded(), SsTableView::new_view(quarn::base::Ulid(), handle),
                                                 tables.tables, options);
    EXPECT_TRUE(it.has_value());
    if (!it || !*it) return rows;
    for (;;) {
      auto row = (*it)->next();
      EXPECT_TRUE(row.has_value());
      if (!row || !*row) return rows;
      rows.push_back(std::move(**row));
    }
  }

  std::int64_t counter(std::string_view name, std::string_view label, std::string_view value) const {
    return recorder->value(name, {{std::string(label), std::string(value)}});
  }

  ReaderFixture tables;
  std::shared_ptr<quarn::runtime::ThreadPool> pool = std::make_shared<quarn::runtime::ThreadPool>("slice-test", 2);
  std::shared_ptr<RecordingMetricsRecorder> recorder = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<CompactionStats> compaction_stats;
  std::shared_ptr<WorkerStats> worker_stats;
  std::shared_ptr<DbRand> rand = std::make_shared<DbRand>(7);
  std::shared_ptr<quarn::base::ManualClock> clock =
      std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime{std::chrono::milliseconds(1'800'000'000'000)});
  std::shared_ptr<const SequenceTracker> tracker = std::make_shared<const SequenceTracker>(SequenceTracker::with_config());
};

}  // namespace voreldb::compaction_test
