#include "voreldb/sst/partitioned_keyspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voreldb {
namespace {

using quarn::base::as_bytes;

struct Keys {
  std::vector<std::string> first_keys;
  std::size_t partitions() const { return first_keys.size(); }
  quarn::base::ByteView partition_first_key(std::size_t i) const { return as_bytes(first_keys.at(i)); }
};

const Keys kBDDF{{"b", "d", "d", "f"}};

TEST(PartitionedKeySpace, PointSearches) {
  auto search = partition_search(kBDDF);
  const std::optional<std::size_t> none;
  const std::pair<const char*, std::optional<std::size_t>> first[] = {
      {"a", none}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 2}, {"f", 2}, {"g", 3}};
  for (auto [key, expected] : first) EXPECT_EQ(search.first_partition_including_key(as_bytes(key)), expected) << key;
  const std::pair<const char*, std::optional<std::size_t>> last[] = {
      {"a", none}, {"b", 0}, {"d", 2}, {"e", 2}, {"f", 3}, {"g", 3}};
  for (auto [key, expected] : last) EXPECT_EQ(search.last_partition_including_key(as_bytes(key)), expected) << key;
  EXPECT_EQ(search.first_partition_including_or_after_key(as_bytes("a")), 0u);
  EXPECT_EQ(search.first_partition_including_or_after_key(as_bytes("e")), 2u);
}

TEST(PartitionedKeySpace, RangeSearches) {
  auto search = partition_search(kBDDF);
  using B = KeyBound;
  struct Case {
    B start, end;
    std::size_t s, e;
  } cases[] = {
      {B::included(as_bytes("c")), B::included(as_bytes("e")), 0, 3},
      {B::included(as_bytes("d")), B::excluded(as_bytes("f")), 0, 3},
      {B::unbounded(), B::excluded(as_bytes("b")), 0, 0},
      {B::excluded(as_bytes("e")), B::unbounded(), 2, 4},
      {B::included(as_bytes("a")), B::included(as_bytes("a")), 0, 0},
      {B::included(as_bytes("g")), B::excluded(as_bytes("d")), 3, 2},
      {B::unbounded(), B::unbounded(), 0, 4},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto [s, e] = search.partitions_covering_range(cases[i].start, cases[i].end);
    EXPECT_EQ(s, cases[i].s) << i;
    EXPECT_EQ(e, cases[i].e) << i;
  }
}

TEST(PartitionedKeySpace, EmptySpace) {
  const Keys empty{};
  auto search = partition_search(empty);
  EXPECT_EQ(search.last_partition_including_key(as_bytes("a")), std::nullopt);
  for (KeyBound end : {KeyBound::unbounded(), KeyBound::included(as_bytes("a")), KeyBound::excluded(as_bytes("z"))}) {
    EXPECT_EQ(search.partitions_covering_range(KeyBound::unbounded(), end), (std::pair<std::size_t, std::size_t>{0, 0}));
  }
  EXPECT_EQ(search.first_partition_including_key(as_bytes("a")), std::nullopt);
}

}  // namespace
}  // namespace voreldb
