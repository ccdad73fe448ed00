// Subcompaction planning and the merge of one slice.
//
// Planning is checked on hand-made anchors and indexes (the worked example,
// the sampling stride, weights, equal keys, the weight floor) and on a
// recording store (no index read for a single slice). The merge is checked
// by a property test: random sources go through 1 to 8 slices, and reads of
// the output run at every sequence number from the retention bound up must
// give what a plain model of the sources gives, with expired values absent
// and expired operands dropped; the expired-entry counters must count what
// the retention rules purge. Resumption stops a slice after k tables and
// resumes it from what it reported.
#include "voreldb/compactor/subcompaction.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "../tablestore/recording_store.h"
#include "compaction_test_util.h"
#include "base/clock.h"
#include "voreldb/compactor/stats.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/metrics_testing.h"
#include "support/error_of.h"

namespace voreldb {
namespace {

using namespace reader_test;
using compaction_test::SliceFixture;
using quarn::base::Bytes;
using quarn::testing_support::error_of;
using Kind = Bound::Kind;

constexpr std::int64_t kTick = 1000;

// ---- Planning ----

Anchor anchor(std::string_view key, std::uint64_t weight) { return {Bytes::from_string(key), weight}; }

// "(..c) [c..e) [e..)" for readable expectations.
std::string describe(const std::vector<BytesRange>& ranges) {
  std::string out;
  for (const BytesRange& r : ranges) {
    if (!out.empty()) out += " ";
    out += r.start.kind == Kind::Unbounded ? "(" : "[" + std::string(r.start.key.begin(), r.start.key.end());
    out += "..";
    if (r.start.kind == Kind::Excluded) out += "!";
    out += r.end.kind == Kind::Unbounded ? ")" : std::string(r.end.key.begin(), r.end.key.end()) + ")";
    if (r.end.kind == Kind::Included) out += "=";
  }
  return out;
}

TEST(SelectBoundaries, CutsWhereTheRunningWeightReachesEachShare) {
  struct Case {
    const char* name;
    std::vector<Anchor> anchors;
    std::size_t max_subcompactions;
    std::uint64_t min_bytes;
    const char* expected;
  };
  const std::vector<Anchor> six = {anchor("a", 10), anchor("b", 10), anchor("c", 10),
                                   anchor("d", 10), anchor("e", 10), anchor("f", 10)};
  const Case cases[] = {
      {"worked example", six, 3, 15, "(..c) [c..e) [e..)"},
      {"pooled out of order", {anchor("f", 10), anchor("c", 10), anchor("a", 10), anchor("e", 10), anchor("b", 10),
                               anchor("d", 10)}, 3, 15, "(..c) [c..e) [e..)"},
      {"zero subcompactions", six, 0, 0, "(..)"},
      {"one subcompaction", six, 1, 0, "(..)"},
      {"no anchors", {}, 4, 0, "(..)"},
      {"total at the weight floor", six, 4, 60, "(..)"},
      {"total below the weight floor", six, 8, 1000, "(..)"},
      {"zero weights", {anchor("a", 0), anchor("b", 0)}, 2, 0, "(..)"},
      {"all keys equal", {anchor("k", 10), anchor("k", 10), anchor("k", 10), anchor("k", 10)}, 4, 0, "(..)"},
      // a carries the running total past three thresholds at once: b still
      // gives one boundary
      // (target 27: thresholds 27, 54, 81), so the plan has fewer slices than
      // allowed.
      {"heavy anchor", {anchor("a", 100), anchor("b", 5), anchor("c", 5)}, 4, 0, "(..b) [b..c) [c..)"},
      // At most max - 1 boundaries; the rest goes to the last range.
      {"more shares than slices", six, 2, 0, "(..d) [d..)"},
      {"equal keys give one boundary",
       {anchor("a", 10), anchor("b", 10), anchor("b", 10), anchor("b", 10), anchor("c", 10)}, 5, 0,
       "(..b) [b..c) [c..)"},
      // The first anchor's key never becomes a boundary.
      {"first key repeated", {anchor("a", 30), anchor("a", 30), anchor("b", 30)}, 3, 0, "(..b) [b..)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(select_boundaries(c.anchors, c.max_subcompactions, c.min_bytes)), c.expected);
  }
}

// An index of `n` blocks: block i at offset 100 * i, first key "k%05d".
SsTableIndexOwned index_of(std::size_t n, std::uint64_t step = 100) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fbs::BlockMeta>> metas;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = fmt::format("k{:05}", i);
    metas.push_back(create_block_meta(builder, step * i,
                                      builder.CreateVector(reinterpret_cast<const std::uint8_t*>(key.data()),
                                                           key.size())));
  }
  builder.Finish(fbs::CreateSsTableIndex(builder, builder.CreateVector(metas)));
  return *SsTableIndexOwned::create(Bytes::copy_from({builder.GetBufferPointer(), builder.GetSize()}));
}

TEST(SampleAnchors, TakesEveryStrideThBlockWeightedToTheNextSample) {
  struct Case {
    const char* name;
    std::size_t blocks;
    std::size_t max_anchors;
    std::uint64_t data_end;
    BytesRange range;
    std::size_t count;
    std::string first_key;
    std::uint64_t first_weight;
    std::uint64_t last_weight;
  };
  const Case cases[] = {
      {"1000 blocks: stride 8", 1000, 128, 100'000, BytesRange::unbounded(), 125, "k00000", 800, 800},
      {"100 blocks: stride 1", 100, 128, 10'000, BytesRange::unbounded(), 100, "k00000", 100, 100},
      {"no blocks", 0, 128, 0, BytesRange::unbounded(), 0, "", 0, 0},
      {"zero anchors wanted means one", 10, 0, 1'000, BytesRange::unbounded(), 1, "k00000", 1'000, 1'000},
      // The last sample lies past the data end: weight 0, not wrapped.
      {"data end below the last block", 4, 128, 250, BytesRange::unbounded(), 4, "k00000", 100, 0},
      // Excluded start and end: k00002 and k00005 are dropped with their weights.
      {"range clips both ends", 8, 128, 800, range_of(Bound::excluded(vec("k00002")), Bound::excluded(vec("k00005"))),
       2, "k00003", 100, 100},
      {"included bounds keep their keys", 8, 128, 800,
       range_of(Bound::included(vec("k00002")), Bound::included(vec("k00005"))), 4, "k00002", 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SsTableIndexOwned index = index_of(c.blocks);
    const std::vector<Anchor> anchors = sample_anchors(index, c.data_end, c.max_anchors, c.range);
    ASSERT_EQ(anchors.size(), c.count);
    if (anchors.empty()) continue;
    EXPECT_EQ(anchors.front().first.as_string_view(), c.first_key);
    EXPECT_EQ(anchors.front().second, c.first_weight);
    EXPECT_EQ(anchors.back().second, c.last_weight);
    EXPECT_TRUE(std::is_sorted(anchors.begin(), anchors.end(),
                               [](const Anchor& a, const Anchor& b) { return a.first < b.first; }));
  }
}

using Reports = std::vector<std::pair<std::uint64_t, std::vector<SsTableHandle>>>;

std::expected<std::vector<SsTableHandle>, VorelDBError> run_slice(const SliceFixture& fx, const SubcompactionArgs& args,
                                                                  const SubcompactionEnv& env, Reports* reports = nullptr,
                                                                  std::stop_source stop = {}) {
  return run_subcompaction_merge(
      args, env, fx.tracker,
      [&](std::uint64_t bytes, const std::vector<SsTableHandle>& outputs) {
        if (reports) reports->emplace_back(bytes, outputs);
      },
      stop.get_token());
}

TEST(PlanSubcompactionRanges, ReadsNoIndexForASingleSlice) {
  auto recording = std::make_shared<testing::RecordingStore>(quarn::objstore::InMemoryStore::create());
  SliceFixture fx(recording);
  Rows rows;
  for (int i = 0; i < 200; ++i) rows.push_back(value_row(fmt::format("k{:04}", i), 1, std::string(40, 'x')));
  const SsTableView view = fx.tables.write_table(rows);
  for (std::size_t max : {0u, 1u}) {
    SCOPED_TRACE(max);
    const std::size_t gets = recording->count("get") + recording->count("range");
    auto ranges = plan_subcompaction_ranges(fx.tables.tables, {view}, {SortedRun{1, {view}}}, max, 4, fx.pool);
    ASSERT_TRUE(ranges.has_value()) << ranges.error();
    EXPECT_EQ(describe(*ranges), "(..)");
    EXPECT_EQ(recording->count("get") + recording->count("range"), gets);
  }
  // With more slices the indexes are read; one table's bytes are the weight
  // floor, so two copies of it give at most two slices.
  auto ranges = plan_subcompaction_ranges(fx.tables.tables, {view, view}, {}, 4, 4, fx.pool);
  ASSERT_TRUE(ranges.has_value()) << ranges.error();
  EXPECT_EQ(ranges->size(), 2u);
  EXPECT_GT(recording->count("get") + recording->count("range"), 0u);
}

TEST(PlanSubcompactionRanges, BalancesManyTablesAndFailsOnAMissingIndex) {
  SliceFixture fx;
  std::vector<SsTableView> l0;
  for (int t = 0; t < 12; ++t) {
    Rows rows;
    for (int i = 0; i < 100; ++i) rows.push_back(value_row(fmt::format("k{:04}", i * 12 + t), 1, std::string(30, 'x')));
    l0.push_back(fx.tables.write_table(rows));
  }
  auto ranges = plan_subcompaction_ranges(fx.tables.tables, l0, {}, 4, 4, fx.pool);
  ASSERT_TRUE(ranges.has_value()) << ranges.error();
  ASSERT_EQ(ranges->size(), 4u);
  EXPECT_EQ(ranges->front().start.kind, Kind::Unbounded);
  EXPECT_EQ(ranges->back().end.kind, Kind::Unbounded);
  for (std::size_t i = 1; i < ranges->size(); ++i) {
    EXPECT_EQ((*ranges)[i - 1].end.kind, Kind::Excluded);
    EXPECT_EQ((*ranges)[i].start, Bound::included((*ranges)[i - 1].end.key));
  }
  // A view of a table that is not stored ends the plan with the read error.
  SsTableView missing = l0.back();
  missing.sst.id = SsTableId::compacted(quarn::base::Ulid::from_parts(1700000000000, 9, 9));
  l0.push_back(missing);
  EXPECT_EQ(error_of(plan_subcompaction_ranges(fx.tables.tables, l0, {}, 4, 4, fx.pool)).code(),
            VorelDBError::Code::ObjectStoreError);
}

// ---- Merge property ----

// One random set of sources and the rows each of them shows.
struct Sources {
  std::vector<SsTableView> l0;
  std::vector<SortedRun> runs;
  std::vector<RowEntry> visible;  // every row a source shows
  std::uint64_t max_seq = 0;
};

bool row_less(const RowEntry& a, const RowEntry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.seq > b.seq;
}

Sources random_sources(SliceFixture& fx, std::mt19937_64& rng) {
  const int keys = 6 + static_cast<int>(rng() % 20);
  std::vector<RowEntry> all;
  for (int k = 0; k < keys; ++k) {
    const int versions = 1 + static_cast<int>(rng() % (k % 5 == 0 ? 12 : 4));
    for (int v = 0; v < versions; ++v) {
      RowEntry row = value_row(fmt::format("k{:03}", k), 0);
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 3) row.value = ValueDeletable::merge(Bytes::from_string(fmt::format("+{}", rng() % 100)));
      if (kind >= 8) row.value = ValueDeletable::tombstone();
      if (rng() % 4 == 0) row.expire_ts = kTick - 2 + static_cast<std::int64_t>(rng() % 5);
      all.push_back(std::move(row));
    }
  }
  // Unique sequence numbers in random order.
  std::vector<std::uint64_t> seqs(all.size());
  for (std::size_t i = 0; i < seqs.size(); ++i) seqs[i] = i + 1;
  std::shuffle(seqs.begin(), seqs.end(), rng);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i].seq = seqs[i];
    if (all[i].value.kind() == ValueDeletable::Kind::Value) {
      all[i].value = ValueDeletable::value(Bytes::from_string(fmt::format("v{}", seqs[i])));
    }
  }
  Sources sources;
  sources.max_seq = all.size();
  const std::size_t l0_count = rng() % 3;
  const std::size_t run_count = 1 + rng() % 3;
  std::vector<std::vector<RowEntry>> buckets(l0_count + run_count);
  for (RowEntry& row : all) buckets[rng() % buckets.size()].push_back(std::move(row));
  for (auto& bucket : buckets) std::sort(bucket.begin(), bucket.end(), row_less);

  for (std::size_t b = 0; b < l0_count; ++b) {
    if (buckets[b].empty()) continue;
    SsTableView view = fx.tables.write_table(buckets[b]);
    if (rng() % 2 == 0) {
      // A visible range from the first row's key to a random later key.
      const RowEntry& end_row = buckets[b][rng() % buckets[b].size()];
      auto projected = SsTableView::try_new_projected(
          view.id, view.sst, range_of(Bound::included(buckets[b].front().key.to_vector()),
                                      Bound::excluded(end_row.key.to_vector())));
      if (projected) view = *projected;
    }
    for (const RowEntry& row : buckets[b]) {
      if (view.effective_range.contains(row.key.view())) sources.visible.push_back(row);
    }
    sources.l0.push_back(view);
  }
  for (std::size_t r = 0; r < run_count; ++r) {
    const auto& bucket = buckets[l0_count + r];
    if (bucket.empty()) continue;
    // Cut the run anywhere, even between versions of one key.
    SortedRun run{static_cast<std::uint32_t>(10 + r), {}};
    std::size_t start = 0;
    while (start < bucket.size()) {
      const std::size_t len = 1 + rng() % 7;
      Rows part(bucket.begin() + static_cast<std::ptrdiff_t>(start),
                bucket.begin() + static_cast<std::ptrdiff_t>(std::min(bucket.size(), start + len)));
      run.sst_views.push_back(fx.tables.write_table(part));
      start += len;
    }
    sources.visible.insert(sources.visible.end(), bucket.begin(), bucket.end());
    sources.runs.push_back(std::move(run));
  }
  std::sort(sources.visible.begin(), sources.visible.end(), row_less);
  return sources;
}

bool expired(const RowEntry& row) { return row.expire_ts && *row.expire_ts <= kTick; }

// What a read at `max_seq` should give for one key of the sources: the
// newest visible value or tombstone below the unexpired operands above it,
// folded oldest first; an expired value counts as absent.
std::optional<std::string> model_get(const std::vector<RowEntry>& visible, std::string_view key,
                                     std::uint64_t max_seq) {
  std::vector<std::string> operands;
  std::optional<std::string> base;
  for (const RowEntry& row : visible) {
    if (row.key.as_string_view() != key || row.seq > max_seq) continue;
    if (row.value.kind() == ValueDeletable::Kind::Merge) {
      if (!expired(row)) operands.emplace_back(row.value.bytes().as_string_view());
      continue;
    }
    if (row.value.kind() == ValueDeletable::Kind::Value && !expired(row)) base = row.value.bytes().as_string_view();
    break;
  }
  if (operands.empty()) return base;
  std::string out = base.value_or("");
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) out += *it;
  return out;
}

// The expired entries a compaction purges, as (values, operands): per key,
// operands at or below the retention bound are first folded with the older
// rows of equal expiry (a value among them ends the fold and joins it); then
// the versions are walked newest first, expired ones counted, until a
// surviving version that is no operand and at or below the bound.
std::pair<std::int64_t, std::int64_t> expected_expired(const std::vector<RowEntry>& visible,
                                                       std::optional<std::uint64_t> retention_min_seq) {
  std::int64_t values = 0;
  std::int64_t merges = 0;
  std::size_t i = 0;
  while (i < visible.size()) {
    std::size_t end = i;
    while (end < visible.size() && visible[end].key == visible[i].key) ++end;
    // The key's rows after folding: (is merge, seq, expire_ts).
    std::vector<std::tuple<bool, std::uint64_t, std::optional<std::int64_t>>> rows;
    for (std::size_t j = i; j < end;) {
      const RowEntry& row = visible[j];
      const bool merge = row.value.kind() == ValueDeletable::Kind::Merge;
      const bool folds = merge && (!retention_min_seq || row.seq <= *retention_min_seq);
      std::size_t next = j + 1;
      bool with_base = false;
      if (folds) {
        while (next < end && visible[next].expire_ts == row.expire_ts) {
          if (visible[next].value.kind() != ValueDeletable::Kind::Merge) {
            with_base = true;
            ++next;
            break;
          }
          ++next;
        }
      }
      rows.emplace_back(merge && !with_base, row.seq, row.expire_ts);
      j = next;
    }
    for (const auto& [merge, seq, expire_ts] : rows) {
      const bool is_expired = expire_ts && *expire_ts <= kTick;
      if (is_expired && merge) {
        ++merges;
        continue;
      }
      if (is_expired) ++values;
      const bool above = retention_min_seq && seq > *retention_min_seq;
      if (!(merge || above)) break;
    }
    i = end;
  }
  return {values, merges};
}

// The tables of all slices form one run: strictly ascending (so a key two
// tables share sits at their boundary), no (key, seq) twice, and in the last run no key ending in
// a tombstone.
void check_run_shape(const SliceFixture& fx, const std::vector<SsTableHandle>& outputs, bool is_dest_last_run) {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  std::optional<RowEntry> previous;
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    const std::vector<RowEntry> rows = fx.table_rows(outputs[t]);
    ASSERT_FALSE(rows.empty()) << "table " << t << " is empty";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const RowEntry& row = rows[i];
      EXPECT_TRUE(seen.emplace(std::string(row.key.as_string_view()), row.seq).second)
          << "written twice: " << row.key.as_string_view() << "@" << row.seq;
      // Strict order across tables means a key two tables share sits at
      // their boundary.
      if (previous) {
        EXPECT_TRUE(row_less(*previous, row)) << "out of order at " << row.key.as_string_view();
      }
      if (is_dest_last_run) {
        const bool oldest = i + 1 == rows.size() ? (t + 1 == outputs.size() ||
                                                     fx.table_rows(outputs[t + 1]).front().key != row.key)
                                                  : rows[i + 1].key != row.key;
        EXPECT_FALSE(oldest && row.value.is_tombstone()) << "trailing tombstone at " << row.key.as_string_view();
      }
      previous = row;
    }
  }
}

