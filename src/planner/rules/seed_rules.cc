#include "planner/rules/seed_rules.h"

#include "base/program_fault.h"
#include "planner/rules/access_filter_candidates.h"
#include "planner/rules/access_range_sets.h"
#include "planner/rules/access_sets.h"

namespace quarn::planner::rules {

RuleMetadata builtin_rule_metadata(KnownRuleId id) {
  const RuleKind kind = rule_text(id).starts_with("seed_") ? RuleKind::Implementation : RuleKind::Exploration;
  return RuleMetadata{RuleId(id), kind, for_known_rule(id)};
}

// Rules whose bodies come with later parts of the rule catalogue.
template <KnownRuleId Id>
RuleResult BuiltinRule<Id>::apply(const RuleContext&) const {
  return RuleResult::NotApplicable{};
}

const std::array<KnownRuleId, kSeedRuleCount>& registry_order() {
  using K = KnownRuleId;
  static const std::array<KnownRuleId, kSeedRuleCount> order = {
      K::StaticPredicateSimplification,
      K::FilterMerge,
      K::FilterPushdown,
      K::PurePipelineSimplification,
      K::AccessFilterSimplification,
      K::AccessFilterIndex,
      K::SeedAccessFilter,
      K::AccessSetSimplification,
      K::AccessRangeIntersection,
      K::AccessEqualityRangeIntersection,
      K::AccessEqualityRangeUnion,
      K::AccessContradiction,
      K::AccessSubsumption,
      K::AccessWindow,
      K::SeedAccessWindow,
      K::AccessOrderRangeDirection,
      K::AccessOrder,
      K::SeedAccessOrder,
      K::AccessDistinct,
      K::SeedAccessDistinct,
      K::AccessPipelineFilter,
      K::AccessPipelineOrder,
      K::AccessPipelineSimplification,
      K::SeedAccessPipeline,
      K::SeedRootPipeline,
      K::SeedRootMutation,
      K::SeedRootIndexDdl,
      K::SeedRootShortestPath,
      K::RootControlFlowEmpty,
      K::RootStreamAccessRewrite,
      K::SeedRootBranch,
      K::SeedRootRepeat,
      K::SeedStreamReserved,
      K::SeedStreamProject,
      K::SeedStreamAggregate,
      K::SeedStreamVariableWrite,
      K::StreamWindowComposition,
      K::SeedPurePipeline,
      K::SeedAccessPath,
      K::SeedVariableSource,
      K::SeedSimplifiedPredicate,
      K::SeedSourceAccess,
      K::SeedFilter,
      K::SeedStream,
      K::SeedOrder,
      K::SeedBarrier,
  };
  return order;
}

std::vector<const OptimizerRule*> SeedRuleSet::rules() const {
  std::vector<const OptimizerRule*> out;
  out.reserve(kSeedRuleCount);
  std::apply([&](const auto&... rule) { (out.push_back(&rule), ...); }, rules_);
  return out;
}

OptimizerRuleRegistry SeedRuleSet::registry() const {
  auto registry = OptimizerRuleRegistry::try_from_known_rules(rules());
  if (!registry) base::program_fault("built-in seed rule registry must match the complete known rule inventory");
  return *std::move(registry);
}

RuleFeatureTests builtin_feature_tests() {
  RuleFeatureTests tests = RuleFeatureTests::none();
  set_access_filter_feature_tests(tests);
  set_access_set_feature_tests(tests);
  set_access_range_set_feature_tests(tests);
  return tests;
}

// Every built-in rule, so that the generic body exists for those without
// one of their own.
template class BuiltinRule<KnownRuleId::FilterPushdown>;
template class BuiltinRule<KnownRuleId::PurePipelineSimplification>;
template class BuiltinRule<KnownRuleId::StaticPredicateSimplification>;
template class BuiltinRule<KnownRuleId::FilterMerge>;
template class BuiltinRule<KnownRuleId::SeedPurePipeline>;
template class BuiltinRule<KnownRuleId::SeedVariableSource>;
template class BuiltinRule<KnownRuleId::SeedSimplifiedPredicate>;
template class BuiltinRule<KnownRuleId::SeedSourceAccess>;
template class BuiltinRule<KnownRuleId::SeedFilter>;
template class BuiltinRule<KnownRuleId::SeedOrder>;
template class BuiltinRule<KnownRuleId::SeedBarrier>;
template class BuiltinRule<KnownRuleId::SeedAccessPath>;
template class BuiltinRule<KnownRuleId::AccessWindow>;
template class BuiltinRule<KnownRuleId::SeedAccessWindow>;
template class BuiltinRule<KnownRuleId::AccessFilterSimplification>;
template class BuiltinRule<KnownRuleId::AccessFilterIndex>;
template class BuiltinRule<KnownRuleId::SeedAccessFilter>;
template class BuiltinRule<KnownRuleId::AccessSetSimplification>;
template class BuiltinRule<KnownRuleId::AccessRangeIntersection>;
template class BuiltinRule<KnownRuleId::AccessEqualityRangeIntersection>;
template class BuiltinRule<KnownRuleId::AccessEqualityRangeUnion>;
template class BuiltinRule<KnownRuleId::AccessContradiction>;
template class BuiltinRule<KnownRuleId::AccessSubsumption>;
template class BuiltinRule<KnownRuleId::AccessOrderRangeDirection>;
template class BuiltinRule<KnownRuleId::AccessOrder>;
template class BuiltinRule<KnownRuleId::SeedAccessOrder>;
template class BuiltinRule<KnownRuleId::AccessDistinct>;
template class BuiltinRule<KnownRuleId::SeedAccessDistinct>;
template class BuiltinRule<KnownRuleId::AccessPipelineFilter>;
template class BuiltinRule<KnownRuleId::AccessPipelineOrder>;
template class BuiltinRule<KnownRuleId::AccessPipelineSimplification>;
template class BuiltinRule<KnownRuleId::SeedAccessPipeline>;
template class BuiltinRule<KnownRuleId::SeedRootPipeline>;
template class BuiltinRule<KnownRuleId::SeedRootMutation>;
template class BuiltinRule<KnownRuleId::SeedRootIndexDdl>;
template class BuiltinRule<KnownRuleId::SeedRootShortestPath>;
template class BuiltinRule<KnownRuleId::RootControlFlowEmpty>;
template class BuiltinRule<KnownRuleId::RootStreamAccessRewrite>;
template class BuiltinRule<KnownRuleId::SeedRootBranch>;
template class BuiltinRule<KnownRuleId::SeedRootRepeat>;
template class BuiltinRule<KnownRuleId::SeedStreamReserved>;
template class BuiltinRule<KnownRuleId::SeedStreamProject>;
template class BuiltinRule<KnownRuleId::SeedStreamAggregate>;
template class BuiltinRule<KnownRuleId::SeedStreamVariableWrite>;
template class BuiltinRule<KnownRuleId::StreamWindowComposition>;
template class BuiltinRule<KnownRuleId::SeedStream>;

}  // namespace quarn::planner::rules
