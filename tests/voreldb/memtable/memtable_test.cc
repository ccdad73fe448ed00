#include "voreldb/memtable/memtable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/error_of.h"

namespace voreldb {
namespace {

using quarn::base::as_bytes;
using quarn::base::Bytes;
using quarn::testing_support::error_of;
using Bound = BytesRange::Bound;

Bytes b(std::string_view text) { return Bytes::from_string(text); }
std::vector<std::uint8_t> v(std::string_view text) { return {text.begin(), text.end()}; }

RowEntry row(std::string_view key, std::uint64_t seq, std::string_view value = "v") {
  return RowEntry{b(key), ValueDeletable::value(b(value)), seq, std::nullopt, std::nullopt};
}

using KeySeq = std::pair<std::string, std::uint64_t>;

std::vector<KeySeq> drain(RowEntryIterator& it) {
  std::vector<KeySeq> out;
  while (true) {
    auto next = it.next();
    EXPECT_TRUE(next.has_value());
    if (!next || !*next) break;
    out.emplace_back(std::string((*next)->key.as_string_view()), (*next)->seq);
  }
  return out;
}

TEST(SequencedKey, OrdersKeysAscendingThenSequenceDescending) {
  EXPECT_LT((SequencedKey{b("k"), 7}), (SequencedKey{b("k"), 5}));
  EXPECT_LT((SequencedKey{b("a"), 1}), (SequencedKey{b("ab"), 9}));
  EXPECT_EQ((SequencedKey{b("k"), 7}), (SequencedKey{b("k"), 7}));
}

TEST(KVTable, IteratesVersionsNewestFirstInBothOrders) {
  auto table = KVTable::create();
  table->put(row("k", 5));
  table->put(row("k", 7));
  auto it = table->iter();
  EXPECT_EQ(drain(it), (std::vector<KeySeq>{{"k", 7}, {"k", 5}}));

  auto other = KVTable::create();
  for (auto [key, seq] : std::vector<KeySeq>{{"a", 1}, {"a", 2}, {"b", 3}}) other->put(row(key, seq));
  auto down = other->range(BytesRange::unbounded(), IterationOrder::Descending);
  EXPECT_EQ(drain(down), (std::vector<KeySeq>{{"b", 3}, {"a", 2}, {"a", 1}}));
}

TEST(KVTable, RangesCoverEveryVersionOfTheirBoundKeys) {
  auto table = KVTable::create();
  for (auto [key, seq] : std::vector<KeySeq>{{"a", 1}, {"b", 2}, {"b", 3}, {"c", 4}, {"c", 5}, {"d", 6}}) {
    table->put(row(key, seq));
  }
  struct Case {
    const char* name;
    Bound start;
    Bound end;
    std::vector<KeySeq> ascending;
  };
  const Case cases[] = {
      {"(b, c]", Bound::excluded(v("b")), Bound::included(v("c")), {{"c", 5}, {"c", 4}}},
      {"[b, c)", Bound::included(v("b")), Bound::excluded(v("c")), {{"b", 3}, {"b", 2}}},
      {"[b, c]", Bound::included(v("b")), Bound::included(v("c")), {{"b", 3}, {"b", 2}, {"c", 5}, {"c", 4}}},
      {"(.., b]", Bound::unbounded(), Bound::included(v("b")), {{"a", 1}, {"b", 3}, {"b", 2}}},
      {"(c, ..)", Bound::excluded(v("c")), Bound::unbounded(), {{"d", 6}}},
      {"(bb, bz)", Bound::excluded(v("bb")), Bound::excluded(v("bz")), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BytesRange range{c.start, c.end};
    auto up = table->range_ascending(range);
    EXPECT_EQ(drain(up), c.ascending);
    // Descending gives the keys reversed, each key's versions still newest first.
    std::vector<KeySeq> expected;
    for (auto it = c.ascending.rbegin(); it != c.ascending.rend();) {
      auto key_end = it;
      while (key_end != c.ascending.rend() && key_end->first == it->first) ++key_end;
      expected.insert(expected.end(), key_end.base(), it.base());
      it = key_end;
    }
    auto down = table->range(range, IterationOrder::Descending);
    EXPECT_EQ(drain(down), expected);
  }
}

TEST(KVTable, SeeksMoveForwardOnly) {
  auto table = KVTable::create();
  for (auto [key, seq] : std::vector<KeySeq>{{"a", 1}, {"b", 2}, {"b", 3}, {"c", 4}}) table->put(row(key, seq));
  struct Case {
    IterationOrder order;
    std::vector<std::string> seeks;
    std::vector<KeySeq> rest;
  };
  const Case cases[] = {
      {IterationOrder::Ascending, {"bb"}, {{"c", 4}}},
      {IterationOrder::Ascending, {"b", "a"}, {{"b", 3}, {"b", 2}, {"c", 4}}},
      {IterationOrder::Ascending, {"z"}, {}},
      {IterationOrder::Descending, {"bb"}, {{"b", 3}, {"b", 2}, {"a", 1}}},
      {IterationOrder::Descending, {"b", "c"}, {{"b", 3}, {"b", 2}, {"a", 1}}},
      {IterationOrder::Descending, {"0"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seeks.front());
    auto it = table->range(BytesRange::unbounded(), c.order);
    ASSERT_TRUE(it.init());
    for (const auto& target : c.seeks) ASSERT_TRUE(it.seek(as_bytes(target)));
    EXPECT_EQ(drain(it), c.rest);
    EXPECT_EQ(it.next_sync(), std::nullopt);
  }

  // A descending seek while versions of a key are pending drops them.
  auto it = table->range(BytesRange::unbounded(), IterationOrder::Descending);
  EXPECT_EQ(it.next_sync()->key, b("c"));
  EXPECT_EQ(it.next_sync()->seq, 3u);  // b,2 now pending
  ASSERT_TRUE(it.seek(as_bytes("a")));
  EXPECT_EQ(drain(it), (std::vector<KeySeq>{{"a", 1}}));
}

TEST(KVTable, ReplacingARowKeepsTheSizeExact) {
  auto table = KVTable::create();
  RowEntry first = row("key", 4, "value-one");
  first.create_ts = 10;
  table->put(first);
  RowEntry second = row("key", 4, "v2");
  second.expire_ts = 99;
  table->put(second);
  EXPECT_EQ(table->metadata().entry_num, 1u);
  EXPECT_EQ(table->metadata().entries_size_in_bytes, estimated_row_size(second));
  EXPECT_EQ(estimated_row_size(second), 3u + 2u + 8u + 8u);
  EXPECT_EQ(table->iter().next_sync(), second);
  EXPECT_EQ(table->metadata().last_tick, 10);
}

TEST(KVTable, MetadataOfEmptyAndFilledTables) {
  auto table = KVTable::create();
  EXPECT_EQ(table->metadata(), (KVTableMetadata{0, 0, std::numeric_limits<std::int64_t>::min(), 0, 0}));
  EXPECT_EQ(table->last_seq(), std::nullopt);
  EXPECT_EQ(table->first_seq(), std::nullopt);
  EXPECT_TRUE(table->is_empty());

  WritableKVTable writable;
  RowEntry tomb{b("a"), ValueDeletable::tombstone(), 9, 50, std::nullopt};
  writable.put(tomb);
  writable.put(row("b", 3));
  EXPECT_FALSE(writable.is_empty());
  EXPECT_EQ(writable.metadata(), (KVTableMetadata{2, (1 + 0 + 8 + 8) + (1 + 1 + 8), 50, 9, 3}));
  EXPECT_EQ(writable.table()->last_seq(), 9u);
  EXPECT_EQ(writable.table()->first_seq(), 3u);
}

TEST(KVTable, EnsureValidSegmentChecksBothNeighbours) {
  struct Case {
    const char* recorded;
    std::expected<bool, std::string> result;
  };
  const Case cases[] = {
      {"a", std::unexpected(std::string("segment prefix b\"ab\" would nest with existing segment b\"a\""))},
      {"abc", std::unexpected(std::string("segment prefix b\"ab\" would nest with existing segment b\"abc\""))},
      {"ab", true},
      {"b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    auto table = KVTable::create();
    table->record_touched_segments({b(c.recorded)});
    auto result = table->ensure_valid_segment(b("ab"));
    if (c.result) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.result);
    } else {
      EXPECT_EQ(error_of(result).to_string(), c.result.error());
      EXPECT_EQ(table->touched_segments(), (SegmentSet{b(c.recorded)}));
    }
  }
}

TEST(KVTable, RecordTouchedSegmentsMerges) {
  auto table = KVTable::create();
  table->record_touched_segments({});
  EXPECT_TRUE(table->touched_segments().empty());
  table->record_touched_segments({b("a")});
  table->record_touched_segments({b("c"), b("b")});
  EXPECT_EQ(table->touched_segments(), (SegmentSet{b("a"), b("b"), b("c")}));
}

class FirstByteExtractor final : public PrefixExtractor {
 public:
  std::string name() const override { return "first_byte"; }
  std::optional<std::size_t> prefix_len(const PrefixExtractorInput& input) const override {
    if (input.bytes.empty() || input.bytes[0] == '_') return std::nullopt;
    return 1;
  }
};

TEST(ImmutableMemtable, FilterAfterSeqKeepsLaterRowsAndTheirSegments) {
  auto table = KVTable::create();
  table->put(row("a1", 9));
  table->put(row("b1", 10));
  table->put(row("c1", 11));
  table->record_sequence(9, quarn::base::SystemTime{std::chrono::seconds(100)});
  ImmutableMemtable frozen(table, 42);
  EXPECT_EQ(frozen.sequence_tracker(), table->sequence_tracker());
  EXPECT_EQ(frozen.flushed().read(), std::nullopt);

  FirstByteExtractor extractor;
  auto filtered = frozen.filter_after_seq(10, &extractor);
  ASSERT_TRUE(filtered);
  auto it = (*filtered)->table()->iter();
  EXPECT_EQ(drain(it), (std::vector<KeySeq>{{"c1", 11}}));
  EXPECT_EQ((*filtered)->touched_segments(), (SegmentSet{b("c")}));
  EXPECT_EQ((*filtered)->recent_flushed_wal_id(), 42u);

  table->put(row("_x", 12));
  EXPECT_EQ(error_of(ImmutableMemtable(table, 1).filter_after_seq(0, &extractor)).to_string(),
            "segment extractor produced an empty prefix for key b\"_x\"");
}

TEST(ExtractSegmentPrefix, SharesTheKeysBuffer) {
  FirstByteExtractor extractor;
  const Bytes key = b("xyz");
  auto prefix = extract_segment_prefix(extractor, key);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix, b("x"));
  EXPECT_EQ(prefix->data(), key.data());
  EXPECT_EQ(error_of(extract_segment_prefix(extractor, b("_k"))).to_string(),
            "segment extractor produced an empty prefix for key b\"_k\"");
}

// One writer inserts while readers iterate both ways and seek; each reader
// checks that what it sees is sorted, newest first, and never torn.
TEST(KVTableStress, ReadersSeeSortedRowsWhileTheWriterInserts) {
  constexpr int kOps = 4000;
  constexpr int kKeys = 300;
  auto table = KVTable::create();
  std::map<std::pair<std::string, std::uint64_t>, std::string, std::less<>> model;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};

