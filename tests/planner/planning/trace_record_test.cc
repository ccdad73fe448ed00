// The selected records of run roots with nested roots, built by hand: the
// memo children after the rule and memo records, then the nested roots at
// their paths.
#include "planner/planning/trace_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../optimizer_fixtures.h"

namespace quarn::planner::trace {
namespace {

using F = SelectedExecutableAlternativeFamily;

SelectedPhysicalPlan plan_of(PhysicalExpr expr) { return SelectedPhysicalPlan{DeliveredProperties{}, std::move(expr), {}}; }

SelectedRootProvenance provenance(std::uint64_t group, std::vector<std::uint64_t> children) {
  MemoChildGroups groups;
  for (const std::uint64_t child : children) groups.groups.emplace_back(child);
  return SelectedRootProvenance{groups, RuleId(KnownRuleId::SeedVariableSource), MemoGroupId(group),
                                MemoExpressionId(group), PhysicalAlternativeId(1)};
}

SelectedExecutableRunRoot variable_root(std::uint64_t group) {
  auto root = SelectedExecutableAlternativeRoot::new_classified(
      testing::variable("x"), plan_of(PhysicalStreamOp::Variable), provenance(group, {}), F::VariableSource);
  EXPECT_TRUE(root.has_value());
  return ast::Box<SelectedExecutableAlternativeRoot>(*std::move(root));
}

std::vector<std::string> records(const SelectedExecutableRunRoot& root) {
  PlanningTrace trace;
  push_run_root_at(trace, "selected.entry[0].root", root);
  std::vector<std::string> out;
  for (const TraceEvent& event : trace.events) {
    EXPECT_EQ(event.stage, TraceStage::Selected);
    out.push_back(event.subject + " " + event.reason.detail.value_or("-"));
  }
  return out;
}

TEST(SelectedTrace, RepeatRootsRecordInputThenBody) {
  auto repeat = SelectedRootRepeat::create(
      plan_of(PhysicalControlKind::Repeat), provenance(1, {2, 3}),
      SelectedRepeatPlan{variable_root(3), RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::None, 3},
      variable_root(2));
  ASSERT_TRUE(repeat.has_value());
  const std::vector<std::string> expected = {
      "selected.entry[0].root repeat",
      "selected.entry[0].root.rule seed_variable_source",
      "selected.entry[0].root.memo group=1 expr=1 alternative=1 children=[2,3]",
      "selected.entry[0].root.memo.child[0] index=0 group=2",
      "selected.entry[0].root.memo.child[1] index=1 group=3",
      "selected.entry[0].root.input[0].root alternative",
      "selected.entry[0].root.input[0].root.rule seed_variable_source",
      "selected.entry[0].root.input[0].root.memo group=2 expr=2 alternative=1 children=[]",
      "selected.entry[0].root.body.root alternative",
      "selected.entry[0].root.body.root.rule seed_variable_source",
      "selected.entry[0].root.body.root.memo group=3 expr=3 alternative=1 children=[]",
  };
  EXPECT_EQ(records(ast::Box<SelectedRootRepeat>(*std::move(repeat))), expected);
}

TEST(SelectedTrace, BranchRootsRecordEachBranch) {
  auto run_roots = [](std::vector<std::uint64_t> groups) {
    std::vector<SelectedExecutableRunRoot> roots;
    for (const std::uint64_t group : groups) roots.push_back(variable_root(group));
    return roots;
  };
  struct Case {
    SelectedBranchPlan plan;
    std::vector<std::string> nested;
  };
  const std::vector<Case> cases = {
      {SelectedBranchPlan::Union{*AtLeast<SelectedExecutableRunRoot, 2>::try_from_vec(run_roots({3, 4}))},
       {".branch[0].root", ".branch[1].root"}},
      {SelectedBranchPlan::Coalesce{*AtLeast<SelectedExecutableRunRoot, 1>::try_from_vec(run_roots({3}))},
       {".branch[0].root"}},
      {SelectedBranchPlan::Optional{variable_root(3)}, {".optional.root"}},
  };
  for (const Case& c : cases) {
    auto branch = SelectedRootBranch::create(plan_of(PhysicalControlKind::Branch), provenance(1, {2, 3}), c.plan,
                                             variable_root(2));
    ASSERT_TRUE(branch.has_value());
    std::vector<std::string> roots;
    for (const std::string& record : records(ast::Box<SelectedRootBranch>(*std::move(branch)))) {
      const std::string subject = record.substr(0, record.find(' '));
      if (record.ends_with(" alternative")) roots.push_back(subject.substr(std::string("selected.entry[0].root").size()));
    }
    std::vector<std::string> expected = {".input[0].root"};
    expected.insert(expected.end(), c.nested.begin(), c.nested.end());
    EXPECT_EQ(roots, expected);
  }
}

}  // namespace
}  // namespace quarn::planner::trace