// Reads of the output run at every sequence from `from_seq` up: point reads
// of every key (and one never written) and full scans both ways.
void check_reads(const SliceFixture& fx, const Sources& sources, const std::vector<SsTableHandle>& outputs,
                 std::uint64_t from_seq, const SharedMergeOperator& merge_operator) {
  TestState state;
  LsmTreeState tree;
  SortedRun run{1, {}};
  std::uint64_t n = 0;
  for (const SsTableHandle& handle : outputs) {
    run.sst_views.push_back(SsTableView::new_view(quarn::base::Ulid::from_parts(1700000000000, 77, ++n), handle));
  }
  tree.compacted = {run};
  state.manifest.set_tree(tree);
  fx.tables.oracle->committed = sources.max_seq;
  const Reader reader = fx.tables.make_reader(merge_operator);
  std::set<std::string> keys{"k999"};
  for (const RowEntry& row : sources.visible) keys.emplace(row.key.as_string_view());

  for (std::uint64_t seq = from_seq; seq <= sources.max_seq; ++seq) {
    SCOPED_TRACE(fmt::format("read at {}", seq));
    TestHandle handle(reader, state, seq);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& key : keys) {
      const std::optional<std::string> want = model_get(sources.visible, key, seq);
      auto got = handle.get_with_options(quarn::base::as_bytes(key), ReadOptions{});
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(got->has_value() ? std::optional<std::string>((*got)->as_string_view()) : std::nullopt, want)
          << key;
      if (want) expected.emplace_back(key, *want);
    }
    for (IterationOrder order : {IterationOrder::Ascending, IterationOrder::Descending}) {
      ScanOptions options;
      options.order = order;
      auto it = handle.scan_with_options(BytesRange::unbounded(), options);
      ASSERT_TRUE(it.has_value()) << it.error().to_string();
      auto pairs = drain_pairs(*it);
      if (order == IterationOrder::Descending) std::reverse(pairs.begin(), pairs.end());
      EXPECT_EQ(pairs, expected);
    }
  }
}

