#include "planner/optimizer/rule.h"

#include <utility>

namespace quarn::planner {
namespace {

struct KnownRuleNames {
  std::string_view text;
  std::string_view debug;
};

// In KnownRuleId declaration order.
constexpr std::array<KnownRuleNames, kKnownRuleIdCount> kKnownRuleNames = {{
    {"filter_pushdown", "FilterPushdown"},
    {"pure_pipeline_simplification", "PurePipelineSimplification"},
    {"static_predicate_simplification", "StaticPredicateSimplification"},
    {"filter_merge", "FilterMerge"},
    {"seed_pure_pipeline", "SeedPurePipeline"},
    {"seed_variable_source", "SeedVariableSource"},
    {"seed_simplified_predicate", "SeedSimplifiedPredicate"},
    {"seed_source_access", "SeedSourceAccess"},
    {"seed_filter", "SeedFilter"},
    {"seed_order", "SeedOrder"},
    {"seed_barrier", "SeedBarrier"},
    {"seed_access_path", "SeedAccessPath"},
    {"access_window", "AccessWindow"},
    {"seed_access_window", "SeedAccessWindow"},
    {"access_filter_simplification", "AccessFilterSimplification"},
    {"access_filter_index", "AccessFilterIndex"},
    {"seed_access_filter", "SeedAccessFilter"},
    {"access_set_simplification", "AccessSetSimplification"},
    {"access_range_intersection", "AccessRangeIntersection"},
    {"access_equality_range_intersection", "AccessEqualityRangeIntersection"},
    {"access_equality_range_union", "AccessEqualityRangeUnion"},
    {"access_contradiction", "AccessContradiction"},
    {"access_subsumption", "AccessSubsumption"},
    {"access_order_range_direction", "AccessOrderRangeDirection"},
    {"access_order", "AccessOrder"},
    {"seed_access_order", "SeedAccessOrder"},
    {"access_distinct", "AccessDistinct"},
    {"seed_access_distinct", "SeedAccessDistinct"},
    {"access_pipeline_filter", "AccessPipelineFilter"},
    {"access_pipeline_order", "AccessPipelineOrder"},
    {"access_pipeline_simplification", "AccessPipelineSimplification"},
    {"seed_access_pipeline", "SeedAccessPipeline"},
    {"seed_root_pipeline", "SeedRootPipeline"},
    {"seed_root_mutation", "SeedRootMutation"},
    {"seed_root_index_ddl", "SeedRootIndexDdl"},
    {"seed_root_shortest_path", "SeedRootShortestPath"},
    {"root_control_flow_empty", "RootControlFlowEmpty"},
    {"root_stream_access_rewrite", "RootStreamAccessRewrite"},
    {"seed_root_branch", "SeedRootBranch"},
    {"seed_root_repeat", "SeedRootRepeat"},
    {"seed_stream_reserved", "SeedStreamReserved"},
    {"seed_stream_project", "SeedStreamProject"},
    {"seed_stream_aggregate", "SeedStreamAggregate"},
    {"seed_stream_variable_write", "SeedStreamVariableWrite"},
    {"stream_window_composition", "StreamWindowComposition"},
    {"seed_stream", "SeedStream"},
}};

template <class Kind>
AtLeast<Kind, 1> kinds(std::initializer_list<Kind> list) {
  return *AtLeast<Kind, 1>::try_from_vec(std::vector<Kind>(list));
}

template <class K>
AccessSourceKind source_kind_of(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  return std::visit(
      [](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename P::Empty>) return AccessSourceKind::Empty;
        if constexpr (std::is_same_v<T, typename P::PointIds>) return AccessSourceKind::PointIds;
        if constexpr (std::is_same_v<T, typename P::FromParam> || std::is_same_v<T, typename P::FromVar>) {
          return AccessSourceKind::DynamicPointIds;
        }
        if constexpr (std::is_same_v<T, typename P::AllScan> || std::is_same_v<T, typename P::LabelScan> ||
                      std::is_same_v<T, typename P::ScanThenFilter>) {
          return AccessSourceKind::Scan;
        }
        if constexpr (std::is_same_v<T, typename P::EqualityIndex>) return AccessSourceKind::EqualityIndex;
        if constexpr (std::is_same_v<T, typename P::RangeIndex>) return AccessSourceKind::RangeIndex;
        if constexpr (std::is_same_v<T, typename P::VectorSearch> || std::is_same_v<T, typename P::TextSearch>) {
          return AccessSourceKind::Search;
        }
        if constexpr (std::is_same_v<T, typename P::Intersect>) return AccessSourceKind::Intersection;
        if constexpr (std::is_same_v<T, typename P::Union>) return AccessSourceKind::Union;
      },
      plan.form());
}

}  // namespace

