#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fst/fst_helpers.h"

namespace orvane::fst {
namespace {

using namespace orvane::fst::testing;

Pairs from_map(const std::map<std::string, std::uint64_t>& map, const std::optional<std::string>& ge) {
  Pairs out;
  for (auto it = ge ? map.lower_bound(*ge) : map.begin(); it != map.end(); ++it) out.emplace_back(it->first, it->second);
  return out;
}

TEST(FstStream, GeTable) {
  const std::string long_a(150, 'a');
  const std::map<std::string, std::uint64_t> map = {
      {"", 3}, {"ab", 1}, {"abd", 2}, {"b", 7}, {long_a, 9}, {long_a + "b", 10}, {"zz", 0},
  };
  const Fst fst = open_fst(build_map(Pairs(map.begin(), map.end())));
  struct Case {
    const char* name;
    std::optional<std::string> ge;
  };
  const Case cases[] = {
      {"no bound: the empty key first", std::nullopt},
      {"the empty key", ""},
      {"present key", "abd"},
      {"between two keys, the stored prefix ab skipped", "abc"},
      {"beyond every key", "zzz"},
      {"before every non-empty key", "\x01"},
      {"long key over the 128-byte buffer", long_a},
      {"long key, between", long_a + "a"},
      {"binary byte above all", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stream_pairs(fst, c.ge), from_map(map, c.ge));
  }
}

TEST(FstStream, IncludedAndExcludedLowerBounds) {
  const Fst fst = open_fst(build_map({{"ab", 1}, {"abc", 2}, {"b", 3}}));
  auto run = [&](const Bound& min) {
    auto stream = StreamWithState::create(fst, AlwaysMatch{}, min, Bound::unbounded()).value();
    std::vector<std::string> keys;
    while (auto next = stream.next().value()) keys.emplace_back(next->first.begin(), next->first.end());
    return keys;
  };
  EXPECT_EQ(run(Bound::included(view("ab"))), (std::vector<std::string>{"ab", "abc", "b"}));
  EXPECT_EQ(run(Bound::excluded(view("ab"))), (std::vector<std::string>{"abc", "b"}));
}

TEST(FstStream, UpperBoundEndsTheStream) {
  const Fst fst = open_fst(build_map({{"a", 1}, {"ab", 2}, {"b", 3}}));
  auto run = [&](const Bound& max) {
    auto stream = StreamWithState::create(fst, AlwaysMatch{}, Bound::unbounded(), max).value();
    std::vector<std::string> keys;
    while (auto next = stream.next().value()) keys.emplace_back(next->first.begin(), next->first.end());
    // Once ended, it stays ended.
    EXPECT_FALSE(stream.next().value());
    return keys;
  };
  EXPECT_EQ(run(Bound::included(view("ab"))), (std::vector<std::string>{"a", "ab"}));
  EXPECT_EQ(run(Bound::excluded(view("ab"))), (std::vector<std::string>{"a"}));
}

TEST(FstStream, OnlyTheEmptyKey) {
  const Fst fst = open_fst(build_map({{"", 42}}));
  EXPECT_EQ(stream_pairs(fst), (Pairs{{"", 42}}));
  EXPECT_EQ(stream_pairs(fst, ""), (Pairs{{"", 42}}));
  EXPECT_EQ(stream_pairs(fst, "a"), Pairs{});
}

TEST(FstBuffer, GrowsWithoutLosingBytes) {
  Buffer buffer;
  EXPECT_EQ(buffer.capacity(), 128u);
  for (int i = 0; i < 300; ++i) buffer.push(static_cast<std::uint8_t>(i));
  EXPECT_EQ(buffer.capacity(), 512u);
  buffer.pop();
  ASSERT_EQ(buffer.get().size(), 299u);
  for (int i = 0; i < 299; ++i) ASSERT_EQ(buffer.get()[i], static_cast<std::uint8_t>(i));
}

// Random key sets of several shapes: every ge stream and every output must
// match a std::map walk.
TEST(FstStream, RandomKeySetsMatchAnOrderedMap) {
  std::mt19937_64 rng(0x5eed);
  struct Shape {
    const char* name;
    std::string alphabet;
    std::size_t max_len;
    std::size_t count;
    std::uint64_t max_output;
  };
  std::string binary;
  for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  const Shape shapes[] = {
      {"short", "abc", 4, 60, 10},
      {"long", "xy", 300, 40, 1'000'000},
      {"shared prefixes", "ab", 12, 500, 3},
      {"binary", binary, 6, 400, ~std::uint64_t{0}},
      {"many siblings", binary, 2, 3000, 1u << 20},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::map<std::string, std::uint64_t> map;
    std::vector<std::string> probes;
    for (std::size_t i = 0; i < shape.count; ++i) {
      std::string key(std::uniform_int_distribution<std::size_t>(0, shape.max_len)(rng), '\0');
      for (char& ch : key) ch = shape.alphabet[std::uniform_int_distribution<std::size_t>(0, shape.alphabet.size() - 1)(rng)];
      map[key] = std::uniform_int_distribution<std::uint64_t>(0, shape.max_output)(rng);
      probes.push_back(key);
      if (!key.empty()) probes.push_back(key.substr(0, key.size() - 1) + '\xff');
    }
    probes.push_back("");
    const Fst fst = open_fst(build_map(Pairs(map.begin(), map.end())));
    EXPECT_EQ(fst.len(), map.size());
    EXPECT_EQ(stream_pairs(fst), from_map(map, std::nullopt));
    for (std::size_t i = 0; i < probes.size(); i += 7) {
      ASSERT_EQ(stream_pairs(fst, probes[i]), from_map(map, probes[i])) << "ge " << probes[i];
    }
  }
}

}  // namespace
}  // namespace orvane::fst
