// Random writes, freezes, flushes and compactions against a std::map of key
// versions: after every step, point reads, multi-gets and scans at the
// newest and at older bounds must answer as the model does.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "../cached_object_store/cache_test_util.h"
#include "objstore/local_store.h"
#include "reader_test_util.h"
#include "voreldb/iter/merge_iterator.h"
#include "voreldb/iter/retention_iterator.h"
#include "voreldb/reader/sorted_run_iterator.h"

namespace voreldb {
namespace {

using namespace reader_test;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Version {
  std::uint64_t seq;
  ValueDeletable::Kind kind;
  std::string value;
};

class Model {
 public:
  void add(const std::string& key, Version version) { versions_[key].insert(versions_[key].begin(), version); }

  // The visible value of `key` at `bound`: merge operands folded onto the
  // newest value below them (or onto nothing).
  std::optional<std::string> get(const std::string& key, std::uint64_t bound) const {
    auto found = versions_.find(key);
    if (found == versions_.end()) return std::nullopt;
    std::vector<const std::string*> operands;
    std::optional<std::string> base;
    for (const Version& v : found->second) {
      if (v.seq > bound) continue;
      if (v.kind == ValueDeletable::Kind::Merge) {
        operands.push_back(&v.value);
        continue;
      }
      if (v.kind == ValueDeletable::Kind::Value) base = v.value;
      break;
    }
    if (operands.empty()) return base;
    std::string out = base.value_or("");
    for (auto op = operands.rbegin(); op != operands.rend(); ++op) out += **op;
    return out;
  }

  Pairs scan(const BytesRange& range, std::uint64_t bound, IterationOrder order) const {
    Pairs out;
    for (const auto& [key, versions] : versions_) {
      if (!range.contains(quarn::base::as_bytes(key))) continue;
      if (auto value = get(key, bound)) out.emplace_back(key, *value);
    }
    if (order == kDesc) std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  std::map<std::string, std::vector<Version>> versions_;  // newest first
};

// Segments by the key's first byte.
class FirstByteExtractor final : public PrefixExtractor {
 public:
  std::string name() const override { return "first_byte"; }
  std::optional<std::size_t> prefix_len(const PrefixExtractorInput& input) const override {
    if (input.bytes.empty()) return std::nullopt;
    return 1;
  }
};

struct Variant {
  const char* name;
  bool local_store;
  bool segments;
  bool pool;
};

class ReadModel {
 public:
  ReadModel(std::shared_ptr<quarn::objstore::ObjectStore> store, const Variant& variant, std::uint64_t seed)
      : fixture_(std::move(store), 96),
        variant_(variant),
        rng_(seed),
        pool_(variant.pool ? std::make_shared<quarn::runtime::ThreadPool>("read-model", 3) : nullptr),
        reader_(fixture_.make_reader(std::make_shared<ConcatMergeOperator>(), pool_)) {}

  void step() {
    const int pick = static_cast<int>(below(100));
    if (pick < 30) {
      write(ValueDeletable::Kind::Value);
    } else if (pick < 40) {
      write(ValueDeletable::Kind::Tombstone);
    } else if (pick < 58) {
      write(ValueDeletable::Kind::Merge);
    } else if (pick < 68) {
      if (!state_.mem->is_empty()) state_.freeze();
    } else if (pick < 78) {
      flush();
    } else if (pick < 86) {
      compact();
    } else if (pick < 93) {
      pinned_.push_back(seq_);
    } else if (!pinned_.empty()) {
      pinned_.erase(pinned_.begin());
    }
    fixture_.oracle->committed = seq_;
  }

