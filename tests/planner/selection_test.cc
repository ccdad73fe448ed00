#include "planner/optimizer/selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "optimizer_fixtures.h"
#include "support/error_of.h"

namespace quarn::planner {
namespace {

using testing::alternative;
using testing::MemoBuilder;
using quarn::testing_support::error_of;

MemoGroupId g(std::uint64_t id) { return MemoGroupId(id); }

std::string failure(SelectionSession& session, std::uint64_t group) {
  auto selected = session.best_default_selection(g(group));
  EXPECT_TRUE(session.visiting().empty());
  return selected ? "selected" : selected.error().message();
}

// Groups 1..n, each with one expression over `children[i]`.
MemoBuilder chain(const std::vector<std::vector<std::uint64_t>>& children, std::vector<MemoExpressionId>& ids) {
  MemoBuilder memo;
  for (const auto& list : children) ids.push_back(memo.open(list));
  return memo;
}

TEST(Selection, ChildFailuresNestOncePerLevel) {
  std::vector<std::vector<std::uint64_t>> children(12);
  children[6] = {9};   // group 7
  children[8] = {12};  // group 9
  std::vector<MemoExpressionId> ids;
  MemoBuilder memo = chain(children, ids);
  memo.record(7, ids[6], alternative(1));
  memo.record(9, ids[8], alternative(1));
  const OptimizationResult result = std::move(memo).build({7});
  SelectionSession session(result);
  EXPECT_EQ(failure(session, 7),
            "memo group 7 child group 9 selection failed: memo group 9 child group 12 selection failed: "
            "memo group 12 has no physical alternatives");
  EXPECT_EQ(failure(session, 0), "memo group 0 is missing");
  EXPECT_EQ(failure(session, 13), "memo group 13 is missing");
  EXPECT_EQ(result.stats.root_cost, CostVector::neutral());
}

TEST(Selection, SelfCycleFailsUnlessASiblingAvoidsIt) {
  for (const bool sibling : {false, true}) {
    SCOPED_TRACE(sibling);
    MemoBuilder memo;
    const MemoExpressionId looping = memo.open({1});
    memo.record(1, looping, alternative(1));
    std::optional<MemoExpressionId> plain;
    if (sibling) {
      plain = memo.add(1, {});
      memo.record(1, *plain, alternative(50, 1));
    }
    const OptimizationResult result = std::move(memo).build({1});
    SelectionSession session(result);
    auto selected = session.best_default_selection(g(1));
    EXPECT_TRUE(session.visiting().empty());
    if (sibling) {
      ASSERT_TRUE(selected);
      EXPECT_EQ(selected->entry->expression, *plain);
      EXPECT_EQ(selected->cost.latency, 50u);
    } else {
      EXPECT_EQ(error_of(selected).message(),
                "memo group 1 child group 1 selection failed: recursive physical selection cycle at memo group 1");
    }
  }
}

TEST(Selection, TotalsDecideThenDigestsThenIds) {
  MemoBuilder memo;
  const MemoExpressionId e1 = memo.open({});    // group 1: the choices
  const MemoExpressionId e2 = memo.open({});    // group 2: an expensive child
  const MemoExpressionId e3 = memo.add(1, {2});  // group 1 over group 2
  memo.record(2, e2, alternative(1000));
  memo.record(1, e3, alternative(1));  // own cost lowest, total 1001
  memo.record(1, e1, alternative(500, 7));
  memo.record(1, e1, alternative(500, 3));
  memo.record(1, e1, alternative(500, 3));
  const OptimizationResult result = std::move(memo).build({1});
  const auto& entries = result.group_alternatives[result.group_index.at(g(1))].alternatives;
  // The smaller digest of the two equal totals, and of two equal digests the
  // smaller id.
  const std::size_t expected = entries[1].alternative.digest() < entries[2].alternative.digest() ? 1 : 2;
  SelectionSession session(result);
  auto first = session.best_default_selection(g(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entry, &entries[expected]);
  EXPECT_EQ(first->cost.latency, 500u);
  auto again = session.best_default_selection(g(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entry, first->entry);

  // Totals differing only in width are ordered by width; a saturated latency
  // loses to any smaller one.
  CostVector wide;
  wide.width = 2;
  EXPECT_LT(CostVector::neutral(), wide);
  CostVector saturated;
  saturated.latency = kCostMax;
  CostVector large;
  large.latency = kCostMax - 1;
  large.peak_memory = kCostMax;
  EXPECT_LT(large, saturated);
}

TEST(Selection, RequirementsAndMissingExpressions) {
  MemoBuilder memo;
  const MemoExpressionId e1 = memo.open({});
  memo.record(1, MemoExpressionId(99), alternative(1));
  const OptimizationResult broken = std::move(memo).build({1});
  SelectionSession broken_session(broken);
  EXPECT_EQ(failure(broken_session, 1), "memo group 1 alternative 1 references missing expression 99");

  MemoBuilder with_sibling;
  const MemoExpressionId s1 = with_sibling.open({});
  with_sibling.record(1, MemoExpressionId(99), alternative(1));
  with_sibling.record(1, s1, alternative(5));
  const OptimizationResult result = std::move(with_sibling).build({1});
  SelectionSession session(result);
  auto selected = session.best_default_selection(g(1));
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->entry->id, PhysicalAlternativeId(2));

  const RequiredProperties by_name{std::nullopt, *OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec(
                                                     {OrderKey{testing::text("name"), ast::Order::Asc}}))};
  auto unordered = session.best_alternative_entry_and_cost_in_visiting_group(g(1), by_name);
  EXPECT_EQ(error_of(unordered).message(),
            "memo group 1 has no alternative satisfying RequiredProperties { element: None, ordering: "
            "ByKeys(OrderKeys { keys: AtLeast { items: [OrderKey { property: NonEmptyString { value: \"name\" }, "
            "order: Asc }] } }) }");
  (void)e1;
}

TEST(OptimizationResult, GroupsAlternativesInGroupOrder) {
  MemoBuilder memo;
  std::vector<MemoExpressionId> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(memo.open({}));
  memo.record(5, ids[4], alternative(1));
  memo.record(2, ids[1], alternative(2));
  memo.record(9, ids[8], alternative(3));
  memo.record(5, ids[4], alternative(4));
  const OptimizationResult result = std::move(memo).build({5});
  ASSERT_EQ(result.group_alternatives.size(), 3u);
  std::vector<std::uint64_t> groups;
  for (const GroupAlternatives& alternatives : result.group_alternatives) {
    groups.push_back(alternatives.group.value());
    for (std::size_t i = 0; i < alternatives.alternatives.size(); ++i) {
      EXPECT_EQ(alternatives.alternatives[i].id, PhysicalAlternativeId(i + 1));
    }
  }
  EXPECT_EQ(groups, (std::vector<std::uint64_t>{2, 5, 9}));
  EXPECT_EQ(result.group_index, (GroupIndex{{g(2), 0}, {g(5), 1}, {g(9), 2}}));
  EXPECT_EQ(result.group_alternatives[1].alternatives[1].alternative.cost().latency, 4u);

  PhysicalAlternativeIdSequence sequence;
  EXPECT_EQ(sequence.next(), PhysicalAlternativeId(1));
  EXPECT_EQ(sequence.next(), PhysicalAlternativeId(2));
}

TEST(OptimizationResult, RootCostCombinesTheRoots) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> roots;
    CostVector cost;
  } cases[] = {
      {"two roots", {1, 2}, {.latency = 300, .peak_memory = 300}},
      {"a shared root counts twice", {1, 1}, {.latency = 200, .peak_memory = 300}},
      {"a failing root gives the neutral cost", {1, 3}, CostVector::neutral()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoBuilder memo;
    const MemoExpressionId e1 = memo.open({});
    const MemoExpressionId e2 = memo.open({});
    memo.open({});  // group 3 has no alternatives
    memo.record(1, e1, alternative(100, 0, 300));
    memo.record(2, e2, alternative(200, 0, 50));
    const OptimizationResult result = std::move(memo).build(c.roots);
    EXPECT_EQ(result.stats.root_cost, c.cost);
    EXPECT_EQ(result.root, g(c.roots.front()));
    const RootSelectionSummary summary = root_selection_summary(result);
    if (const auto* failures = std::get_if<RootSelectionSummary::Failures>(&summary.form)) {
      // The partial cost is the other root's, dropped from root_cost.
      ASSERT_EQ(failures->failures.size(), 1u);
      EXPECT_EQ(failures->failures[0].root, g(3));
      EXPECT_EQ(failures->failures[0].error.message(), "memo group 3 has no physical alternatives");
      EXPECT_EQ(failures->cost.latency, 100u);
    } else {
      EXPECT_EQ(summary.all_selected_cost(), c.cost);
    }
  }
}

// A chain of 30 groups of 4 alternatives each, all over the next group,
// ends in a group without alternatives: 4^30 paths unless the failure of a
// group is reused.
TEST(Selection, SharedFailingChildrenAreNotSearchedAgain) {
  constexpr std::uint64_t kDepth = 30;
  MemoBuilder memo;
  for (std::uint64_t group = 1; group <= kDepth; ++group) {
    const MemoExpressionId expression = memo.open({group + 1});
    for (std::uint64_t i = 0; i < 4; ++i) memo.record(group, expression, alternative(1, i));
  }
  memo.open({});
  const OptimizationResult result = std::move(memo).build({1});
  SelectionSession session(result);
  std::string expected;
  for (std::uint64_t group = 1; group <= kDepth; ++group) {
    expected += "memo group " + std::to_string(group) + " child group " + std::to_string(group + 1) +
                " selection failed: ";
  }
  expected += "memo group 31 has no physical alternatives";
  EXPECT_EQ(failure(session, 1), expected);
  EXPECT_EQ(failure(session, 1), expected);
  EXPECT_EQ(failure(session, 2), expected.substr(expected.find("memo group 2 ")));
}

// Reusing a cached failure gives what recomputing it in a fresh session
// gives, also when the first computation ran on a path through a cycle.
TEST(Selection, ReusedFailuresEqualRecomputedOnes) {
  // 1 -> 2, 2 -> {1 | 3}, 3 -> 4, 4 has none; 5 -> {3 | 2}.
  auto build = [] {
    MemoBuilder memo;
    const MemoExpressionId e1 = memo.open({2});
    const MemoExpressionId e2 = memo.open({1});
    const MemoExpressionId e3 = memo.open({4});
    memo.open({});
    const MemoExpressionId e5 = memo.open({3});
    const MemoExpressionId e2b = memo.add(2, {3});
    const MemoExpressionId e5b = memo.add(5, {2});
    memo.record(1, e1, alternative(1));
    memo.record(2, e2, alternative(1));
    memo.record(2, e2b, alternative(1, 1));
    memo.record(3, e3, alternative(1));
    memo.record(5, e5, alternative(1));
    memo.record(5, e5b, alternative(1, 1));
    return std::move(memo).build({1});
  };
  const OptimizationResult result = build();
  const std::vector<std::vector<std::uint64_t>> orders = {{1, 2, 3, 5}, {2, 1, 5, 3}, {3, 5, 2, 1}, {5, 1, 2, 3}};
  for (const auto& order : orders) {
    SelectionSession shared(result);
    for (std::uint64_t group : order) {
      SCOPED_TRACE(group);
      SelectionSession fresh(result);
      EXPECT_EQ(failure(shared, group), failure(fresh, group));
    }
  }
}

// An uncached exhaustive search: the best (cost, digest, id) of a group in an
// acyclic memo, or nothing when no alternative can be selected.
struct OracleChoice {
  PhysicalAlternativeId id;
  CostVector cost;
};
std::optional<OracleChoice> exhaustive(const OptimizationResult& result, MemoGroupId group) {
  const GroupAlternatives* alternatives = result.alternatives_of(group);
  if (alternatives == nullptr) return std::nullopt;
  std::optional<OracleChoice> best;
  std::optional<PlanDigest> best_digest;
  for (const PhysicalAlternativeEntry& entry : alternatives->alternatives) {
    CostVector total = entry.alternative.cost();
    bool ok = true;
    for (MemoGroupId child : result.memo.expression(entry.expression)->expression.children.groups) {
      const auto chosen = exhaustive(result, child);
      if (!chosen) {
        ok = false;
        break;
      }
      total = CostVector::sequential(total, chosen->cost);
    }
    if (!ok) continue;
    const bool better = !best || total < best->cost ||
                        (total == best->cost && entry.alternative.digest().value() < best_digest->value());
    if (better) {
      best = OracleChoice{entry.id, total};
      best_digest = entry.alternative.digest();
    }
  }
  return best;
}

TEST(Selection, MatchesAnExhaustiveSearchOnRandomMemos) {
  std::mt19937_64 random(20261217);
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t groups = 1 + random() % 7;
    MemoBuilder memo;
    std::vector<std::vector<MemoExpressionId>> expressions(groups + 1);
    auto children = [&](std::uint64_t group) {
      std::vector<std::uint64_t> out;
      const std::uint64_t count = group < groups ? random() % 3 : 0;
      for (std::uint64_t i = 0; i < count; ++i) out.push_back(group + 1 + random() % (groups - group));
      return out;
    };
    for (std::uint64_t group = 1; group <= groups; ++group) expressions[group].push_back(memo.open(children(group)));
    for (std::uint64_t group = 1; group <= groups; ++group) {
      for (std::uint64_t extra = random() % 2; extra > 0; --extra) {
        expressions[group].push_back(memo.add(group, children(group)));
      }
      for (std::uint64_t n = random() % 4; n > 0; --n) {
        const auto& list = expressions[group];
        memo.record(group, list[random() % list.size()],
                    alternative(random() % 4, random() % 3, random() % 4));
      }
    }
    const OptimizationResult result = std::move(memo).build({1});
    SelectionSession session(result);
    for (std::uint64_t group = 1; group <= groups; ++group) {
      SCOPED_TRACE(testing::text("round " + std::to_string(round) + " group " + std::to_string(group)).value());
      const auto expected = exhaustive(result, g(group));
      const auto selected = session.best_default_selection(g(group));
      ASSERT_EQ(selected.has_value(), expected.has_value());
      if (!expected) continue;
      EXPECT_EQ(selected->entry->id, expected->id);
      EXPECT_EQ(selected->cost, expected->cost);
    }
  }
}

}  // namespace
}  // namespace quarn::planner

namespace quarn::planner {
namespace {

// A path as long as the memo's default group limit.
TEST(Selection, ChainAsLongAsTheGroupLimit) {
  constexpr std::uint64_t kGroups = 10000;
  MemoBuilder memo;
  for (std::uint64_t group = 1; group <= kGroups; ++group) {
    const MemoExpressionId expression = memo.open(group < kGroups ? std::vector<std::uint64_t>{group + 1}
                                                                  : std::vector<std::uint64_t>{});
    memo.record(group, expression, alternative(1));
  }
  const OptimizationResult result = std::move(memo).build({1});
  EXPECT_EQ(result.stats.root_cost.latency, kGroups);
}

}  // namespace
}  // namespace quarn::planner