const std::array<KnownRuleId, kKnownRuleIdCount>& all_known_rule_ids() {
  static const std::array<KnownRuleId, kKnownRuleIdCount> ids = [] {
    std::array<KnownRuleId, kKnownRuleIdCount> out{};
    for (std::size_t i = 0; i < kKnownRuleIdCount; ++i) out[i] = static_cast<KnownRuleId>(i);
    return out;
  }();
  return ids;
}

std::string_view rule_text(KnownRuleId id) { return kKnownRuleNames[static_cast<std::size_t>(id)].text; }
std::string_view debug_name(KnownRuleId id) { return kKnownRuleNames[static_cast<std::size_t>(id)].debug; }
void append_debug(std::string& out, KnownRuleId id) { out += debug_name(id); }

std::string_view RuleId::text() const {
  if (const KnownRuleId* id = known()) return rule_text(*id);
  return std::get<NonEmptyString>(form_).view();
}

NonEmptyString RuleId::to_non_empty_string() const {
  if (const KnownRuleId* id = known()) return NonEmptyString::from_static(rule_text(*id));
  return std::get<NonEmptyString>(form_);
}

void append_debug(std::string& out, const RuleId& id) {
  out += "RuleId(";
  if (const KnownRuleId* known = id.known()) {
    append_debug_tuple(out, "Known", *known);
  } else {
    append_debug_tuple(out, "Custom", std::get<NonEmptyString>(id.form()));
  }
  out += ')';
}

AccessSourceKind access_source_kind(const AccessPath& path) {
  return std::visit([](const auto& side) { return source_kind_of(*side.source); }, path.form());
}

RuleApplicability RuleApplicability::expr_kinds(AtLeast<LogicalExprKind, 1> kinds) {
  return RuleApplicability(LogicalExprKinds{AtLeast<LogicalExprKind, 1>::sorted_dedup(std::move(kinds))});
}
RuleApplicability RuleApplicability::pure_op_kinds(AtLeast<PureLogicalOpKind, 1> kinds) {
  return RuleApplicability(PureOpKinds{AtLeast<PureLogicalOpKind, 1>::sorted_dedup(std::move(kinds))});
}
RuleApplicability RuleApplicability::pipeline_op_kinds(AtLeast<StreamPipelineOpKind, 1> kinds) {
  return RuleApplicability(PipelineOpKinds{AtLeast<StreamPipelineOpKind, 1>::sorted_dedup(std::move(kinds))});
}
RuleApplicability RuleApplicability::access_source_kinds(AtLeast<AccessSourceKind, 1> kinds) {
  return RuleApplicability(AccessSourceKinds{AtLeast<AccessSourceKind, 1>::sorted_dedup(std::move(kinds))});
}

