#include "voreldb/iter/sst_iterator.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>

#include "block_reads.h"
#include "iter_test_util.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/sst/partitioned_keyspace.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using namespace iter_test;
using quarn::base::Bytes;
using Bound = BytesRange::Bound;

const quarn::base::Ulid kUlid = quarn::base::Ulid::from_parts(1700000000000, 0x1234, 0x5678);

std::vector<std::uint8_t> vec(std::string_view s) { return {s.begin(), s.end()}; }

RowEntry keyed(int i, std::uint64_t seq) { return value_row(fmt::format("key{:04}", i), seq, "value-" + std::to_string(i)); }

struct TableFixture : ::testing::Test {
  std::shared_ptr<os::FaultInjectingStore> store = os::FaultInjectingStore::create(os::InMemoryStore::create());

  std::shared_ptr<TableStore> make_store(std::size_t block_size, std::optional<std::uint8_t> block_format = {},
                                         bool filters = true) {
    TableStore::Options options;
    EXPECT_TRUE(options.format.set_block_size(block_size).has_value());
    options.format.block_format = block_format;
    if (!filters) options.format.filter_policies.clear();
    options.path_resolver = PathResolver(*os::Path::parse("db"));
    options.main_store = store;
    return TableStore::create(std::move(options));
  }

  SsTableView write(const TableStore& tables, const Rows& rows) {
    auto writer = tables.table_writer(SsTableId::compacted(kUlid));
    for (const auto& row : rows) EXPECT_TRUE(writer.add(row).has_value());
    auto handle = std::move(writer).close();
    EXPECT_TRUE(handle.has_value());
    return SsTableView::new_view(kUlid, *handle);
  }

  // The block numbers of each ranged read of the table object, in order.
  std::vector<std::pair<std::size_t, std::size_t>> block_reads(const SharedSsTableIndex& index) const {
    return iter_test::block_reads(*store, *index);
  }
};

SstIteratorOptions options_of(IterationOrder order, std::uint64_t tasks = 2, std::uint64_t blocks = 2,
                              std::shared_ptr<quarn::runtime::ThreadPool> pool = nullptr) {
  SstIteratorOptions options;
  options.order = order;
  options.max_fetch_tasks = tasks;
  options.blocks_to_fetch = blocks;
  options.cache_blocks = false;
  options.cache_metadata = false;
  options.pool = std::move(pool);
  return options;
}