// Random slices of the key space: 1 to 8 ranges cut at random keys.
std::vector<BytesRange> random_ranges(std::mt19937_64& rng) {
  const std::size_t slices = 1 + rng() % 8;
  std::vector<Anchor> anchors;
  for (int i = 0; i < 40; ++i) anchors.push_back(anchor(fmt::format("k{:03}", rng() % 30), 1 + rng() % 10));
  return select_boundaries(std::move(anchors), slices, 0);
}

TEST(SubcompactionMerge, OutputReadsLikeTheSourcesAtEverySequenceFromTheRetentionBound) {
  const auto merge_operator = std::make_shared<ConcatMergeOperator>();
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 rng(seed);
    SliceFixture fx;
    const Sources sources = random_sources(fx, rng);
    const bool is_dest_last_run = rng() % 2 == 0;
    std::optional<std::uint64_t> retention_min_seq;
    if (rng() % 4 != 0) retention_min_seq = 1 + rng() % sources.max_seq;
    const std::uint64_t max_sst_size = rng() % 2 == 0 ? 1 : 200;
    const SubcompactionEnv env = fx.env(max_sst_size, merge_operator);

    std::vector<SsTableHandle> outputs;
    std::size_t index = 0;
    for (BytesRange& range : random_ranges(rng)) {
      SubcompactionArgs args;
      args.index = index++;
      args.range = std::move(range);
      args.ssts = sources.l0;
      args.sorted_runs = sources.runs;
      args.retention_min_seq = retention_min_seq;
      args.compaction_clock_tick = kTick;
      args.is_dest_last_run = is_dest_last_run;
      Reports reports;
      auto slice = run_slice(fx, args, env, &reports);
      ASSERT_TRUE(slice.has_value()) << slice.error();
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.front().first, 0u);
      EXPECT_TRUE(reports.front().second.empty());
      outputs.insert(outputs.end(), slice->begin(), slice->end());
    }
    ASSERT_NO_FATAL_FAILURE(check_run_shape(fx, outputs, is_dest_last_run));
    const auto [values, merges] = expected_expired(sources.visible, retention_min_seq);
    EXPECT_EQ(fx.counter("voreldb.compactor.expired_entries_purged", "entry_type", "value"), values);
    EXPECT_EQ(fx.counter("voreldb.compactor.expired_entries_purged", "entry_type", "merge"), merges);
    ASSERT_NO_FATAL_FAILURE(
        check_reads(fx, sources, outputs, retention_min_seq.value_or(sources.max_seq), merge_operator));
  }
}