  void check() {
    std::vector<std::uint64_t> bounds = {seq_};
    if (!pinned_.empty()) bounds.push_back(pinned_[below(pinned_.size())]);
    for (std::uint64_t bound : bounds) {
      SCOPED_TRACE(::testing::Message() << "bound " << bound << " of " << seq_);
      const TestHandle handle(reader_, state_, bound);
      for (const std::string& key : all_keys()) {
        auto got = handle.get(quarn::base::as_bytes(key));
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_EQ(as_string(*got), model_.get(key, bound)) << key;
      }
      std::vector<Bytes> keys;
      for (int i = 0; i < 8; ++i) keys.push_back(Bytes::from_string(random_key()));
      keys.push_back(keys.front());
      auto many = handle.multi_get(keys);
      ASSERT_TRUE(many.has_value()) << many.error().to_string();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(as_string((*many)[i]), model_.get(std::string(keys[i].as_string_view()), bound))
            << "multi-get " << keys[i].as_string_view();
      }
      for (auto order : {kAsc, kDesc}) {
        ScanOptions options;
        options.order = order;
        options.bytes_to_fetch = 1 + below(300);
        options.max_fetch_tasks = 1 + below(3);
        std::string lo = random_key(), hi = random_key();
        if (hi < lo) std::swap(lo, hi);
        const BytesRange range = range_of(Bound::included(vec(lo)), below(2) ? Bound::excluded(vec(hi + "~"))
                                                                               : Bound::unbounded());
        auto it = handle.scan_with_options(range, options);
        ASSERT_TRUE(it.has_value()) << it.error().to_string();
        EXPECT_EQ(drain_pairs(*it), model_.scan(range, bound, order)) << "scan " << range.debug_string();

        const std::string prefix = random_key().substr(0, 1 + below(2));
        auto scanned = handle.scan_prefix_with_options(quarn::base::as_bytes(prefix), Bound::unbounded(),
                                                       Bound::unbounded(), options);
        ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
        EXPECT_EQ(drain_pairs(*scanned), model_.scan(from_prefix(quarn::base::as_bytes(prefix)), bound, order))
            << "prefix " << prefix;
      }
    }
  }

 private:
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  static std::vector<std::string> all_keys() {
    std::vector<std::string> out;
    for (char c : std::string("abc")) {
      for (int i = 0; i < 8; ++i) out.push_back(std::string(1, c) + std::to_string(i));
    }
    return out;
  }
  std::string random_key() {
    const auto keys = all_keys();
    return keys[below(keys.size())];
  }
  static std::optional<std::string> as_string(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return std::string(bytes->as_string_view());
  }

  void write(ValueDeletable::Kind kind) {
    const std::string key = random_key();
    const std::string value = kind == ValueDeletable::Kind::Tombstone ? "" : fmt::format("<{}>", seq_ + 1);
    ++seq_;
    RowEntry row{Bytes::from_string(key), ValueDeletable::tombstone(), seq_, std::nullopt, std::nullopt};
    if (kind == ValueDeletable::Kind::Value) row.value = ValueDeletable::value(Bytes::from_string(value));
    if (kind == ValueDeletable::Kind::Merge) row.value = ValueDeletable::merge(Bytes::from_string(value));
    state_.mem->put(std::move(row));
    model_.add(key, Version{seq_, kind, value});
  }

  // The tree a key's rows go to: the root, or the segment of its first byte.
  LsmTreeState& tree_for(const std::string& prefix) {
    if (!variant_.segments) return state_.manifest.tree_mut();
    auto tree = state_.manifest.maybe_insert_tree(quarn::base::as_bytes(prefix));
    EXPECT_TRUE(tree.has_value());
    return **tree;
  }

  // Writes the oldest frozen memtable as level-0 tables, one per segment.
  void flush() {
    if (state_.imm.empty()) return;
    std::shared_ptr<ImmutableMemtable> oldest = state_.imm.back();
    MemTableIterator it = oldest->table()->iter();
    const Rows rows = drain(it).value();
    std::map<std::string, Rows> groups;
    for (const RowEntry& row : rows) {
      std::string prefix;
      if (variant_.segments) {
        auto extracted = extract_segment_prefix(extractor_, row.key);
        ASSERT_TRUE(extracted.has_value());
        prefix = std::string(extracted->as_string_view());
      }
      groups[prefix].push_back(row);
    }
    for (const auto& [prefix, group] : groups) tree_for(prefix).l0.push_front(fixture_.write_table(group));
    state_.imm.pop_back();
  }

