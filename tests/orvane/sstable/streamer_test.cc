#include "orvane/sstable/streamer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/sstable/value.h"
#include "orvane/sstable/writer.h"
#include "support/error_of.h"

namespace orvane::sstable {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
using Dict = Dictionary<VoidValueReader>;

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

Dict dict_of(const std::vector<std::string>& keys) {
  VecWriter sink;
  Writer<VoidValueWriter> writer(std::make_unique<WriteRef>(sink));
  for (const std::string& key : keys) EXPECT_TRUE(writer.insert(view(key), {}));
  EXPECT_TRUE(std::move(writer).finish());
  return Dict::from_bytes(OwnedBytes(sink.take())).value();
}

std::vector<std::pair<std::string, std::uint64_t>> drain(Streamer<VoidValueReader> s) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  while (s.advance().value()) out.emplace_back(std::string(s.key().begin(), s.key().end()), s.term_ord());
  return out;
}

using Seen = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(Streamer, BoundsAndOrdinalsInOneBlock) {
  const Dict d = dict_of({"a", "b", "c", "d"});
  EXPECT_EQ(drain(StreamerBuilder(d).gt(view("a")).lt(view("d")).into_stream().value()), (Seen{{"b", 1}, {"c", 2}}));
  EXPECT_EQ(drain(StreamerBuilder(d).ge(view("a")).le(view("d")).into_stream().value()),
            (Seen{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}));
  EXPECT_EQ(drain(StreamerBuilder(d).lt(view("a")).into_stream().value()), Seen{});
  EXPECT_EQ(drain(StreamerBuilder(d).ge(view("a")).ge(view("c")).into_stream().value()), (Seen{{"c", 2}, {"d", 3}}));
  EXPECT_EQ(drain(prefix_range(d, view("c")).into_stream().value()), (Seen{{"c", 2}}));
  EXPECT_EQ(drain(StreamerBuilder(dict_of({})).into_stream().value()), Seen{});
}

TEST(Streamer, MatchesTheKeysFromEveryBlockBoundary) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(fmt::format("term{:07}", i * 13));
  const Dict d = dict_of(keys);
  auto blocks = d.index().get_block_for_automaton(AlwaysMatch{}).value();
  int boundaries = 0;
  while (auto next = blocks.next().value()) {
    const std::uint64_t first = next->second.first_ordinal;
    ++boundaries;
    for (std::uint64_t start : {first, first == 0 ? 0 : first - 1}) {
      const auto builder = StreamerBuilder(d).ge(view(keys[start])).lt(view(keys[std::min<std::size_t>(start + 700, keys.size() - 1)]));
      Seen want;
      for (std::size_t i = start; i < std::min<std::size_t>(start + 700, keys.size() - 1); ++i) want.emplace_back(keys[i], i);
      EXPECT_EQ(drain(builder.into_stream().value()), want);
      EXPECT_EQ(drain(builder.into_stream_async_merging_holes(0).value()), want);
      EXPECT_EQ(drain(builder.into_stream_async_merging_holes(1 << 20).value()), want);
    }
    // With a limit the first keys still come, with their ordinals.
    Streamer<VoidValueReader> limited = StreamerBuilder(d).gt(view(keys[first])).limit(5).into_stream().value();
    for (std::uint64_t i = first + 1; i < std::min<std::uint64_t>(first + 6, keys.size()); ++i) {
      ASSERT_TRUE(limited.advance().value());
      EXPECT_EQ(limited.term_ord(), i);
    }
  }
  EXPECT_GT(boundaries, 3);
}

TEST(Streamer, ABlockThatFailsToDecodeIsReported) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(fmt::format("key{:07}", i));
  VecWriter sink;
  Writer<VoidValueWriter> writer(std::make_unique<WriteRef>(sink));
  for (const std::string& key : keys) ASSERT_TRUE(writer.insert(view(key), {}));
  ASSERT_TRUE(std::move(writer).finish());
  Bytes table = sink.take();
  const Dict clean = Dict::from_bytes(OwnedBytes(table)).value();
  const BlockAddr second = *clean.index().get_block(1).value();
  // A suffix length past the block in the second block's first entry.
  table[second.byte_range.start + 5] = 0xF0;
  const Dict d = Dict::from_bytes(OwnedBytes(table)).value();
  Streamer<VoidValueReader> s = StreamerBuilder(d).into_stream().value();
  IoResult<bool> more = true;
  while (more && *more) more = s.advance();
  EXPECT_EQ(error_of(more).kind(), IoErrorKind::InvalidData);
}

TEST(MergeHoles, JoinsRangesWithinTheGap) {
  EXPECT_EQ(merge_holes({{0, 10}, {10, 20}, {25, 30}, {100, 110}}, 5),
            (std::vector<ByteRange>{{0, 30}, {100, 110}}));
  EXPECT_EQ(merge_holes({{0, 10}, {11, 20}}, 0), (std::vector<ByteRange>{{0, 10}, {11, 20}}));
}

}  // namespace
}  // namespace orvane::sstable