// Expired entries on a small fixture: the counters say what was purged.
TEST(SubcompactionMerge, CountsExpiredValuesAndOperands) {
  SliceFixture fx;
  auto expiring = [](RowEntry row, std::int64_t at) {
    row.expire_ts = at;
    return row;
  };
  const SsTableView view = fx.tables.write_table({
      expiring(value_row("a", 9, "gone"), kTick),      // expired value: tombstone
      expiring(merge_row("b", 8, "+x"), kTick - 1),    // expired operand: dropped
      merge_row("b", 7, "+y"),
      expiring(value_row("c", 6, "kept"), kTick + 1),  // not expired yet
  });
  SubcompactionArgs args;
  args.ssts = {view};
  args.compaction_clock_tick = kTick;
  args.retention_min_seq = 100;
  auto outputs = run_slice(fx, args, fx.env(1 << 20));
  ASSERT_TRUE(outputs.has_value()) << outputs.error();
  const std::vector<RowEntry> rows = fx.rows_of(*outputs);
  ASSERT_EQ(key_seqs(rows), (KS{{"a", 9}, {"b", 7}, {"c", 6}}));
  EXPECT_TRUE(rows[0].value.is_tombstone());
  EXPECT_FALSE(rows[0].expire_ts.has_value());
  EXPECT_EQ(fx.counter("voreldb.compactor.expired_entries_purged", "entry_type", "value"), 1);
  EXPECT_EQ(fx.counter("voreldb.compactor.expired_entries_purged", "entry_type", "merge"), 1);
  EXPECT_EQ(fx.counter("voreldb.compactor.ssts_written", "worker_id", "w1"), 1);
  EXPECT_EQ(fx.counter("voreldb.compactor.bytes_compacted", "worker_id", "w1"),
            static_cast<std::int64_t>((*outputs)[0].info.filter_offset));
}