RuleApplicability for_known_rule(KnownRuleId id) {
  using K = KnownRuleId;
  using E = LogicalExprKind;
  using P = PureLogicalOpKind;
  using F = RuleApplicability::Feature;
  auto expr = [](std::initializer_list<E> list) { return RuleApplicability::expr_kinds(kinds(list)); };
  auto pure = [](std::initializer_list<P> list) { return RuleApplicability::pure_op_kinds(kinds(list)); };
  auto feature = [](F f) { return RuleApplicability::feature(f); };
  switch (id) {
    case K::StaticPredicateSimplification: return pure({P::Filter});
    case K::FilterMerge: return expr({E::FilterChain});
    case K::FilterPushdown: return expr({E::FilterPushdown});
    case K::PurePipelineSimplification: return feature(F::PurePipelineSimplification);
    case K::AccessFilterSimplification: return feature(F::AccessFilterSimplification);
    case K::AccessFilterIndex: return feature(F::AccessFilterIndex);
    case K::SeedAccessFilter: return expr({E::AccessFilter});
    case K::AccessSetSimplification: return feature(F::AccessSetCanonicalization);
    case K::AccessRangeIntersection: return feature(F::AccessRangeIntersection);
    case K::AccessEqualityRangeIntersection: return feature(F::AccessEqualityRangeIntersection);
    case K::AccessEqualityRangeUnion: return feature(F::AccessEqualityRangeUnion);
    case K::AccessContradiction: return feature(F::AccessContradiction);
    case K::AccessSubsumption: return feature(F::AccessSubsumption);
    case K::AccessWindow: return feature(F::AccessWindowRewrite);
    case K::SeedAccessWindow: return expr({E::AccessWindow});
    case K::AccessOrderRangeDirection: return feature(F::AccessOrderRangeDirection);
    case K::AccessOrder: return feature(F::AccessOrderElision);
    case K::SeedAccessOrder: return expr({E::AccessOrder});
    case K::AccessDistinct: return feature(F::AccessDistinctElision);
    case K::SeedAccessDistinct: return expr({E::AccessDistinct});
    case K::AccessPipelineFilter:
      return RuleApplicability::pipeline_op_kinds(kinds({StreamPipelineOpKind::Filter}));
    case K::AccessPipelineOrder:
      return RuleApplicability::pipeline_op_kinds(kinds({StreamPipelineOpKind::Filter, StreamPipelineOpKind::Order}));
    case K::AccessPipelineSimplification: return feature(F::AccessPipelineSimplification);
    case K::SeedAccessPipeline: return expr({E::AccessPipeline});
    case K::SeedRootPipeline: return expr({E::RootPipeline});
    case K::SeedRootMutation: return expr({E::RootMutation});
    case K::SeedRootIndexDdl: return expr({E::RootIndexDdl});
    case K::SeedRootShortestPath: return expr({E::RootShortestPath});
    case K::RootControlFlowEmpty: return feature(F::RootControlFlowEmpty);
    case K::RootStreamAccessRewrite:
      return expr({E::RootPipeline, E::StreamReserved, E::StreamProject, E::StreamAggregate, E::StreamVariableWrite});
    case K::SeedRootBranch: return feature(F::RootBranchImplementation);
    case K::SeedRootRepeat: return feature(F::RootRepeatImplementation);
    case K::SeedStreamReserved: return expr({E::StreamReserved});
    case K::SeedStreamProject: return expr({E::StreamProject});
    case K::SeedStreamAggregate: return expr({E::StreamAggregate});
    case K::SeedStreamVariableWrite: return expr({E::StreamVariableWrite});
    case K::StreamWindowComposition: return feature(F::StreamWindowComposition);
    case K::SeedPurePipeline: return expr({E::PurePipeline});
    case K::SeedAccessPath: return expr({E::AccessPath});
    case K::SeedVariableSource: return expr({E::VariableSource});
    case K::SeedSimplifiedPredicate: return pure({P::NoOp, P::Empty});
    case K::SeedSourceAccess: return pure({P::Source});
    case K::SeedFilter: return pure({P::Filter});
    case K::SeedStream:
      return pure({P::Limit, P::Skip, P::Range, P::Distinct, P::Expand, P::Project, P::Aggregate, P::Variable,
                   P::Reserved});
    case K::SeedOrder: return pure({P::Order});
    case K::SeedBarrier: return expr({E::Barrier});
  }
  base::program_fault("unknown built-in rule id");
}

}  // namespace quarn::planner
