// The 46 built-in optimizer rules and the seed rule set that hands them to
// the optimizer in registry order.
//
// Every built-in rule is a thin object holding only its `RuleMetadata`:
// its known id, whether it explores or implements (implementation ids
// begin with "seed_") and the applicability `for_known_rule` gives. What a
// rule does lives in the file of its topic, as an explicit specialisation
// of `BuiltinRule<Id>::apply`; a rule without one answers NotApplicable.
//
// Thread-safety: rule objects are immutable after construction; a seed rule
// set is built and used on one planning thread.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <vector>

#include "planner/optimizer/registry.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules {

// The metadata of a built-in rule: a known id, its kind and applicability.
RuleMetadata builtin_rule_metadata(KnownRuleId id);

// The shared part of every built-in rule: its metadata.
class SeedRule : public OptimizerRule {
 public:
  const RuleMetadata& metadata() const final { return metadata_; }

 protected:
  explicit SeedRule(KnownRuleId id) : metadata_(builtin_rule_metadata(id)) {}

 private:
  RuleMetadata metadata_;
};

template <KnownRuleId Id>
class BuiltinRule final : public SeedRule {
 public:
  static constexpr KnownRuleId kId = Id;
  BuiltinRule() : SeedRule(Id) {}
  RuleResult apply(const RuleContext& context) const override;
};

using StaticPredicateSimplificationRule = BuiltinRule<KnownRuleId::StaticPredicateSimplification>;
using FilterMergeRule = BuiltinRule<KnownRuleId::FilterMerge>;
using FilterPushdownRule = BuiltinRule<KnownRuleId::FilterPushdown>;
using PurePipelineSimplificationRule = BuiltinRule<KnownRuleId::PurePipelineSimplification>;
using AccessFilterSimplificationRule = BuiltinRule<KnownRuleId::AccessFilterSimplification>;
using AccessFilterIndexRule = BuiltinRule<KnownRuleId::AccessFilterIndex>;
using AccessFilterImplementationRule = BuiltinRule<KnownRuleId::SeedAccessFilter>;
using AccessSetSimplificationRule = BuiltinRule<KnownRuleId::AccessSetSimplification>;
using AccessRangeIntersectionRule = BuiltinRule<KnownRuleId::AccessRangeIntersection>;
using AccessEqualityRangeIntersectionRule = BuiltinRule<KnownRuleId::AccessEqualityRangeIntersection>;
using AccessEqualityRangeUnionRule = BuiltinRule<KnownRuleId::AccessEqualityRangeUnion>;
using AccessContradictionRule = BuiltinRule<KnownRuleId::AccessContradiction>;
using AccessSubsumptionRule = BuiltinRule<KnownRuleId::AccessSubsumption>;
using AccessWindowRule = BuiltinRule<KnownRuleId::AccessWindow>;
using AccessWindowImplementationRule = BuiltinRule<KnownRuleId::SeedAccessWindow>;
using AccessOrderRangeDirectionRule = BuiltinRule<KnownRuleId::AccessOrderRangeDirection>;
using AccessOrderRule = BuiltinRule<KnownRuleId::AccessOrder>;
using AccessOrderImplementationRule = BuiltinRule<KnownRuleId::SeedAccessOrder>;
using AccessDistinctRule = BuiltinRule<KnownRuleId::AccessDistinct>;
using AccessDistinctImplementationRule = BuiltinRule<KnownRuleId::SeedAccessDistinct>;
using AccessPipelineFilterRule = BuiltinRule<KnownRuleId::AccessPipelineFilter>;
using AccessPipelineOrderRule = BuiltinRule<KnownRuleId::AccessPipelineOrder>;
using AccessPipelineSimplificationRule = BuiltinRule<KnownRuleId::AccessPipelineSimplification>;
using AccessPipelineImplementationRule = BuiltinRule<KnownRuleId::SeedAccessPipeline>;
using RootPipelineImplementationRule = BuiltinRule<KnownRuleId::SeedRootPipeline>;
using RootMutationImplementationRule = BuiltinRule<KnownRuleId::SeedRootMutation>;
using RootIndexDdlImplementationRule = BuiltinRule<KnownRuleId::SeedRootIndexDdl>;
using RootShortestPathImplementationRule = BuiltinRule<KnownRuleId::SeedRootShortestPath>;
using RootControlFlowEmptyRule = BuiltinRule<KnownRuleId::RootControlFlowEmpty>;
using RootStreamAccessRewriteRule = BuiltinRule<KnownRuleId::RootStreamAccessRewrite>;
using RootBranchImplementationRule = BuiltinRule<KnownRuleId::SeedRootBranch>;
using RootRepeatImplementationRule = BuiltinRule<KnownRuleId::SeedRootRepeat>;
using StreamReservedImplementationRule = BuiltinRule<KnownRuleId::SeedStreamReserved>;
using StreamProjectImplementationRule = BuiltinRule<KnownRuleId::SeedStreamProject>;
using StreamAggregateImplementationRule = BuiltinRule<KnownRuleId::SeedStreamAggregate>;
using StreamVariableWriteImplementationRule = BuiltinRule<KnownRuleId::SeedStreamVariableWrite>;
using StreamCompositionRule = BuiltinRule<KnownRuleId::StreamWindowComposition>;
using PipelineImplementationRule = BuiltinRule<KnownRuleId::SeedPurePipeline>;
using AccessPathImplementationRule = BuiltinRule<KnownRuleId::SeedAccessPath>;
using VariableSourceImplementationRule = BuiltinRule<KnownRuleId::SeedVariableSource>;
using SimplifiedPredicateImplementationRule = BuiltinRule<KnownRuleId::SeedSimplifiedPredicate>;
using SourceAccessImplementationRule = BuiltinRule<KnownRuleId::SeedSourceAccess>;
using FilterImplementationRule = BuiltinRule<KnownRuleId::SeedFilter>;
using StreamImplementationRule = BuiltinRule<KnownRuleId::SeedStream>;
using OrderImplementationRule = BuiltinRule<KnownRuleId::SeedOrder>;
using BarrierImplementationRule = BuiltinRule<KnownRuleId::SeedBarrier>;

