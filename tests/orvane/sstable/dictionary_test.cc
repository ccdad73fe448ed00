#include "orvane/sstable/dictionary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/endian.h"
#include "orvane/sstable/value.h"
#include "orvane/sstable/writer.h"
#include "support/error_of.h"

namespace orvane::sstable {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
using Model = std::map<std::string, ByteRange>;

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Model model_of(const std::vector<std::string>& keys) {
  Model model;
  for (const std::string& key : keys) model[key] = {};
  std::uint64_t offset = 0;
  for (auto& [key, range] : model) {
    range = ByteRange{offset, offset + key.size() % 5};
    offset = range.end;
  }
  return model;
}

Bytes v3_table(const Model& model) {
  VecWriter sink;
  Writer<RangeValueWriter> writer(std::make_unique<WriteRef>(sink));
  for (const auto& [key, range] : model) EXPECT_TRUE(writer.insert(view(key), range));
  EXPECT_TRUE(std::move(writer).finish());
  return sink.take();
}

// Older tables: the same blocks, with the block index written as a table of
// its own in the block-address form, and version 2.
class BlockAddrValueWriter {
 public:
  using Value = BlockAddr;
  void write(const BlockAddr& addr) { addrs_.push_back(addr); }
  void serialize_block(std::vector<std::uint8_t>& out) const {
    vint::serialize_into_vec(addrs_.size(), out);
    vint::serialize_into_vec(addrs_.empty() ? 0 : addrs_[0].byte_range.start, out);
    std::uint64_t ordinal = 0;
    for (const BlockAddr& a : addrs_) {
      vint::serialize_into_vec(a.byte_range.end - a.byte_range.start, out);
      vint::serialize_into_vec(a.first_ordinal - ordinal, out);
      ordinal = a.first_ordinal;
    }
  }
  void clear() { addrs_.clear(); }

