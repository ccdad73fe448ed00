#include "voreldb/reader/reader.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/logging.h"
#include "objstore/fault_injecting_store.h"
#include "reader_test_util.h"
#include "../iter/block_reads.h"
#include "../tablestore/recording_store.h"
#include "voreldb/sst/partitioned_keyspace.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using namespace reader_test;

using Answers = std::vector<std::optional<std::string>>;

Answers values_of(const std::vector<std::optional<KeyValue>>& answers) {
  Answers out;
  for (const auto& kv : answers) {
    out.push_back(kv ? std::optional<std::string>(std::string(kv->value.as_string_view())) : std::nullopt);
  }
  return out;
}

std::vector<Bytes> keys_of(std::initializer_list<std::string_view> keys) {
  std::vector<Bytes> out;
  for (auto key : keys) out.push_back(Bytes::from_string(key));
  return out;
}

TEST(Reader, SequenceBound) {
  struct Case {
    ReadVisibility visibility;
    bool include_uncommitted;
    std::optional<std::uint64_t> max_seq;
    std::uint64_t committed;
    std::uint64_t persisted;
    std::optional<std::uint64_t> want;
  };
  constexpr auto kCommitted = ReadVisibility::Committed;
  constexpr auto kPersisted = ReadVisibility::RemotePersisted;
  const Case cases[] = {
      {kCommitted, false, 30, 20, 15, 20},
      {kCommitted, false, 10, 20, 15, 10},
      {kCommitted, false, {}, 20, 15, 20},
      {kCommitted, true, {}, 20, 15, {}},
      {kCommitted, true, 30, 20, 15, 30},
      {kPersisted, false, {}, 20, 15, 15},
      {kPersisted, false, 12, 20, 15, 12},
      {kPersisted, false, {}, 20, 25, 20},
      {kPersisted, true, {}, 20, 25, 25},
      {kPersisted, true, 22, 20, 25, 22},
  };
  ReaderFixture f;
  const Reader reader = f.make_reader();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.visibility) << " " << c.include_uncommitted << " "
                                      << c.max_seq.value_or(0));
    f.oracle->committed = c.committed;
    f.oracle->persisted = c.persisted;
    EXPECT_EQ(reader.prepare_max_seq(c.max_seq, c.visibility, c.include_uncommitted), c.want);
  }
}

TEST(Reader, FetchSizesAndBuildParallelism) {
  for (auto [bytes, blocks] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {4096, 1}, {4097, 2}, {8192, 2}}) {
    EXPECT_EQ(blocks_to_fetch(bytes, 4096), blocks) << bytes;
  }
  ReaderFixture f;
  const SsTableView view = f.write_table({value_row("a", 1)});
  LsmTreeState one, two, three, empty;
  one.l0.push_back(view);
  two.l0.push_back(view);
  two.compacted.push_back(SortedRun{1, {view}});
  three.compacted.push_back(SortedRun{2, {view, view, view}});
  const LsmTreeState* all[] = {&one, &two, &three};
  EXPECT_EQ(build_parallelism(all), 4u);
  const LsmTreeState* none[] = {&empty};
  EXPECT_EQ(build_parallelism(none), 1u);
  EXPECT_EQ(build_parallelism({}), 1u);
}

struct ReaderTest : ::testing::Test, ReaderFixture {
  TestState state;
  ReaderTest() { oracle->committed = 100; }

  std::expected<std::vector<std::optional<KeyValue>>, VorelDBError> multi_get(const Reader& reader,
                                                                              const std::vector<Bytes>& keys,
                                                                              const ReadOptions& options = {}) {
    return reader.multi_get_key_value_with_options(std::nullopt, keys, options, state);
  }
  std::optional<std::string> get(const Reader& reader, std::string_view key) {
    auto kv = reader.get_key_value_with_options(quarn::base::as_bytes(key), {}, state, std::nullopt, std::nullopt);
    EXPECT_TRUE(kv.has_value()) << kv.error();
    if (!kv || !*kv) return std::nullopt;
    return std::string((*kv)->value.as_string_view());
  }
};