// Rules with a body of their own (defined beside their topic).
template <>
RuleResult AccessFilterSimplificationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessFilterIndexRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessFilterImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessSubsumptionRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessSetSimplificationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessContradictionRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessEqualityRangeUnionRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessEqualityRangeIntersectionRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessRangeIntersectionRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessOrderRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessOrderRangeDirectionRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessOrderImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessDistinctRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessDistinctImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessWindowRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessWindowImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessPipelineFilterRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessPipelineOrderRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessPipelineSimplificationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessPipelineImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult AccessPathImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StaticPredicateSimplificationRule::apply(const RuleContext& context) const;
template <>
RuleResult FilterMergeRule::apply(const RuleContext& context) const;
template <>
RuleResult FilterPushdownRule::apply(const RuleContext& context) const;
template <>
RuleResult PurePipelineSimplificationRule::apply(const RuleContext& context) const;
template <>
RuleResult OrderImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult FilterImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult SourceAccessImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult BarrierImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult VariableSourceImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult SimplifiedPredicateImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult PipelineImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult RootPipelineImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult RootMutationImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult RootIndexDdlImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult RootShortestPathImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult RootControlFlowEmptyRule::apply(const RuleContext& context) const;
template <>
RuleResult RootStreamAccessRewriteRule::apply(const RuleContext& context) const;
template <>
RuleResult RootBranchImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult RootRepeatImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StreamImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StreamReservedImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StreamProjectImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StreamAggregateImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StreamVariableWriteImplementationRule::apply(const RuleContext& context) const;
template <>
RuleResult StreamCompositionRule::apply(const RuleContext& context) const;

inline constexpr std::size_t kSeedRuleCount = 46;

// The known ids in registry order: the order in which the optimizer offers
// rules that apply to one expression.
const std::array<KnownRuleId, kSeedRuleCount>& registry_order();

// The 46 rule objects, inline, in registry order. The registry and the
// schedule borrow them, so the set must outlive both.
class SeedRuleSet {
 public:
  SeedRuleSet() = default;
  SeedRuleSet(const SeedRuleSet&) = delete;
  SeedRuleSet& operator=(const SeedRuleSet&) = delete;

  // The rules as the optimizer's registry, in registry order. A seed set
  // always passes the registry check; a failure is a program fault.
  OptimizerRuleRegistry registry() const;
  // The same borrowed references without the check.
  std::vector<const OptimizerRule*> rules() const;

 private:
  std::tuple<StaticPredicateSimplificationRule, FilterMergeRule, FilterPushdownRule, PurePipelineSimplificationRule,
             AccessFilterSimplificationRule, AccessFilterIndexRule, AccessFilterImplementationRule,
             AccessSetSimplificationRule, AccessRangeIntersectionRule, AccessEqualityRangeIntersectionRule,
             AccessEqualityRangeUnionRule, AccessContradictionRule, AccessSubsumptionRule, AccessWindowRule,
             AccessWindowImplementationRule, AccessOrderRangeDirectionRule, AccessOrderRule,
             AccessOrderImplementationRule, AccessDistinctRule, AccessDistinctImplementationRule,
             AccessPipelineFilterRule, AccessPipelineOrderRule, AccessPipelineSimplificationRule,
             AccessPipelineImplementationRule, RootPipelineImplementationRule, RootMutationImplementationRule,
             RootIndexDdlImplementationRule, RootShortestPathImplementationRule, RootControlFlowEmptyRule,
             RootStreamAccessRewriteRule, RootBranchImplementationRule, RootRepeatImplementationRule,
             StreamReservedImplementationRule, StreamProjectImplementationRule, StreamAggregateImplementationRule,
             StreamVariableWriteImplementationRule, StreamCompositionRule, PipelineImplementationRule,
             AccessPathImplementationRule, VariableSourceImplementationRule, SimplifiedPredicateImplementationRule,
             SourceAccessImplementationRule, FilterImplementationRule, StreamImplementationRule,
             OrderImplementationRule, BarrierImplementationRule>
      rules_;
};

// The feature tests the built-in rules have so far: the access-filter
// tests; the others never hold until their rules exist.
RuleFeatureTests builtin_feature_tests();

}  // namespace quarn::planner::rules