 private:
  std::vector<BlockAddr> addrs_;
};

Bytes v2_table(const Model& model) {
  const Bytes v3 = v3_table(model);
  const auto index_offset = quarn::base::load_le<std::uint64_t>(v3.data() + v3.size() - 20);
  auto opened = Dictionary<RangeValueReader>::from_bytes(OwnedBytes(v3));
  EXPECT_TRUE(opened);
  auto blocks = opened->index().get_block_for_automaton(AlwaysMatch{}).value();
  std::vector<BlockAddr> addrs;
  while (auto next = blocks.next().value()) addrs.push_back(next->second);
  // Each block's bound: its last key (read from the block itself).
  Bytes out(v3.begin(), v3.begin() + static_cast<std::ptrdiff_t>(index_offset));
  VecWriter index_sink;
  {
    DeltaWriter<BlockAddrValueWriter> index(std::make_unique<WriteRef>(index_sink));
    std::string previous;
    for (const BlockAddr& addr : addrs) {
      Reader<RangeValueReader> reader{BlockReader(OwnedBytes(Bytes(v3.begin() + static_cast<std::ptrdiff_t>(addr.byte_range.start),
                                                                   v3.begin() + static_cast<std::ptrdiff_t>(addr.byte_range.end))))};
      std::string last;
      while (reader.advance().value()) last.assign(reader.key().begin(), reader.key().end());
      const std::size_t shared = common_prefix_len(view(previous), view(last));
      index.write_suffix(shared, view(last).subspan(shared));
      index.write_value(addr);
      previous = last;
    }
    EXPECT_TRUE(index.flush_block());
    EXPECT_TRUE(index.output().flush());
  }
  out.insert(out.end(), index_sink.bytes().begin(), index_sink.bytes().end());
  out.insert(out.end(), {0, 0, 0, 0});
  Bytes footer(20);
  quarn::base::store_le<std::uint64_t>(footer.data(), index_offset);
  quarn::base::store_le<std::uint64_t>(footer.data() + 8, model.size());
  quarn::base::store_le<std::uint32_t>(footer.data() + 16, 2);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

Dictionary<RangeValueReader> open(const Bytes& table) {
  auto d = Dictionary<RangeValueReader>::from_bytes(OwnedBytes(table));
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return std::move(*d);
}

KeyBound inc(const std::string& s) { return Included<Bytes>{bytes(s)}; }
KeyBound exc(const std::string& s) { return Excluded<Bytes>{bytes(s)}; }

TEST(Dictionary, OrdinalsAndBoundsOfFiveKeys) {
  const auto d = open(v3_table(model_of({"a", "b", "c", "d", "e"})));
  EXPECT_EQ(d.num_terms(), 5u);
  EXPECT_EQ(d.term_ord_or_next(view("b")).value(), OrdinalLookup(Found{1}));
  EXPECT_EQ(d.term_ord_or_next(view("bb")).value(), OrdinalLookup(Before{2}));
  EXPECT_EQ(d.term_ord_or_next(view("0")).value(), OrdinalLookup(Before{0}));
  const auto r1 = d.term_bounds_to_ord(inc("b"), exc("d")).value();
  EXPECT_EQ(r1.lower_bound, (Bound<std::uint64_t>(Included<std::uint64_t>{1})));
  EXPECT_EQ(r1.upper_bound, (Bound<std::uint64_t>(Excluded<std::uint64_t>{3})));
  const auto r2 = d.term_bounds_to_ord(exc("bb"), inc("bb")).value();
  EXPECT_EQ(r2.lower_bound, (Bound<std::uint64_t>(Included<std::uint64_t>{2})));
  EXPECT_EQ(r2.upper_bound, (Bound<std::uint64_t>(Excluded<std::uint64_t>{2})));
  EXPECT_EQ(d.get(view("")).value(), std::nullopt);
}

TEST(Dictionary, ProperPrefixOfAKeyIsAbsent) {
  const auto d = open(v3_table(model_of({"abc", "abd"})));
  EXPECT_EQ(d.get(view("ab")).value(), std::nullopt);
  EXPECT_EQ(d.get(view("abd")).value(), (std::optional<ByteRange>(ByteRange{3, 6})));
}

TEST(Dictionary, FootersThatCannotBeOpened) {
  Bytes empty = v3_table({});
  Bytes v4 = empty;
  v4[28] = 4;
  EXPECT_EQ(error_of(Dictionary<VoidValueReader>::from_bytes(OwnedBytes(v4))).message(),
            "Unsupported sstable version, expected one of [2, 3], found 4");
  EXPECT_EQ(error_of(Dictionary<VoidValueReader>::from_bytes(OwnedBytes(Bytes(19, 0)))).message(),
            "failed to fill whole buffer");
  Bytes far = empty;
  far[12] = 200;
  EXPECT_EQ(error_of(Dictionary<VoidValueReader>::from_bytes(OwnedBytes(far))).message(), "SSTable corruption");
  // A single block whose range runs past the data: refused on read.
  Bytes single = v3_table(model_of({"a"}));
  auto d = Dictionary<RangeValueReader>::from_bytes(OwnedBytes(single));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->get(view("a")).value());
}

TEST(Dictionary, BlockRangesOutsideTheDataAreCorruption) {
  // A version-2 table whose index places its one block at [0, 1000) while
  // the data holds 11 bytes.
  Bytes table = {2, 0, 0, 0, 0, 0x10, 'a', 0, 0, 0, 0};
  const std::size_t index_offset = table.size();
  const Bytes index = {8, 0, 0, 0, 0, 0x01, 0x00, 0xE8, 0x07, 0x00, 0x10, 'a', 0, 0, 0, 0};
  table.insert(table.end(), index.begin(), index.end());
  Bytes footer(20);
  quarn::base::store_le<std::uint64_t>(footer.data(), index_offset);
  quarn::base::store_le<std::uint64_t>(footer.data() + 8, 1);
  quarn::base::store_le<std::uint32_t>(footer.data() + 16, 2);
  table.insert(table.end(), footer.begin(), footer.end());
  auto d = Dictionary<VoidValueReader>::from_bytes(OwnedBytes(table));
  ASSERT_TRUE(d);
  EXPECT_EQ(error_of(d->get(view("a"))).message(), "SSTable corruption");
  EXPECT_EQ(error_of(d->term_ord_or_next(view("a"))).message(), "SSTable corruption");
  EXPECT_EQ(error_of(d->file_slice_for_range(KeyRange{inc("a"), inc("a")}, std::nullopt)).message(),
            "SSTable corruption");
}

TEST(Dictionary, PrefixRanges) {
  EXPECT_EQ(prefix_key_range(Bytes{0x61, 0xFF}).upper_bound, KeyBound(Excluded<Bytes>{{0x62}}));
  EXPECT_EQ(prefix_key_range(Bytes{0xFF, 0xFF}).upper_bound, KeyBound(Unbounded{}));
  EXPECT_EQ(prefix_key_range(Bytes{}).upper_bound, KeyBound(Unbounded{}));
  EXPECT_EQ(prefix_key_range(Bytes{0x61, 0xFF}).lower_bound, KeyBound(Included<Bytes>{{0x61, 0xFF}}));
}

std::vector<std::string> random_keys(std::mt19937& rng, std::size_t n, std::size_t max_len, bool binary) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    std::string key(rng() % (max_len + 1), '\0');
    for (char& c : key) c = binary ? static_cast<char>(rng()) : static_cast<char>('a' + rng() % 4);
    keys.push_back(key);
  }
  return keys;
}