// ---- Cuts and resumption ----

// One key with many versions among others, so cuts fall between versions.
SsTableView many_versions(SliceFixture& fx) {
  Rows rows;
  for (int k = 0; k < 8; ++k) {
    const int versions = k == 3 ? 60 : 3;
    for (int v = versions; v >= 1; --v) {
      rows.push_back(value_row(fmt::format("key{}", k), static_cast<std::uint64_t>(k * 100 + v), fmt::format("value-{}-{}", k, v)));
    }
  }
  return fx.tables.write_table(rows);
}

TEST(SubcompactionMerge, CutsAboveTheSizeLimitOnly) {
  SliceFixture fx;
  SubcompactionArgs args;
  args.ssts = {many_versions(fx)};
  args.retention_min_seq = 0;  // keep every version
  // Learn the size of the first data block, then cut exactly there and one
  // byte below it.
  auto whole = run_slice(fx, args, fx.env(1ull << 40));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_EQ(whole->size(), 1u);
  auto index = fx.tables.tables->read_index((*whole)[0], false);
  ASSERT_TRUE(index.has_value());
  const std::uint64_t first_block = (*index)->block_offset(1) - (*index)->block_offset(0);

  // A table is cut once its completed blocks exceed the limit; the row that
  // completed the last of them opens the table's final, short block.
  for (auto [limit, blocks] : {std::pair{first_block, std::size_t{3}}, std::pair{first_block - 1, std::size_t{2}}}) {
    SCOPED_TRACE(limit);
    auto outputs = run_slice(fx, args, fx.env(limit));
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    auto first_index = fx.tables.tables->read_index((*outputs)[0], false);
    ASSERT_TRUE(first_index.has_value());
    EXPECT_EQ((*first_index)->partitions(), blocks);
    EXPECT_EQ(key_seqs(fx.rows_of(*outputs)), key_seqs(fx.rows_of(*whole)));
  }
  // Below one block every table is cut at its first completed block.
  auto tiny = run_slice(fx, args, fx.env(1));
  ASSERT_TRUE(tiny.has_value());
  bool shared_boundary = false;
  for (std::size_t i = 0; i < tiny->size(); ++i) {
    auto table_index = fx.tables.tables->read_index((*tiny)[i], false);
    ASSERT_TRUE(table_index.has_value());
    EXPECT_LE((*table_index)->partitions(), 2u);
    if (i > 0) shared_boundary = shared_boundary || (*tiny)[i - 1].info.last_entry == (*tiny)[i].info.first_entry;
  }
  EXPECT_TRUE(shared_boundary) << "no cut fell between versions of one key";
}