TEST_F(ReaderTest, ReadsEverySourceInPriorityOrder) {
  // a: memtable; b: immutable memtable over level 0; c: level 0 tombstone
  // over a run; d: run only; e: nowhere.
  state.mem->put(value_row("a", 50, "a-mem"));
  state.mem->put(value_row("b", 60, "b-hidden"));  // above the bound below
  state.freeze();
  state.mem->put(value_row("a", 51, "a-mem2"));
  state.imm.front()->table()->put(value_row("b", 40, "b-imm"));
  state.manifest.tree_mut().l0.push_front(write_table({value_row("b", 30, "b-l0"), tombstone_row("c", 20)}));
  state.manifest.tree_mut().compacted.push_back(SortedRun{1, {write_table({value_row("c", 5, "c-run"),
                                                                           value_row("d", 5, "d-run")})}});
  oracle->committed = 55;
  const Reader reader = make_reader();
  const Answers want = {"a-mem2", "b-imm", std::nullopt, "d-run", std::nullopt};
  EXPECT_EQ(values_of(multi_get(reader, keys_of({"a", "b", "c", "d", "e"})).value()), want);
  Answers gets;
  for (auto key : {"a", "b", "c", "d", "e"}) gets.push_back(get(reader, key));
  EXPECT_EQ(gets, want);

  auto it = reader.scan_with_options(BytesRange::unbounded(), {}, state, std::nullopt, std::nullopt, std::nullopt)
                .value();
  EXPECT_EQ(drain_pairs(it),
            (std::vector<std::pair<std::string, std::string>>{{"a", "a-mem2"}, {"b", "b-imm"}, {"d", "d-run"}}));
  ScanOptions desc;
  desc.order = kDesc;
  auto back = reader.scan_with_options(BytesRange::unbounded(), desc, state, std::nullopt, std::nullopt, std::nullopt)
                  .value();
  EXPECT_EQ(drain_pairs(back),
            (std::vector<std::pair<std::string, std::string>>{{"d", "d-run"}, {"b", "b-imm"}, {"a", "a-mem2"}}));
  EXPECT_EQ(counter("voreldb.db.request_count", "op", "get"), 6);
  EXPECT_EQ(counter("voreldb.db.request_count", "op", "scan"), 2);
}

TEST_F(ReaderTest, MultiGetAnswersRepeatedKeysOnce) {
  state.mem->put(value_row("a", 3, "A"));
  state.manifest.tree_mut().l0.push_front(write_table({value_row("b", 2, "B")}));
  const Reader reader = make_reader();
  auto answers = multi_get(reader, keys_of({"b", "a", "b", "z", "a"})).value();
  EXPECT_EQ(values_of(answers), (Answers{"B", "A", "B", std::nullopt, "A"}));
  EXPECT_EQ(answers[0]->seq, 2u);
  EXPECT_EQ(counter("voreldb.db.request_count", "op", "get"), 1);
  EXPECT_TRUE(multi_get(reader, {}).value().empty());
}

// One table of many small blocks, key110 with versions spread over several
// of them; the store records each ranged read.
struct BlockFixture : ::testing::Test, ReaderFixture {
  std::shared_ptr<os::FaultInjectingStore> recording;
  TestState state;
  std::optional<SsTableView> view;
  SharedSsTableIndex index;

  BlockFixture() : ReaderFixture(os::FaultInjectingStore::create(os::InMemoryStore::create()), 128) {
    recording = std::static_pointer_cast<os::FaultInjectingStore>(store);
    oracle->committed = 100;
    Rows rows;
    for (int i = 0; i < 60; ++i) {
      const std::string key = fmt::format("key{:03}", i * 2);
      if (i == 55) {
        for (std::uint64_t seq = 30; seq > 15; --seq) rows.push_back(value_row(key, seq, fmt::format("old{}", seq)));
      } else {
        rows.push_back(value_row(key, 1, fmt::format("v{}", i)));
      }
    }
    view = write_table(rows);
    index = *tables->read_index(view->sst, false);
    state.manifest.tree_mut().l0.push_front(*view);
  }

  // The keys of block b's rows, in order.
  std::vector<std::string> block_keys(std::size_t b) const {
    auto blocks = tables->read_blocks_using_index(view->sst, index, b, b + 1, false).value();
    auto it = DataBlockIterator::make(blocks.front(), view->sst.format_version, kAsc).value();
    EXPECT_TRUE(it.init().has_value());
    std::vector<std::string> keys;
    while (auto row = it.next().value()) keys.emplace_back(row->key.as_string_view());
    return keys;
  }

  // A key whose rows all lie inside block b.
  std::string key_inside(std::size_t b) const {
    const auto keys = block_keys(b);
    EXPECT_GE(keys.size(), 2u) << b;
    return keys[1];
  }