// Every lookup of both table versions against a std::map.
TEST(Dictionary, AnswersLikeAMapForBothVersions) {
  std::mt19937 rng(11);
  struct Shape {
    std::size_t n, max_len;
    bool binary;
  };
  for (const Shape& shape : std::vector<Shape>{{5, 3, false}, {3000, 12, false}, {800, 300, true}, {4000, 8, true}}) {
    const Model model = model_of(random_keys(rng, shape.n, shape.max_len, shape.binary));
    std::vector<std::string> sorted;
    for (const auto& [k, v] : model) sorted.push_back(k);
    for (const Bytes& table : {v3_table(model), v2_table(model)}) {
      const auto d = open(table);
      ASSERT_EQ(d.num_terms(), model.size());
      auto probes = random_keys(rng, 300, shape.max_len + 1, shape.binary);
      for (std::size_t i = 0; i < sorted.size(); i += 1 + sorted.size() / 200) probes.push_back(sorted[i]);
      for (const std::string& probe : probes) {
        const auto it = model.find(probe);
        const auto got = d.get(view(probe)).value();
        if (it == model.end()) {
          EXPECT_EQ(got, std::nullopt);
        } else {
          EXPECT_EQ(got, std::optional<ByteRange>(it->second));
        }
        const auto lb = static_cast<std::uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), probe) - sorted.begin());
        const OrdinalLookup ord = d.term_ord_or_next(view(probe)).value();
        if (it != model.end()) {
          EXPECT_EQ(ord, OrdinalLookup(Found{lb}));
        } else if (lb < sorted.size()) {
          EXPECT_EQ(ord, OrdinalLookup(Before{lb}));
        } else {
          // Past every key: the single block counts its keys, an index answers 2^64 - 1.
          EXPECT_TRUE(ord == OrdinalLookup(Before{lb}) || ord == OrdinalLookup(Before{~std::uint64_t{0}}));
        }
        // The blocks of [probe, ..) with a limit of 10 hold the next 10 keys.
        const FileSlice slice = d.file_slice_for_range(KeyRange{inc(probe), Unbounded{}}, 10).value();
        Reader<RangeValueReader> reader{BlockReader(slice.read_bytes().value())};
        std::vector<std::string> seen;
        while (reader.advance().value()) {
          std::string key(reader.key().begin(), reader.key().end());
          if (key >= probe) seen.push_back(key);
        }
        const std::size_t want_n = std::min<std::size_t>(10, sorted.size() - lb);
        ASSERT_GE(seen.size(), want_n);
        for (std::size_t i = 0; i < want_n; ++i) EXPECT_EQ(seen[i], sorted[lb + i]);
      }
      // No bounds, no limit: the whole data.
      EXPECT_EQ(d.file_slice_for_range(KeyRange{}, std::nullopt).value().num_bytes(), d.data().num_bytes());
    }
  }
}

TEST(Dictionary, LowerKeyPastEveryBlockGivesAnEmptySlice) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back(fmt::format("key{:06}", i));
  const auto d = open(v3_table(model_of(keys)));
  EXPECT_EQ(d.file_slice_for_range(KeyRange{inc("zzz"), Unbounded{}}, std::nullopt).value().num_bytes(), 0u);
}

}  // namespace
}  // namespace orvane::sstable
