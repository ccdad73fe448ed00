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

// A read handle over a `Reader` and a state, with an optional bound of its
// own (as a snapshot has).
class TestHandle final : public DbReadOps<TestHandle> {
 public:
  TestHandle(const Reader& reader, const DbStateReader& state, std::optional<std::uint64_t> max_seq = std::nullopt)
      : reader_(reader), state_(state), max_seq_(max_seq) {}

  std::expected<std::optional<Bytes>, Error> get_with_options(quarn::base::ByteView key,
                                                              const ReadOptions& options) const {
    auto kv = reader_.get_key_value_with_options(key, options, state_, std::nullopt, max_seq_);
    if (!kv) return std::unexpected(Error(kv.error()));
    if (!*kv) return std::nullopt;
    return (*kv)->value;
  }
  std::expected<DbIterator, Error> scan_with_options(const BytesRange& range, const ScanOptions& options) const {
    BytesRange checked = QUARN_TRY(check_scan_request(range.start, range.end, options));
    return public_iterator(reader_.scan_with_options(std::move(checked), options, state_, std::nullopt, max_seq_,
                                                     std::nullopt));
  }
  std::expected<DbIterator, Error> scan_prefix_with_options(quarn::base::ByteView prefix, const Bound& start,
                                                            const Bound& end, const ScanOptions& options) const {
    BytesRange checked = QUARN_TRY(check_prefix_scan_request(prefix, start, end, options));
    return public_iterator(reader_.scan_with_options(std::move(checked), options, state_, std::nullopt, max_seq_,
                                                     Bytes::copy_from(prefix)));
  }
  std::expected<std::vector<std::optional<Bytes>>, Error> multi_get_with_options(std::span<const Bytes> keys,
                                                                                 const ReadOptions& options) const {
    auto answers = reader_.multi_get_key_value_with_options(max_seq_, keys, options, state_);
    if (!answers) return std::unexpected(Error(answers.error()));
    std::vector<std::optional<Bytes>> out;
    for (auto& kv : *answers) out.push_back(kv ? std::optional<Bytes>(kv->value) : std::nullopt);
    return out;
  }

 private:
  static std::expected<DbIterator, Error> public_iterator(std::expected<DbIterator, VorelDBError> it) {
    if (!it) return std::unexpected(Error(it.error()));
    return std::move(*it);
  }

  const Reader& reader_;
  const DbStateReader& state_;
  std::optional<std::uint64_t> max_seq_;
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
