#include "db/search/vector/neighbor_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "search/vector/test_util.h"

namespace quarn::db::search::vector {
namespace {

using testing::bytes_of;
using testing::fault_text;
using Ids = std::vector<std::uint64_t>;

std::string outcome(const std::expected<NeighborSet, NeighborSetError>& set) {
  if (!set) return set.error().to_string();
  std::string out = "ok";
  for (const std::uint64_t id : set->neighbors()) out += " " + std::to_string(id);
  return out;
}

TEST(NeighborSet, CanonicalChecksInOrder) {
  struct Case {
    const char* name;
    Ids ids;
    std::string outcome;
  };
  // Owner 5, degree limit 4.
  const std::vector<Case> cases = {
      {"empty", {}, "ok"},
      {"exactly the limit", {1, 2, 3, 4}, "ok 1 2 3 4"},
      {"over the limit, also unsorted and with the owner",
       {9, 5, 1, 2, 3},
       "neighbor count 5 exceeds layer degree limit 4"},
      {"owner and unsorted", {3, 5, 1}, "neighbor set contains its owner 5"},
      {"duplicate met first", {1, 3, 3, 2}, "neighbor set contains duplicate node 3"},
      {"unsorted met first", {1, 3, 2, 2}, "neighbor set is not sorted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(NeighborSet::try_from_canonical(5, 4, c.ids)), c.outcome);
  }
}

TEST(NeighborSet, DeployedSortsAfterTheCountCheck) {
  EXPECT_EQ(outcome(NeighborSet::try_from_deployed(1, 8, {9, 4, 7})), "ok 4 7 9");
  EXPECT_EQ(outcome(NeighborSet::try_from_deployed(1, 8, {5, 2, 5})),
            "neighbor set contains duplicate node 5");
  EXPECT_EQ(outcome(NeighborSet::try_from_deployed(1, 2, {9, 4, 7})),
            "neighbor count 3 exceeds layer degree limit 2");
  EXPECT_EQ(outcome(NeighborSet::try_from_deployed(4, 8, {9, 4, 7})),
            "neighbor set contains its owner 4");
}

TEST(NeighborSet, MembershipAndCopies) {
  const NeighborSet set = *NeighborSet::try_from_canonical(0, 16, {2, 4, 8, 16});
  EXPECT_TRUE(set.contains(8));
  EXPECT_FALSE(set.contains(5));
  EXPECT_EQ(set.to_vec(), (Ids{2, 4, 8, 16}));
  const NeighborSet none = NeighborSet::empty(3, 4);
  EXPECT_TRUE(none.neighbors().empty());
  EXPECT_EQ(none.owner(), 3u);
  EXPECT_EQ(none.degree_limit(), 4u);
  EXPECT_EQ(fault_text([] { (void)NeighborSet::empty(3, 0); }),
            "neighbor degree limit is non-zero");
}

TEST(NeighborSet, Difference) {
  const NeighborSet old_set = *NeighborSet::try_from_canonical(9, 8, {1, 2, 4});
  const NeighborSet new_set = *NeighborSet::try_from_canonical(9, 8, {2, 3, 4, 5});
  const auto diff = old_set.difference(new_set);
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->first, (Ids{1}));
  EXPECT_EQ(diff->second, (Ids{3, 5}));

  const auto both_empty = NeighborSet::empty(9, 8).difference(NeighborSet::empty(9, 8));
  ASSERT_TRUE(both_empty.has_value());
  EXPECT_TRUE(both_empty->first.empty() && both_empty->second.empty());

  EXPECT_EQ(old_set.difference(NeighborSet::empty(10, 4)).error().to_string(),
            "neighbor owner mismatch: expected 9, got 10");
  EXPECT_EQ(old_set.difference(NeighborSet::empty(9, 4)).error().to_string(),
            "neighbor degree limit mismatch");
  EXPECT_EQ(NeighborSetError::zero_degree_limit().to_string(),
            "neighbor degree limit must be non-zero");
  EXPECT_EQ(NeighborSetError::unsorted().to_db_error().to_string(),
            "Storage invariant violated: neighbor set is not sorted");
}

// Items on a line: the Manhattan distance between two is their difference.
class SelectDiverse : public ::testing::Test {
 protected:
  void add(std::uint64_t node, float position) {
    items_.emplace(node, Item<Manhattan>(base::Bytes(bytes_of({position})), 0));
  }
  auto lookup() {
    return [this](std::uint64_t node) -> const Item<Manhattan>* {
      ++lookups_;
      const auto it = items_.find(node);
      return it == items_.end() ? nullptr : &it->second;
    };
  }
  static Candidate candidate(std::uint64_t node, float distance) {
    return *Candidate::try_new(node, distance);
  }

  std::map<std::uint64_t, Item<Manhattan>> items_;
  int lookups_ = 0;
};

TEST_F(SelectDiverse, KeepsDiverseThenFillsUp) {
  // Base at 0: A = 1 at 1.0, B = 2 at 1.1 (0.5 from A), C = 3 at 2.0 (3.0 from A).
  add(1, 1.0f);
  add(2, 0.5f);
  add(3, 4.0f);
  const std::vector<Candidate> candidates = {candidate(1, 1.0f), candidate(2, 1.1f),
                                             candidate(3, 2.0f)};
  EXPECT_EQ(select_diverse<Manhattan>(candidates, lookup(), 3), (Ids{1, 3, 2}));
  EXPECT_EQ(select_diverse<Manhattan>(candidates, lookup(), 2), (Ids{1, 3}));
  EXPECT_EQ(select_diverse<Manhattan>(candidates, lookup(), 1), (Ids{1}));
}

TEST_F(SelectDiverse, EqualDistanceIsChosen) {
  add(1, 1.0f);
  add(2, 3.0f);  // 2.0 from node 1, and 2.0 from the base
  EXPECT_EQ(select_diverse<Manhattan>({candidate(1, 1.0f), candidate(2, 2.0f)}, lookup(), 2),
            (Ids{1, 2}));
}

TEST_F(SelectDiverse, SkipsItemsNotLoadedInBothPasses) {
  add(1, 1.0f);
  add(3, 1.5f);  // 0.5 from node 1: rejected, then filled up
  const std::vector<Candidate> candidates = {candidate(1, 1.0f), candidate(2, 1.2f),
                                             candidate(3, 1.5f)};
  EXPECT_EQ(select_diverse<Manhattan>(candidates, lookup(), 3), (Ids{1, 3}));
}

TEST_F(SelectDiverse, NothingToDo) {
  add(1, 1.0f);
  EXPECT_EQ(select_diverse<Manhattan>({candidate(1, 1.0f)}, lookup(), 0), Ids{});
  EXPECT_EQ(lookups_, 0);
  EXPECT_EQ(select_diverse<Manhattan>({}, lookup(), 4), Ids{});
}

TEST_F(SelectDiverse, InvalidDistanceFails) {
  const float huge = 3e38f;
  add(1, huge);
  add(2, -huge);  // |huge + huge| overflows to infinity
  const auto chosen =
      select_diverse<Manhattan>({candidate(1, 1.0f), candidate(2, 2.0f)}, lookup(), 2);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error().to_string(),
            "Storage invariant violated: vector distance kernel emitted an invalid score: distance "
            "score must be "
            "finite");
}

}  // namespace
}  // namespace quarn::db::search::vector