// Five blocks, runs of two, two runs in flight.
TEST_F(TableFixture, RunsAndBlockOrderBothWays) {
  auto tables = make_store(64);
  Rows rows;
  std::optional<SsTableView> written;
  SharedSsTableIndex index;
  for (int n = 1;; ++n) {
    rows.push_back(keyed(n, 1));
    written = write(*tables, rows);
    index = *tables->read_index(written->sst, false);
    if (index->partitions() == 5) break;
    ASSERT_LT(index->partitions(), 5u);
  }
  const SsTableView& view = *written;
  struct Case {
    IterationOrder order;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> after_init;
    std::vector<std::pair<std::size_t, std::size_t>> reads;
  };
  const Case cases[] = {
      {kAsc, {{0, 2}, {2, 4}}, {{0, 2}, {2, 4}, {4, 5}}},
      {kDesc, {{3, 5}, {1, 3}}, {{3, 5}, {1, 3}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order == kAsc ? "ascending" : "descending");
    const std::size_t reads_before = block_reads(index).size();
    auto it = *InternalSstIterator::new_borrowed(BytesRange::unbounded(), view, tables, options_of(c.order));
    ASSERT_TRUE(it.init().has_value());
    EXPECT_EQ(it.queued_runs(), c.after_init);
    auto got = drain(it).value();
    EXPECT_EQ(got, c.order == kAsc ? rows : Rows(rows.rbegin(), rows.rend()));
    auto reads = block_reads(index);
    reads.erase(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(reads_before));
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(TableFixture, ConstructorsAndInitEdges) {
  auto tables = make_store(64);
  const Rows rows = {keyed(1, 1), keyed(2, 1), keyed(3, 1)};
  const auto view = write(*tables, rows);
  auto beyond = *BytesRange::make(Bound::included(vec("zzz")), Bound::unbounded());
  EXPECT_FALSE(InternalSstIterator::new_borrowed(beyond, view, tables, options_of(kAsc, 0, 0)).has_value());
  EXPECT_FALSE(SstIterator::new_owned_with_stats(beyond, view, tables, options_of(kAsc, 0, 0), nullptr).has_value());

  auto plain = SstIterator::from_internal(
      *InternalSstIterator::new_borrowed(BytesRange::unbounded(), view, tables, options_of(kAsc)), nullptr);
  EXPECT_FALSE(plain.is_filtered());
  EXPECT_EQ(error_of(plain.next()).to_string(), "iterator not initialized");

  // A range between two keys covers no block.
  auto gap = *BytesRange::make(Bound::excluded(vec("key0001")), Bound::excluded(vec("key0002")));
  auto empty = *InternalSstIterator::new_borrowed(gap, view, tables, options_of(kAsc));
  ASSERT_TRUE(empty.init().has_value());
  EXPECT_EQ(empty.next().value(), std::nullopt);
}

TEST_F(TableFixture, ExcludedBoundsAndKeysSpanningBlocks) {
  auto tables = make_store(64);
  Rows rows;
  std::uint64_t seq = 100;
  for (int i = 1; i <= 4; ++i) {
    for (int v = 0; v < 6; ++v) rows.push_back(keyed(i, seq--));  // six versions span blocks
  }
  const auto view = write(*tables, rows);
  ASSERT_GT((*tables->read_index(view.sst, false))->partitions(), 4u);
  auto range = *BytesRange::make(Bound::excluded(vec("key0001")), Bound::excluded(vec("key0004")));
  Rows inside;
  for (const auto& r : rows) {
    if (range.contains(r.key)) inside.push_back(r);
  }
  auto asc = *InternalSstIterator::new_borrowed(range, view, tables, options_of(kAsc, 1, 1));
  ASSERT_TRUE(asc.init().has_value());
  EXPECT_EQ(drain(asc).value(), inside);
  // Descending: keys high to low, each key's rows newest first and together.
  Rows expected;
  for (int i = 3; i >= 2; --i) {
    for (const auto& r : inside) {
      if (r.key == b(fmt::format("key{:04}", i))) expected.push_back(r);
    }
  }
  auto desc = *InternalSstIterator::new_borrowed(range, view, tables, options_of(kDesc, 1, 1));
  ASSERT_TRUE(desc.init().has_value());
  EXPECT_EQ(drain(desc).value(), expected);
}

TEST_F(TableFixture, SeekCases) {
  auto tables = make_store(64);
  Rows rows;
  for (int i = 10; i < 60; ++i) rows.push_back(keyed(i, 1));
  const auto view = write(*tables, rows);
  auto range = *BytesRange::make(Bound::included(vec("key0020")), Bound::included(vec("key0040")));

  auto it = *InternalSstIterator::new_borrowed(range, view, tables, options_of(kAsc, 1, 1));
  EXPECT_EQ(error_of(it.seek(b("key0030"))).code(), VorelDBError::Code::IteratorNotInitialized);
  ASSERT_TRUE(it.init().has_value());
  EXPECT_EQ(error_of(it.seek(b("key0001"))).to_string(),
            "cannot seek to a key outside the iterator range. key=`[107, 101, 121, 48, 48, 48, 49]`, "
            "start_key=`Included([107, 101, 121, 48, 48, 50, 48])`, end_key=`Included([107, 101, 121, 48, 48, 52, "
            "48])`");
  ASSERT_TRUE(it.seek(b("key0035")).has_value());
  EXPECT_EQ((*it.next())->key, b("key0035"));
  // A key behind the position stays behind: seeks move forward only.
  ASSERT_TRUE(it.seek(b("key0038")).has_value());
  EXPECT_EQ((*it.next())->key, b("key0038"));
  ASSERT_TRUE(it.seek(b("key0099")).has_value());  // beyond the end
  EXPECT_EQ(it.next().value(), std::nullopt);
  ASSERT_TRUE(it.seek(b("key0030")).has_value());  // exhausted stays exhausted
  EXPECT_EQ(it.next().value(), std::nullopt);

  auto desc = *InternalSstIterator::new_borrowed(range, view, tables, options_of(kDesc, 1, 1));
  ASSERT_TRUE(desc.init().has_value());
  EXPECT_EQ((*desc.next())->key, b("key0040"));
  ASSERT_TRUE(desc.seek(b("key0025")).has_value());
  EXPECT_EQ((*desc.next())->key, b("key0025"));
  EXPECT_EQ((*desc.next())->key, b("key0024"));

  auto top = *InternalSstIterator::new_borrowed(range, view, tables, options_of(kDesc, 1, 1));
  ASSERT_TRUE(top.init().has_value());
  ASSERT_TRUE(top.seek(b("key0099")).has_value());
  EXPECT_EQ((*top.next())->key, b("key0040"));
}

TEST_F(TableFixture, SeekIntoTheCurrentBlockKeepsTheQueueAndFarSeekRestartsIt) {
  auto tables = make_store(64);
  Rows rows;
  for (int i = 0; i < 80; ++i) rows.push_back(keyed(i, 1));
  const auto view = write(*tables, rows);
  const auto index = *tables->read_index(view.sst, false);
  ASSERT_GT(index->partitions(), 10u);
  auto it = *InternalSstIterator::new_borrowed(BytesRange::unbounded(), view, tables, options_of(kAsc, 2, 1));
  ASSERT_TRUE(it.init().has_value());
  const auto queue = it.queued_runs();
  ASSERT_TRUE(it.seek(b("key0001")).has_value());
  EXPECT_EQ(it.queued_runs(), queue);
  ASSERT_TRUE(it.seek(b("key0075")).has_value());
  const std::uint64_t target = *partition_search(*index).first_partition_including_key(b("key0075"));
  ASSERT_FALSE(it.queued_runs().empty());
  EXPECT_EQ(it.queued_runs().front().first, target);
  EXPECT_EQ((*it.next())->key, b("key0075"));
}

struct FilterCase {
  const char* name;
  bool filters;
  enum { kPresentPoint, kRejectedPoint, kFalsePositivePoint, kPrefix } query;
  std::uint64_t positive, negative, false_positive;
  const char* kind;
};

TEST_F(TableFixture, FilterCounters) {
  const FilterCase cases[] = {
      {"present key", true, FilterCase::kPresentPoint, 1, 0, 0, "point"},
      {"rejected key", true, FilterCase::kRejectedPoint, 0, 1, 0, "point"},
      {"false positive", true, FilterCase::kFalsePositivePoint, 1, 0, 1, "point"},
      {"prefix read", true, FilterCase::kPrefix, 1, 0, 0, "prefix"},
      {"no filters", false, FilterCase::kPresentPoint, 0, 0, 0, "point"},
  };
  Rows rows;
  for (int i = 0; i < 200; i += 2) rows.push_back(keyed(i, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tables = make_store(256, {}, c.filters);
    const auto view = write(*tables, rows);
    const auto filters = *tables->read_filters(view.sst, false);
    auto accepts = [&](const Bytes& key) {
      for (const auto& f : *filters) {
        if (!f.filter->might_match(FilterQuery::key(key))) return false;
      }
      return true;
    };
    std::string key = "key0010";
    if (c.query == FilterCase::kRejectedPoint || c.query == FilterCase::kFalsePositivePoint) {
      const bool want_accept = c.query == FilterCase::kFalsePositivePoint;
      for (int i = 1;; i += 2) {
        key = fmt::format("key{:04}", i % 200) + std::to_string(i);
        if (accepts(b(key)) == want_accept) break;
        ASSERT_LT(i, 200000);
      }
    }
    auto recorder = std::make_shared<RecordingMetricsRecorder>();
    auto stats = SstFilterStats::register_with(MetricsRecorderHelper(recorder, MetricLevel::Debug));
    auto range = c.query == FilterCase::kPrefix ? BytesRange::unbounded() : *BytesRange::from_slice(b(key), b(key));
    auto options = options_of(kAsc);
    if (c.query == FilterCase::kPrefix) options.prefix = b("key00");
    auto it = *SstIterator::new_owned_with_stats(range, view, tables, options, stats);
    EXPECT_TRUE(it.is_filtered());
    const std::size_t calls_before = store->calls().size();
    ASSERT_TRUE(it.init().has_value());
    if (c.query == FilterCase::kRejectedPoint) {
      // Only the filters were read: no index, no block.
      EXPECT_EQ(store->calls().size() - calls_before, 1u);
      ASSERT_TRUE(it.seek(b(key)).has_value());
    }
    ASSERT_TRUE(drain(it).has_value());
    EXPECT_EQ(it.next().value(), std::nullopt);  // counted once only
    const MetricLabels labels = {{"kind", c.kind}};
    EXPECT_EQ(recorder->value("voreldb.db.sst_filter_positive_count", labels), c.positive);
    EXPECT_EQ(recorder->value("voreldb.db.sst_filter_negative_count", labels), c.negative);
    EXPECT_EQ(recorder->value("voreldb.db.sst_filter_false_positive_count", labels), c.false_positive);
  }
}

TEST_F(TableFixture, PointRangeWinsOverAPrefix) {
  auto tables = make_store(256);
  const auto view = write(*tables, {keyed(1, 1)});
  auto options = options_of(kAsc);
  options.prefix = b("zz");
  auto point = *BytesRange::from_slice(b("key0001"), b("key0001"));
  auto it = *SstIterator::new_owned_with_stats(point, view, tables, options, nullptr);
  ASSERT_TRUE(it.init().has_value());
  EXPECT_EQ(key_seqs(drain(it).value()), (KS{{"key0001", 1}}));
}

TEST_F(TableFixture, FailedFetchIsReturnedAgain) {
  auto tables = make_store(64);
  Rows rows;
  for (int i = 0; i < 40; ++i) rows.push_back(keyed(i, 1));
  const auto view = write(*tables, rows);
  auto it = *InternalSstIterator::new_borrowed(BytesRange::unbounded(), view, tables, options_of(kAsc, 1, 1));
  ASSERT_TRUE(it.init().has_value());
  store->add_rule({os::Operation::Get, "*", 1, std::numeric_limits<std::uint64_t>::max(),
                   os::Fault::fail_before(os::Error::generic("test", "boom"))});
  auto first = drain(it);
  ASSERT_FALSE(first.has_value());
  EXPECT_FALSE(it.next().has_value());
}

// Dropping iterators with fetch jobs queued or running, and seeks that
// abandon queued runs, must leave no job touching freed memory (run under
// the sanitizers).
TEST_F(TableFixture, DroppingWithJobsInFlight) {
  auto tables = make_store(64);
  Rows rows;
  for (int i = 0; i < 200; ++i) rows.push_back(keyed(i, 1));
  const auto view = write(*tables, rows);
  auto pool = std::make_shared<quarn::runtime::ThreadPool>("sst-test", 3);
  for (int round = 0; round < 20; ++round) {
    auto it = *InternalSstIterator::new_owned(BytesRange::unbounded(), view, tables, options_of(kAsc, 4, 2, pool));
    ASSERT_TRUE(it.init().has_value());
    ASSERT_TRUE(it.seek(b(fmt::format("key{:04}", 150 + round))).has_value());
    EXPECT_EQ((*it.next())->key, b(fmt::format("key{:04}", 150 + round)));
  }
}

// Random tables: both formats, small blocks, many versions per key, random
// visible ranges; checked against a sorted reference, with random seeks.
TEST_F(TableFixture, RandomTablesMatchTheReference) {
  std::mt19937 rng(2024);
  auto pool = std::make_shared<quarn::runtime::ThreadPool>("sst-prop", 2);
  for (int round = 0; round < 40; ++round) {
    const std::uint8_t block_format = round % 2;
    auto tables = make_store(48 + rng() % 100, block_format);
    Rows rows;
    std::uint64_t seq = 100000;
    const int keys = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < keys; ++k) {
      const int versions = 1 + static_cast<int>(rng() % 6);
      for (int v = 0; v < versions; ++v) rows.push_back(keyed(k * 3, seq--));
    }
    const auto view = write(*tables, rows);
    auto pick = [&]() { return vec(fmt::format("key{:04}", rng() % (keys * 3 + 2))); };
    Bound start = rng() % 4 == 0 ? Bound::unbounded() : (rng() % 2 ? Bound::included(pick()) : Bound::excluded(pick()));
    Bound end = rng() % 4 == 0 ? Bound::unbounded() : (rng() % 2 ? Bound::included(pick()) : Bound::excluded(pick()));
    auto range = BytesRange::make(start, end);
    if (!range) continue;
    Rows inside;
    for (const auto& r : rows) {
      if (range->contains(r.key)) inside.push_back(r);
    }
    // Descending: keys reversed, each key's rows newest first.
    Rows reversed;
    for (std::size_t i = inside.size(); i > 0;) {
      std::size_t j = i;
      while (j > 0 && inside[j - 1].key == inside[i - 1].key) --j;
      reversed.insert(reversed.end(), inside.begin() + static_cast<std::ptrdiff_t>(j),
                      inside.begin() + static_cast<std::ptrdiff_t>(i));
      i = j;
    }
    for (auto order : {kAsc, kDesc}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (order == kAsc ? " asc" : " desc"));
      auto options = options_of(order, 1 + rng() % 3, 1 + rng() % 3, round % 3 == 0 ? nullptr : pool);
      auto it = InternalSstIterator::new_borrowed(*range, view, tables, options);
      if (!it) {
        EXPECT_TRUE(inside.empty());
        continue;
      }
      ASSERT_TRUE(it->init().has_value());
      ASSERT_EQ(drain(*it).value(), order == kAsc ? inside : reversed);

      // Forward seeks from a fresh iterator, each to a key after the last
      // one returned.
      auto seeker = *InternalSstIterator::new_borrowed(*range, view, tables, options);
      ASSERT_TRUE(seeker.init().has_value());
      const Rows& expected = order == kAsc ? inside : reversed;
      std::size_t pos = 0;
      for (int s = 0; s < 4 && pos < expected.size(); ++s) {
        pos += rng() % (expected.size() - pos);
        // Seek to the key at `pos`, at the first of its rows.
        while (pos > 0 && expected[pos - 1].key == expected[pos].key) --pos;
        ASSERT_TRUE(seeker.seek(expected[pos].key).has_value());
        auto row = seeker.next();
        ASSERT_TRUE(row.has_value());
        ASSERT_TRUE(row->has_value()) << "seek " << expected[pos].key.as_string_view() << " in "
                                      << range->debug_string() << " pos " << pos << " of " << expected.size();
        ASSERT_EQ(**row, expected[pos]);
        // The next seek goes to a later key.
        const Bytes sought = expected[pos].key;
        while (pos < expected.size() && expected[pos].key == sought) ++pos;
      }
    }
  }
}

}  // namespace
}  // namespace voreldb