// A slice over `many_versions` keeping every version, cut at every block.
struct ManyVersionsSlice {
  explicit ManyVersionsSlice(SliceFixture& fx) : env(fx.env(1)) {
    args.ssts = {many_versions(fx)};
    args.retention_min_seq = 0;
  }
  SubcompactionArgs args;
  SubcompactionEnv env;
};

TEST(SubcompactionMerge, ResumesBehindTheLastRowWritten) {
  SliceFixture fx;
  const ManyVersionsSlice slice(fx);
  const SubcompactionArgs& args = slice.args;
  const SubcompactionEnv& env = slice.env;
  auto uninterrupted = run_slice(fx, args, env);
  ASSERT_TRUE(uninterrupted.has_value()) << uninterrupted.error();
  const std::vector<RowEntry> all_rows = fx.rows_of(*uninterrupted);
  ASSERT_GT(uninterrupted->size(), 6u);

  for (std::size_t k : {1u, 2u, 5u}) {
    SCOPED_TRACE(fmt::format("stopped after {} tables", k));
    std::stop_source stop;
    Reports reports;
    auto stopped = run_subcompaction_merge(
        args, env, fx.tracker,
        [&](std::uint64_t bytes, const std::vector<SsTableHandle>& outputs) {
          reports.emplace_back(bytes, outputs);
          if (outputs.size() >= k) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(error_of(stopped).code(), VorelDBError::Code::BackgroundTaskCancelled);
    const std::vector<SsTableHandle> kept = reports.back().second;
    ASSERT_EQ(kept.size(), k);

    SubcompactionArgs resumed = args;
    resumed.output_ssts = kept;
    Reports resumed_reports;
    auto finished = run_slice(fx, resumed, env, &resumed_reports);
    ASSERT_TRUE(finished.has_value()) << finished.error();
    ASSERT_GE(finished->size(), k);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), finished->begin()));
    EXPECT_EQ(resumed_reports.front().second, kept);  // the first report lists the kept tables
    const std::vector<RowEntry> rows = fx.rows_of(*finished);
    EXPECT_EQ(key_seqs(rows), key_seqs(all_rows));
    EXPECT_EQ(rows, all_rows);
  }
}