  // Merges level 0 (and, half the time, the newest run) of every tree into
  // a new sorted run of small tables, cut anywhere, even inside a key.
  void compact() {
    std::vector<std::string> prefixes = {""};
    if (variant_.segments) {
      prefixes.clear();
      for (const Segment& segment : state_.manifest.segments) prefixes.emplace_back(segment.prefix.as_string_view());
    }
    const std::uint64_t keep_above = pinned_.empty() ? seq_ : pinned_.front();
    for (const std::string& prefix : prefixes) {
      LsmTreeState& tree = tree_for(prefix);
      const bool with_run = !tree.compacted.empty() && below(2) == 0;
      if (tree.l0.empty() && !with_run) continue;
      std::vector<BoxedRowEntryIterator> inputs;
      for (const SsTableView& view : tree.l0) {
        auto it = SstIterator::new_owned_initialized(BytesRange::unbounded(), view, fixture_.tables, {}).value();
        if (it) inputs.push_back(std::make_unique<SstIterator>(std::move(*it)));
      }
      if (with_run) {
        auto run = SortedRunIterator::new_owned_initialized_with_stats(BytesRange::unbounded(), tree.compacted.front(),
                                                                       fixture_.tables, {}, nullptr)
                       .value();
        inputs.push_back(std::make_unique<SortedRunIterator>(std::move(run)));
      }
      auto merged = std::make_unique<MergeIterator>(MergeIterator(std::move(inputs)).with_dedup(false));
      RetentionIterator::Options options;
      options.retention_min_seq = keep_above;
      options.system_clock = clock_;
      options.sequence_tracker = tracker_;
      RetentionIterator retained(std::move(merged), std::move(options));
      ASSERT_TRUE(retained.init().has_value());
      const Rows rows = drain(retained).value();

      SortedRun run;
      run.id = ++run_id_;
      for (std::size_t at = 0; at < rows.size();) {
        const std::size_t n = std::min<std::size_t>(rows.size() - at, 1 + below(5));
        run.sst_views.push_back(fixture_.write_table(Rows(rows.begin() + at, rows.begin() + at + n)));
        at += n;
      }
      tree.l0.clear();
      if (with_run) tree.compacted.erase(tree.compacted.begin());
      if (!run.sst_views.empty()) tree.compacted.insert(tree.compacted.begin(), std::move(run));
    }
  }

  ReaderFixture fixture_;
  Variant variant_;
  std::mt19937_64 rng_;
  std::shared_ptr<quarn::runtime::ThreadPool> pool_;
  Reader reader_;
  TestState state_;
  Model model_;
  std::uint64_t seq_ = 0;
  std::uint32_t run_id_ = 0;
  std::vector<std::uint64_t> pinned_;  // bounds still read, oldest first
  FirstByteExtractor extractor_;
  std::shared_ptr<const quarn::base::Clock> clock_ = std::make_shared<quarn::base::ManualClock>();
  std::shared_ptr<const SequenceTracker> tracker_ = std::make_shared<SequenceTracker>(SequenceTracker::with_config());
};

class ReadModelTest : public ::testing::TestWithParam<Variant> {};

TEST_P(ReadModelTest, ReadsMatchTheModel) {
  const Variant& variant = GetParam();
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    testing::TempFolder folder;
    std::shared_ptr<quarn::objstore::ObjectStore> store = quarn::objstore::InMemoryStore::create();
    if (variant.local_store) store = quarn::objstore::LocalFileSystemStore::open(folder.path()).value();
    ReadModel model(store, variant, seed);
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      model.step();
      model.check();
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ReadModelTest,
                         ::testing::Values(Variant{"memory", false, false, false},
                                           Variant{"memory_segments_pool", false, true, true},
                                           Variant{"local", true, false, true},
                                           Variant{"local_segments", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voreldb
