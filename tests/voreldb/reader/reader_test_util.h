// Pieces shared by the read engine tests: a hand-built database state, an
// oracle the test sets, a concatenating merge operator, and a fixture that
// writes tables into a table store and builds a `Reader` over them.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../iter/iter_test_util.h"
#include "objstore/memory_store.h"
#include "voreldb/db_stats.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/reader/reader.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb::reader_test {

using namespace iter_test;
using quarn::base::Bytes;
using Bound = BytesRange::Bound;

inline std::vector<std::uint8_t> vec(std::string_view s) { return {s.begin(), s.end()}; }
inline BytesRange range_of(Bound start, Bound end) { return BytesRange{std::move(start), std::move(end)}; }
inline BytesRange point(std::string_view key) { return range_of(Bound::included(vec(key)), Bound::included(vec(key))); }

class TestOracle final : public Oracle {
 public:
  std::uint64_t last_committed_seq() const override { return committed.load(); }
  std::uint64_t last_remote_persisted_seq() const override { return persisted.load(); }
  std::atomic<std::uint64_t> committed{0};
  std::atomic<std::uint64_t> persisted{0};
};

// A database state put together by the test.
class TestState final : public DbStateReader {
 public:
  std::shared_ptr<KVTable> memtable() const override { return mem; }
  const ImmutableMemtableQueue& imm_memtable() const override { return imm; }
  const ManifestCore& core() const override { return manifest; }

  // Freezes the mutable memtable (newest immutable at the front).
  void freeze() {
    imm.push_front(std::make_shared<ImmutableMemtable>(mem, 0));
    mem = KVTable::create();
  }

  std::shared_ptr<KVTable> mem = KVTable::create();
  ImmutableMemtableQueue imm;
  ManifestCore manifest;
};

// Appends each operand to the existing value.
class ConcatMergeOperator final : public MergeOperator {
 public:
  std::expected<Bytes, MergeOperatorError> merge(quarn::base::ByteView, const std::optional<Bytes>& existing,
                                                 const Bytes& operand) const override {
    std::string out(existing ? existing->as_string_view() : "");
    out += operand.as_string_view();
    return Bytes::from_string(out);
  }
};

struct ReaderFixture {
  explicit ReaderFixture(std::shared_ptr<quarn::objstore::ObjectStore> object_store = quarn::objstore::InMemoryStore::create(),
                         std::size_t block_size = 64)
      : store(std::move(object_store)) {
    TableStore::Options options;
    EXPECT_TRUE(options.format.set_block_size(block_size).has_value());
    options.path_resolver = PathResolver(*quarn::objstore::Path::parse("db"));
    options.main_store = store;
    tables = TableStore::create(std::move(options));
    stats = DbStats::create(MetricsRecorderHelper(recorder, MetricLevel::Info));
  }

  // Writes rows (key ascending, newest first per key) as one compacted table.
  SsTableView write_table(const Rows& rows) {
    const quarn::base::Ulid id = quarn::base::Ulid::from_parts(1700000000000, 0, ++next_id);
    auto writer = tables->table_writer(SsTableId::compacted(id));
    for (const auto& row : rows) EXPECT_TRUE(writer.add(row).has_value());
    auto handle = std::move(writer).close();
    EXPECT_TRUE(handle.has_value()) << handle.error();
    return SsTableView::new_view(id, *handle);
  }

  Reader make_reader(SharedMergeOperator merge_operator = nullptr,
                     std::shared_ptr<quarn::runtime::ThreadPool> pool = nullptr) const {
    return Reader(tables, stats, nullptr, oracle, std::move(merge_operator), std::move(pool));
  }

  std::int64_t counter(std::string_view name, std::string_view label, std::string_view value) const {
    return recorder->value(name, {{std::string(label), std::string(value)}});
  }

  std::shared_ptr<quarn::objstore::ObjectStore> store;
  std::shared_ptr<TableStore> tables;
  std::shared_ptr<RecordingMetricsRecorder> recorder = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const DbStats> stats;
  std::shared_ptr<TestOracle> oracle = std::make_shared<TestOracle>();
  std::uint64_t next_id = 0;
};

// The (key, value) pairs an iterator hands out.
inline std::vector<std::pair<std::string, std::string>> drain_pairs(DbIterator& it) {
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    auto kv = it.next();
    if (!kv) {
      ADD_FAILURE() << kv.error().to_string();
      return out;
    }
    if (!*kv) return out;
    out.emplace_back(std::string((*kv)->key.as_string_view()), std::string((*kv)->value.as_string_view()));
  }
}

}  // namespace voreldb::reader_test