  auto key_of = [](std::uint64_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05llu", static_cast<unsigned long long>(n % kKeys));
    return std::string(buf);
  };
  // The value names its key and sequence number, so a torn row shows.
  auto value_of = [](const std::string& key, std::uint64_t seq) { return key + "@" + std::to_string(seq); };

  auto check_row = [&](const RowEntry& r) {
    const std::string expect = value_of(std::string(r.key.as_string_view()), r.seq);
    if (r.value.bytes().as_string_view() != expect) failures.fetch_add(1);
  };
  auto reader = [&](IterationOrder order, bool seek) {
    int rounds = 0;
    while (!done.load() || rounds < 2) {
      ++rounds;
      auto it = table->range(BytesRange::unbounded(), order);
      if (seek) (void)it.seek(as_bytes(order == IterationOrder::Ascending ? "k00100" : "k00200"));
      std::optional<RowEntry> prev;
      while (auto r = it.next_sync()) {
        check_row(*r);
        if (prev) {
          const auto key_order = quarn::base::compare_bytes(prev->key, r->key);
          const bool keys_ok = order == IterationOrder::Ascending ? key_order <= 0 : key_order >= 0;
          if (!keys_ok || (key_order == 0 && prev->seq <= r->seq)) failures.fetch_add(1);
        }
        prev = std::move(r);
      }
    }
  };