TEST(SubcompactionMerge, ResumingAfterTheLastRowMakesNoTable) {
  SliceFixture fx;
  ManyVersionsSlice slice(fx);
  SubcompactionArgs& args = slice.args;
  const SubcompactionEnv& env = slice.env;
  auto uninterrupted = run_slice(fx, args, env);
  ASSERT_TRUE(uninterrupted.has_value()) << uninterrupted.error();
  const auto compacted = quarn::objstore::Path::parse("db/compacted").value();
  const std::size_t objects = fx.tables.store->list_all(compacted)->size();
  args.output_ssts = *uninterrupted;
  auto again = run_slice(fx, args, env);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *uninterrupted);
  EXPECT_EQ(fx.tables.store->list_all(compacted)->size(), objects);
}

TEST(SubcompactionMerge, EmptyRangeKeepsTheEarlierOutputs) {
  SliceFixture fx;
  SubcompactionArgs args;
  args.ssts = {fx.tables.write_table({value_row("a", 1)})};
  args.range = range_of(Bound::included(vec("m")), Bound::unbounded());
  auto none = run_slice(fx, args, fx.env(1 << 20));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
}

// A resumed slice's progress starts at the run tables wholly behind the last
// written key, not counting those before the slice's own start.
TEST(ResumeBaseBytes, CountsRunTablesBetweenTheRangeStartAndTheLastKey) {
  SliceFixture fx;
  std::vector<SsTableView> views;
  for (const char* key : {"b", "d", "f", "h"}) views.push_back(fx.tables.write_table({value_row(key, 1)}));
  const SortedRun run{1, views};
  const std::uint64_t size = views[0].estimate_size();
  for (const auto& view : views) ASSERT_EQ(view.estimate_size(), size);
  struct Case {
    const char* name;
    BytesRange range;
    const char* last_key;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"unbounded start", BytesRange::unbounded(), "g", 2 * size},
      {"bounded start", range_of(Bound::included(vec("d")), Bound::unbounded()), "g", size},
      {"start past the last key", range_of(Bound::included(vec("h")), Bound::unbounded()), "c", 0},
      {"last key before every table", BytesRange::unbounded(), "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resume_base_bytes({run}, c.range, quarn::base::as_bytes(c.last_key)), c.expected);
  }
}

}  // namespace
}  // namespace voreldb
