#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "planner/exec/execution_order.h"
#include "planner/exec/hand_built.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace quarn::planner {
namespace {

using testing_support::error_of;

ExecStep step(std::uint64_t id, std::initializer_list<std::uint64_t> deps = {}) {
  return hand_built_step(id, ExecOp::Noop{}, deps);
}
ExecStep with_schedule(ExecStep s, ExecSchedule schedule) {
  s.schedule = std::move(schedule);
  return s;
}
ExecSchedule parallel(std::uint64_t width, bool independent) {
  return ExecSchedule::Parallel{independent, *PositiveUsize::try_new(width)};
}
ExecExecutionStage serial_stage(std::uint64_t id) { return ExecExecutionStage::Serial{exec_step_id(id)}; }
ExecExecutionStage parallel_stage(std::vector<std::uint64_t> ids, std::uint64_t width, bool independent) {
  std::vector<ExecStepId> steps;
  for (const std::uint64_t id : ids) steps.push_back(exec_step_id(id));
  return ExecExecutionStage::Parallel{*AtLeast<ExecStepId, 2>::try_from_vec(std::move(steps)),
                                      *PositiveUsize::try_new(width), independent};
}

TEST(ExecutionOrder, Stages) {
  struct Case {
    const char* name;
    std::vector<ExecStep> steps;
    std::uint64_t root;
    ExecExecutionOrder expected;
  };
  const Case cases[] = {
      {"merge of two reads",
       {step(1), step(2), with_schedule(step(3, {2, 1}), parallel(7, false))},
       3,
       {parallel_stage({2, 1}, 7, false), serial_stage(3)}},
      {"independent ready steps drain together",
       {step(1), step(2), step(3, {1, 2})},
       3,
       {parallel_stage({1, 2}, 2, true), serial_stage(3)}},
      {"a serial step stays alone",
       {with_schedule(step(1), ExecSchedule::Serial{}), step(2), step(3, {1, 2})},
       3,
       {serial_stage(1), serial_stage(2), serial_stage(3)}},
      {"a serial step after a drainable one ends the drain",
       {step(1), with_schedule(step(2), ExecSchedule::Serial{}), step(3), step(4, {1, 2, 3})},
       4,
       {serial_stage(1), serial_stage(2), serial_stage(3), serial_stage(4)}},
      {"a group with a serial member never runs in parallel",
       {step(1), with_schedule(step(2), ExecSchedule::Serial{}), with_schedule(step(3, {1, 2}), parallel(2, true))},
       3,
       {serial_stage(1), serial_stage(2), serial_stage(3)}},
      {"a group's smallest member ends a drain",
       {step(1), step(2), step(3), with_schedule(step(4, {2, 3}), parallel(4, true)), step(5, {1, 4})},
       5,
       {serial_stage(1), parallel_stage({2, 3}, 4, true), serial_stage(4), serial_stage(5)}},
      {"smaller groups under one id are tried first",
       {step(1), step(2), step(3), with_schedule(step(4, {3, 2, 1}), parallel(3, false)),
        with_schedule(step(5, {1, 2}), parallel(2, true)), step(6, {4, 5})},
       6,
       {parallel_stage({1, 2}, 2, true), parallel_stage({3, 5}, 2, true), serial_stage(4), serial_stage(6)}},
      {"a dependency listed twice is emitted once", {step(1), step(2, {1, 1})}, 2, {serial_stage(1), serial_stage(2)}},
      {"one step", {step(5)}, 5, {serial_stage(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto order = execution_order(c.steps, exec_step_id(c.root));
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, c.expected);
  }
}

TEST(ExecutionOrder, StructuralFaults) {
  ExecStep conditioned = step(3, {2});
  conditioned.condition = ExecStepCondition::PreviousResultNotEmpty{exec_step_id(1)};
  ExecStep reachable_condition = step(3, {2});
  reachable_condition.condition = ExecStepCondition::PreviousResultNotEmpty{exec_step_id(1)};
  struct Case {
    const char* name;
    std::vector<ExecStep> steps;
    std::uint64_t root;
    const char* message;
  };
  const Case cases[] = {
      {"duplicate id", {step(1), step(2, {1}), step(1)}, 2, "duplicate exec step id 1"},
      {"first duplicate in list order", {step(5), step(3), step(3), step(5)}, 3, "duplicate exec step id 3"},
      {"missing root", {step(1)}, 9, "missing root exec step 9"},
      {"missing dependency", {step(1), step(2, {1, 7})}, 2, "exec step 2 depends on missing step 7"},
      {"self dependency", {step(1), step(2, {1, 2})}, 2, "exec step 2 depends on itself"},
      {"cycle", {step(1, {2}), step(2, {1})}, 1, "dependency cycle reaches exec step 1"},
      {"longer cycle", {step(1), step(2, {4}), step(3, {2}), step(4, {3}), step(5, {1, 4})}, 5,
       "dependency cycle reaches exec step 2"},
      {"unreachable", {step(1), step(2), step(3, {2})}, 3, "exec step 1 is not reachable from root step 3"},
      {"parallel with one dependency, checked before its dependencies",
       {with_schedule(step(2, {9}), parallel(2, true))}, 2,
       "parallel exec step 2 has 1 dependencies, expected at least 2"},
      {"condition on a non-dependency", {step(1), step(2), conditioned}, 3,
       "exec step 3 has previous-result condition on non-dependency step 1"},
      {"condition checked before missing dependencies", {step(1), step(2, {8}), reachable_condition}, 3,
       "exec step 2 depends on missing step 8"},
      {"steps in ascending id order", {step(9, {8}), step(4, {7})}, 9, "exec step 4 depends on missing step 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(execution_order(c.steps, exec_step_id(c.root))).message(), c.message);
  }
}

TEST(ExecutionOrder, ConditionReachedThroughDependencies) {
  ExecStep conditioned = step(4, {3});
  conditioned.condition = ExecStepCondition::PreviousResultNotEmpty{exec_step_id(1)};
  const std::vector<ExecStep> steps = {step(1), step(2, {1}), step(3, {2}), conditioned};
  EXPECT_TRUE(execution_order(steps, exec_step_id(4)).has_value());
}

// A chain and a fan-in of 100,000 steps validate and order without
// recursion.
TEST(ExecutionOrder, DeepAndWideGraphs) {
  constexpr std::uint64_t kSteps = 100'000;
  std::vector<ExecStep> chain;
  chain.push_back(step(1));
  for (std::uint64_t id = 2; id <= kSteps; ++id) {
    chain.push_back(step(id));
    chain.back().dependencies.push_back(exec_step_id(id - 1));
  }
  chain.back().condition = ExecStepCondition::PreviousResultNotEmpty{exec_step_id(1)};
  const auto order = execution_order(chain, exec_step_id(kSteps));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->size(), kSteps);

  std::vector<ExecStep> fan;
  ExecStep root = step(kSteps);
  for (std::uint64_t id = 1; id < kSteps; ++id) {
    fan.push_back(step(id));
    root.dependencies.push_back(exec_step_id(id));
  }
  fan.push_back(root);
  const auto wide = execution_order(fan, exec_step_id(kSteps));
  ASSERT_TRUE(wide.has_value());
  ASSERT_EQ(wide->size(), 2u);
  EXPECT_EQ((*wide)[0].iter().size(), kSteps - 1);

  // A cycle closing the long chain is found, and its step named.
  chain.front().dependencies.push_back(exec_step_id(kSteps));
  EXPECT_EQ(error_of(execution_order(chain, exec_step_id(kSteps))).message(),
            "dependency cycle reaches exec step 1");
}

// Random DAGs over ids 1..n: step i depends only on smaller ids, the root is
// the largest id and depends on every step nothing else depends on.
std::vector<ExecStep> random_dag(std::mt19937_64& rng, std::uint64_t n) {
  std::vector<ExecStep> steps;
  std::vector<bool> used(n + 1, false);
  for (std::uint64_t id = 1; id < n; ++id) {
    ExecStep s = step(id);
    const std::uint64_t count = id == 1 ? 0 : rng() % std::min<std::uint64_t>(id, 4);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t dep = 1 + rng() % (id - 1);
      s.dependencies.push_back(exec_step_id(dep));
      used[dep] = true;
    }
    switch (rng() % 5) {
      case 0:
        s.schedule = ExecSchedule::Serial{};
        break;
      case 1:
        if (s.dependencies.size() >= 2) s.schedule = parallel(1 + rng() % 4, rng() % 2 == 0);
        break;
      default:
        break;
    }
    steps.push_back(std::move(s));
  }
  ExecStep root = step(n);
  for (std::uint64_t id = 1; id < n; ++id) {
    if (!used[id]) root.dependencies.push_back(exec_step_id(id));
  }
  steps.push_back(std::move(root));
  return steps;
}

TEST(ExecutionOrder, RandomDagInvariants) {
  std::mt19937_64 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t n = 2 + rng() % 40;
    std::vector<ExecStep> steps = random_dag(rng, n);
    const auto order = execution_order(steps, exec_step_id(n));
    ASSERT_TRUE(order.has_value());

    std::vector<int> stage_of(n + 1, -1);
    for (std::size_t s = 0; s < order->size(); ++s) {
      const ExecExecutionStage& stage = (*order)[s];
      if (const auto* p = std::get_if<ExecExecutionStage::Parallel>(&stage.form())) {
        EXPECT_GE(p->steps.size(), 2u);
      }
      for (const ExecStepId id : stage.iter()) {
        ASSERT_EQ(stage_of[id.value()], -1) << "step emitted twice";
        stage_of[id.value()] = static_cast<int>(s);
      }
    }
    for (const ExecStep& s : steps) {
      ASSERT_NE(stage_of[s.id.value()], -1) << "step never emitted";
      for (const ExecStepId dep : s.dependencies) EXPECT_LT(stage_of[dep.value()], stage_of[s.id.value()]);
      if (s.schedule.is_serial()) {
        EXPECT_EQ((*order)[stage_of[s.id.value()]].iter().size(), 1u);
      }
    }

    std::shuffle(steps.begin(), steps.end(), rng);
    const auto shuffled = execution_order(steps, exec_step_id(n));
    ASSERT_TRUE(shuffled.has_value());
    EXPECT_EQ(*shuffled, *order);
  }
}

// Cycle and reachability verdicts on random graphs agree with Python's
// graphlib and a breadth-first search.
TEST(ExecutionOrder, VerdictsMatchPythonOracle) {
  std::mt19937_64 rng(31);
  std::vector<std::vector<ExecStep>> graphs;
  std::ostringstream input;
  for (int g = 0; g < 200; ++g) {
    const std::uint64_t n = 1 + rng() % 9;
    std::vector<ExecStep> steps;
    input << n;
    for (std::uint64_t id = 1; id <= n; ++id) {
      ExecStep s = step(id);
      const std::uint64_t count = rng() % 3;
      for (std::uint64_t k = 0; k < count; ++k) {
        std::uint64_t dep = 1 + rng() % n;
        if (dep == id) dep = id == n ? 1 : id + 1;
        if (dep == id) continue;
        s.dependencies.push_back(exec_step_id(dep));
      }
      input << ' ' << s.dependencies.size();
      for (const ExecStepId dep : s.dependencies) input << ' ' << dep.value();
      steps.push_back(std::move(s));
    }
    input << '\n';
    graphs.push_back(std::move(steps));
  }
  const std::string script = R"(
import sys, graphlib, collections
for line in sys.stdin:
    nums = list(map(int, line.split()))
    n, pos, deps = nums[0], 1, {}
    for i in range(1, n + 1):
        c = nums[pos]; deps[i] = nums[pos + 1:pos + 1 + c]; pos += 1 + c
    try:
        list(graphlib.TopologicalSorter(deps).static_order())
        cyclic = False
    except graphlib.CycleError:
        cyclic = True
    seen, queue = {n}, collections.deque([n])
    while queue:
        for d in deps[queue.popleft()]:
            if d not in seen:
                seen.add(d); queue.append(d)
    unreachable = [i for i in range(1, n + 1) if i not in seen]
    if cyclic:
        print("cycle")
    elif unreachable:
        print("unreachable", unreachable[0])
    else:
        print("ok")
)";
  std::istringstream verdicts(testing::run_python_code(script, input.str()));
  for (std::size_t g = 0; g < graphs.size(); ++g) {
    std::string verdict;
    ASSERT_TRUE(verdicts >> verdict) << "oracle gave too few verdicts";
    SCOPED_TRACE(g);
    const std::uint64_t root = graphs[g].size();
    const auto order = execution_order(graphs[g], exec_step_id(root));
    if (verdict == "cycle") {
      ASSERT_FALSE(order.has_value());
      EXPECT_TRUE(std::holds_alternative<ExecPlanError::DependencyCycle>(error_of(order).form()))
          << error_of(order).message();
    } else if (verdict == "unreachable") {
      std::uint64_t first = 0;
      verdicts >> first;
      ASSERT_FALSE(order.has_value());
      EXPECT_EQ(error_of(order).message(),
                "exec step " + std::to_string(first) + " is not reachable from root step " + std::to_string(root));
    } else {
      EXPECT_EQ(verdict, "ok");
      EXPECT_TRUE(order.has_value());
    }
  }
}

}  // namespace
}  // namespace quarn::planner