  // The block ranges of the ranged data reads so far.
  std::vector<std::pair<std::size_t, std::size_t>> block_reads() const {
    return iter_test::block_reads(*recording, *index);
  }
  std::size_t reads_so_far() const { return block_reads().size(); }

  std::vector<std::optional<KeyValue>> multi_get_of(const Reader& reader, const std::vector<Bytes>& keys,
                                                    std::optional<std::uint64_t> max_seq = std::nullopt) {
    auto answers = reader.multi_get_key_value_with_options(max_seq, keys, {}, state);
    EXPECT_TRUE(answers.has_value()) << answers.error();
    return answers.value_or(std::vector<std::optional<KeyValue>>(keys.size()));
  }
};

TEST_F(BlockFixture, KeysAreGroupedIntoRunsOfBlocks) {
  ASSERT_GE(index->partitions(), 10u);
  const Reader reader = make_reader();
  // The first block that starts with a key continuing from the block before.
  std::size_t straddle = 0;
  for (std::size_t b = 1; b < index->partitions() && straddle == 0; ++b) {
    if (block_keys(b).front() == block_keys(b - 1).back()) straddle = b;
  }
  ASSERT_GT(straddle, 7u);
  ASSERT_EQ(block_keys(straddle).front(), "key110");
  // Every block from the one before the first that starts with key110 to
  // the last that does can hold its versions.
  std::size_t last = straddle;
  while (last + 1 < index->partitions() && block_keys(last + 1).front() == "key110") ++last;
  struct Case {
    std::vector<std::string> keys;
    std::optional<std::uint64_t> max_seq;
    std::vector<std::string> want;
    std::vector<std::pair<std::size_t, std::size_t>> reads;
  };
  const std::string k2 = key_inside(2), k3 = key_inside(3), k4 = key_inside(4), k7 = key_inside(7);
  const Case cases[] = {
      {{k2, k3, k4, k7}, {}, {"v", "v", "v", "v"}, {{2, 5}, {7, 8}}},
      // A key equal to a block's first key: the block before is searched
      // too, in the same read, and its newest version wins.
      {{"key110"}, {}, {"old30"}, {{straddle - 1, last + 1}}},
      {{"key110"}, 17, {"old17"}, {{straddle - 1, last + 1}}},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> keys;
    for (const auto& k : c.keys) keys.push_back(Bytes::from_string(k));
    const std::size_t before = reads_so_far();
    auto answers = multi_get_of(reader, keys, c.max_seq);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(answers[i].has_value()) << c.keys[i];
      EXPECT_TRUE(answers[i]->value.as_string_view().starts_with(c.want[i])) << c.keys[i];
    }
    auto reads = block_reads();
    reads.erase(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(BlockFixture, FilterCountersAndFalsePositives) {
  const Reader reader = make_reader();
  // An absent key the table's filter lets through.
  const SharedNamedFilters filters = *tables->read_filters(view->sst, false);
  ASSERT_FALSE(filters->empty());
  std::string passing;
  for (int i = 0; i < 100000 && passing.empty(); ++i) {
    const std::string candidate = fmt::format("key{:03}x{}", 50, i);
    const FilterQuery query = FilterQuery::key(Bytes::from_string(candidate));
    if (std::all_of(filters->begin(), filters->end(), [&](const NamedFilter& f) { return f.filter->might_match(query); })) {
      passing = candidate;
    }
  }
  ASSERT_FALSE(passing.empty());
  std::string rejected;
  for (int i = 0; rejected.empty(); ++i) {
    const std::string candidate = fmt::format("key{:03}y{}", 50, i);
    const FilterQuery query = FilterQuery::key(Bytes::from_string(candidate));
    if (!filters->front().filter->might_match(query)) rejected = candidate;
  }
  auto answers = multi_get_of(reader, {Bytes::from_string("key010"), Bytes::from_string(passing),
                                       Bytes::from_string(rejected), Bytes::from_string("zzz")});
  EXPECT_EQ(values_of(answers), (Answers{"v5", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(counter("voreldb.db.sst_filter_positive_count", "kind", "point"), 2);
  // "zzz" lies outside the table's range: skipped before any filter.
  EXPECT_EQ(counter("voreldb.db.sst_filter_negative_count", "kind", "point"), 1);
  EXPECT_EQ(counter("voreldb.db.sst_filter_false_positive_count", "kind", "point"), 1);
}

// An oracle whose committed bound jumps after its first reading.
class MovingOracle final : public Oracle {
 public:
  std::uint64_t last_committed_seq() const override { return reads_++ == 0 ? 10 : 100; }
  std::uint64_t last_remote_persisted_seq() const override { return 100; }

 private:
  mutable std::atomic<int> reads_{0};
};

TEST_F(ReaderTest, MergeOperandsFallBackToThePointReadUnderTheBatchBound) {
  state.mem->put(merge_row("k", 15, "z"));  // committed after the batch's bound
  state.mem->put(merge_row("k", 5, "b"));
  state.manifest.tree_mut().l0.push_front(write_table({value_row("k", 3, "a")}));
  auto merge = std::make_shared<ConcatMergeOperator>();
  Reader reader(tables, stats, nullptr, std::make_shared<MovingOracle>(), merge);
  EXPECT_EQ(values_of(multi_get(reader, keys_of({"k", "k"})).value()), (Answers{"ab", "ab"}));
  EXPECT_EQ(counter("voreldb.db.request_count", "op", "get"), 2);
  // Equal to a point read at the same bound.
  oracle->committed = 10;
  EXPECT_EQ(get(make_reader(merge), "k"), "ab");
  EXPECT_GT(recorder->value("voreldb.merge_operator_operands", {{"path", "read"}}), 0);

  const Reader without = make_reader();
  const auto missing = error_of(multi_get(without, keys_of({"k"})));
  EXPECT_EQ(missing.code(), VorelDBError::Code::MergeOperatorMissing);
  EXPECT_EQ(missing.to_string(), "merge operator missing. A merge operator is required to read merge operands");
}

TEST(ReaderCorruption, ChecksumFailuresAreRetriedOnce) {
  auto corrupting = std::make_shared<testing::RecordingStore>(os::InMemoryStore::create());
  ReaderFixture f(corrupting, 64);
  f.oracle->committed = 10;
  TestState state;
  const SsTableView view = f.write_table({value_row("a", 1, "A"), value_row("b", 1, "B")});
  state.manifest.tree_mut().l0.push_front(view);
  const Reader reader = f.make_reader();
  const std::vector<Bytes> keys = keys_of({"a"});

  const auto warnings = [](const quarn::base::LogCapture& logs) {
    int n = 0;
    for (const auto& e : logs.entries()) {
      n += e.target == "voreldb::tablestore" &&
           e.message.find("retrying SST read after validation failure [reason=CrcMismatch, error=checksum mismatch in ") !=
               std::string::npos;
    }
    return n;
  };
  {
    quarn::base::LogCapture logs;
    corrupting->corrupt_next_reads(1);
    auto answers = reader.multi_get_key_value_with_options(std::nullopt, keys, {}, state);
    ASSERT_TRUE(answers.has_value()) << answers.error();
    EXPECT_EQ(values_of(*answers), (Answers{"A"}));
    EXPECT_EQ(warnings(logs), 1);
  }
  {
    quarn::base::LogCapture logs;
    corrupting->corrupt_next_reads(2);
    auto failed = reader.multi_get_key_value_with_options(std::nullopt, keys, {}, state);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code(), VorelDBError::Code::ChecksumMismatch);
    EXPECT_EQ(failed.error().to_string(), "checksum mismatch in " + f.tables->path(view.sst.id).str());
    EXPECT_EQ(warnings(logs), 1);
    corrupting->corrupt_next_reads(0);
  }
}

}  // namespace
}  // namespace voreldb

namespace voreldb {
namespace {

// A newer level-0 row above the bound must not hide the older visible row of
// the same key in a sorted run: each table hides rows above the bound
// before the segment's merge keeps one row per key.
TEST_F(ReaderTest, ScanAtAnOlderBoundSeesRowsBehindNewerTables) {
  state.manifest.tree_mut().l0.push_front(write_table({value_row("k", 25, "new"), tombstone_row("m", 26)}));
  state.manifest.tree_mut().compacted.push_back(SortedRun{1, {write_table({value_row("k", 14, "old"),
                                                                           value_row("m", 12, "kept")})}});
  const Reader reader = make_reader();
  for (auto order : {kAsc, kDesc}) {
    ScanOptions options;
    options.order = order;
    auto it =
        reader.scan_with_options(BytesRange::unbounded(), options, state, std::nullopt, 20, std::nullopt).value();
    auto want = std::vector<std::pair<std::string, std::string>>{{"k", "old"}, {"m", "kept"}};
    if (order == kDesc) std::reverse(want.begin(), want.end());
    EXPECT_EQ(drain_pairs(it), want);
  }
}

}  // namespace
}  // namespace voreldb