  std::vector<std::thread> readers;
  readers.emplace_back(reader, IterationOrder::Ascending, false);
  readers.emplace_back(reader, IterationOrder::Descending, false);
  readers.emplace_back(reader, IterationOrder::Ascending, true);
  readers.emplace_back(reader, IterationOrder::Descending, true);

  std::uint64_t state = 12345;
  for (int i = 0; i < kOps; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::string key = key_of(state >> 33);
    // Every fourth write rewrites an existing version (same sequence number).
    const std::uint64_t seq = (i % 4 == 3 && !model.empty()) ? model.begin()->first.second : i + 1;
    const std::string& k = (i % 4 == 3 && !model.empty()) ? model.begin()->first.first : key;
    const std::string value = value_of(k, seq);
    table->put(RowEntry{b(k), ValueDeletable::value(b(value)), seq, std::nullopt, std::nullopt});
    model[{k, seq}] = value;
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);

  // The final contents equal the model: keys ascending, versions newest first.
  std::vector<std::pair<std::pair<std::string, std::uint64_t>, std::string>> expected(model.begin(), model.end());
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& c) {
    if (a.first.first != c.first.first) return a.first.first < c.first.first;
    return a.first.second > c.first.second;
  });
  std::vector<std::pair<std::pair<std::string, std::uint64_t>, std::string>> actual;
  auto it = table->iter();
  while (auto r = it.next_sync()) {
    actual.push_back({{std::string(r->key.as_string_view()), r->seq}, std::string(r->value.bytes().as_string_view())});
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(table->metadata().entry_num, model.size());
  std::uint64_t size = 0;
  for (const auto& [ks, value] : model) size += ks.first.size() + value.size() + 8;
  EXPECT_EQ(table->metadata().entries_size_in_bytes, size);
}

}  // namespace
}  // namespace voreldb
