#include "planner/optimizer/registry.h"

#include <limits>
#include <set>

#include "base/program_fault.h"
#include "planner/ir/access_analysis.h"

namespace quarn::planner {
namespace {

void append(CandidateList& list, RuleIndex index) {
  if (!list.empty() && index <= list.back()) {
    base::program_fault("candidate rule indices must be appended in strict registry order");
  }
  list.push_back(index);
}

bool is_literal(const StreamBoundPlan& count, std::uint64_t value) { return count.literal() == value; }

bool is_static_window(const PureLogicalOp& op) {
  if (const auto* limit = op.get_if<PureLogicalOp::Limit>()) return limit->count.literal().has_value();
  if (const auto* skip = op.get_if<PureLogicalOp::Skip>()) return skip->count.literal().has_value();
  if (const auto* range = op.get_if<PureLogicalOp::Range>()) {
    return std::holds_alternative<StreamRangePlan::Literal>(range->range.form());
  }
  return false;
}

bool skips_nothing(const PureLogicalOp& op) {
  const auto* skip = op.get_if<PureLogicalOp::Skip>();
  return skip != nullptr && is_literal(skip->count, 0);
}

template <class Ops, class Pred>
bool some_adjacent(const Ops& ops, Pred&& pred) {
  for (std::size_t i = 1; i < ops.size(); ++i) {
    if (pred(ops[i - 1], ops[i])) return true;
  }
  return false;
}

bool pure_pipeline_simplification(const PurePipeline& pipeline) {
  for (const PureLogicalOp& op : pipeline.ops) {
    const PureLogicalOpKind kind = op.kind();
    if (kind == PureLogicalOpKind::NoOp || kind == PureLogicalOpKind::Empty || skips_nothing(op)) return true;
  }
  return some_adjacent(pipeline.ops, [](const PureLogicalOp& a, const PureLogicalOp& b) {
    return a.kind() == PureLogicalOpKind::Distinct && b.kind() == PureLogicalOpKind::Distinct;
  });
}

bool stream_window_composition(const PurePipeline& pipeline) {
  for (const PureLogicalOp& op : pipeline.ops) {
    if (skips_nothing(op)) return true;
  }
  return some_adjacent(pipeline.ops,
                       [](const PureLogicalOp& a, const PureLogicalOp& b) { return is_static_window(a) && is_static_window(b); });
}

bool plan_is_empty(const AccessPath& path) { return access_source_kind(path) == AccessSourceKind::Empty; }

bool access_pipeline_simplification(const AccessPipeline& pipeline) {
  if (plan_is_empty(pipeline.access())) return true;
  const auto& ops = pipeline.ops().items();
  if (ops.front().kind() == StreamPipelineOpKind::Distinct) return true;
  return some_adjacent(ops, [](const StreamPipelineOp& a, const StreamPipelineOp& b) {
    return a.kind() == b.kind() &&
           (a.kind() == StreamPipelineOpKind::Filter || a.kind() == StreamPipelineOpKind::Distinct);
  });
}

template <class K>
const typename AccessPlan<K>::RangeIndex* range_index_of(const AccessPlan<K>& plan) {
  return plan.template get_if<typename AccessPlan<K>::RangeIndex>();
}

bool access_order_range_direction(const AccessOrder& order) {
  const auto& keys = order.ordering.keys();
  if (keys.size() != 1) return false;
  return std::visit(
      [&](const auto& side) {
        const auto* range = range_index_of(*side.source);
        if (range == nullptr || range->key.property != keys[0].property) return false;
        const bool ascending_index = range->key.direction == ast::RangeIndexDirection::Asc;
        const bool ascending_order = keys[0].order == ast::Order::Asc;
        return ascending_index != ascending_order;
      },
      order.access.form());
}

bool access_distinct_elision(const AccessDistinct& distinct) {
  const std::optional<std::uint64_t> bound = distinct.access.hard_cardinality_upper_bound();
  if (bound && *bound <= 1) return true;
  return access_source_kind(distinct.access) == AccessSourceKind::PointIds;
}

template <class K>
bool plan_has_subsumption(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  auto test = [](const AccessSourcePlan<K>& x, const AccessSourcePlan<K>& y) { return subsumes(x, y); };
  if (const auto* set = plan.template get_if<typename P::Intersect>()) {
    return intersection_has_subsumption_candidate(set->members.slice(), test);
  }
  if (const auto* set = plan.template get_if<typename P::Union>()) {
    return union_has_subsumption_candidate(set->members.slice(), test);
  }
  return false;
}

template <class K, class Test>
bool plan_has_contradiction(const AccessPlan<K>& plan, const Test& member_test) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Intersect>();
  if (set == nullptr) return false;
  for (std::size_t i = 0; i < set->members.size(); ++i) {
    if (member_test(set->members.slice(), i)) return true;
  }
  return false;
}

bool input_is_empty_access(const LogicalExpr& input) {
  const AccessPath* path = input.get_if<AccessPath>();
  return path != nullptr && plan_is_empty(*path);
}

}  // namespace

void append_debug(std::string& out, const OptimizerRuleRegistryError& error) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, OptimizerRuleRegistryError::Empty>) {
          out += "Empty";
        } else if constexpr (std::is_same_v<E, OptimizerRuleRegistryError::DuplicateRuleId>) {
          append_debug_tuple(out, "DuplicateRuleId", e.id);
        } else if constexpr (std::is_same_v<E, OptimizerRuleRegistryError::CustomRuleId>) {
          append_debug_tuple(out, "CustomRuleId", e.id);
        } else {
          append_debug_tuple(out, "MissingKnownRuleId", e.id);
        }
      },
      error.form());
}

std::expected<OptimizerRuleRegistry, OptimizerRuleRegistryError> OptimizerRuleRegistry::try_from_rules(
    std::vector<const OptimizerRule*> rules) {
  if (rules.empty()) return std::unexpected(OptimizerRuleRegistryError::Empty{});
  std::set<RuleId> seen;
  for (const OptimizerRule* rule : rules) {
    const RuleId& id = rule->metadata().id;
    if (!seen.insert(id).second) return std::unexpected(OptimizerRuleRegistryError::DuplicateRuleId{id});
  }
  return OptimizerRuleRegistry(std::move(rules));
}

std::expected<OptimizerRuleRegistry, OptimizerRuleRegistryError> OptimizerRuleRegistry::try_from_known_rules(
    std::vector<const OptimizerRule*> rules) {
  auto registry = try_from_rules(std::move(rules));
  if (!registry) return registry;
  std::array<bool, kKnownRuleIdCount> present{};
  for (const OptimizerRule* rule : registry->rules()) {
    const RuleId& id = rule->metadata().id;
    const KnownRuleId* known = id.known();
    if (known == nullptr) return std::unexpected(OptimizerRuleRegistryError::CustomRuleId{id});
    present[static_cast<std::size_t>(*known)] = true;
  }
  for (KnownRuleId id : all_known_rule_ids()) {
    if (!present[static_cast<std::size_t>(id)]) {
      return std::unexpected(OptimizerRuleRegistryError::MissingKnownRuleId{id});
    }
  }
  return registry;
}

RuleFeatureTests RuleFeatureTests::none() {
  RuleFeatureTests tests;
  tests.access_filter_simplification = [](const AccessFilter&) { return false; };
  tests.access_filter_index = [](const AccessFilter&) { return false; };
  tests.range_intersection = [](const AccessPath&) { return false; };
  tests.node_equality_range_intersection = [](const NodeAccessPlan&) { return false; };
  tests.edge_equality_range_intersection = [](const EdgeAccessPlan&) { return false; };
  tests.equality_range_union = [](const AccessPath&) { return false; };
  tests.node_static_contradiction_member = [](std::span<const NodeAccessSourcePlan>, std::size_t) { return false; };
  tests.edge_static_contradiction_member = [](std::span<const EdgeAccessSourcePlan>, std::size_t) { return false; };
  return tests;
}

RuleSchedule::RuleSchedule(std::vector<const OptimizerRule*> rules, RuleFeatureTests tests)
    : rules_(std::move(rules)), tests_(std::move(tests)) {}

RuleSchedule RuleSchedule::create(OptimizerRuleRegistry registry, RuleFeatureTests tests) {
  if (!tests.access_filter_simplification || !tests.access_filter_index || !tests.range_intersection ||
      !tests.node_equality_range_intersection || !tests.edge_equality_range_intersection ||
      !tests.equality_range_union || !tests.node_static_contradiction_member ||
      !tests.edge_static_contradiction_member) {
    base::program_fault("rule schedule needs every feature test of the rule catalogue");
  }
  RuleSchedule schedule(std::move(registry).into_rules(), std::move(tests));
  for (RuleIndex i = 0; i < schedule.rules_.size(); ++i) {
    std::visit(
        [&](const auto& applicability) {
          using A = std::decay_t<decltype(applicability)>;
          if constexpr (std::is_same_v<A, RuleApplicability::AnyLogicalExpr>) {
            for (CandidateList& list : schedule.by_kind_) append(list, i);
          } else if constexpr (std::is_same_v<A, RuleApplicability::LogicalExprKinds>) {
            for (LogicalExprKind kind : applicability.kinds) append(schedule.by_kind_[static_cast<std::size_t>(kind)], i);
          } else if constexpr (std::is_same_v<A, RuleApplicability::PureOpKinds>) {
            for (PureLogicalOpKind kind : applicability.kinds) {
              append(schedule.by_pure_op_[static_cast<std::size_t>(kind)], i);
            }
          } else if constexpr (std::is_same_v<A, RuleApplicability::PipelineOpKinds>) {
            for (StreamPipelineOpKind kind : applicability.kinds) {
              append(schedule.by_pipeline_op_[static_cast<std::size_t>(kind)], i);
            }
          } else if constexpr (std::is_same_v<A, RuleApplicability::AccessSourceKinds>) {
            for (AccessSourceKind kind : applicability.kinds) {
              append(schedule.by_access_source_[static_cast<std::size_t>(kind)], i);
            }
          } else {
            append(schedule.features_[static_cast<std::size_t>(applicability)], i);
          }
        },
        schedule.rules_[i]->metadata().applicability.form());
  }
  return schedule;
}

RuleCandidates RuleSchedule::rules_for_expr(const LogicalExpr& expr) const {
  RuleCandidates candidates(rules_);
  candidates.lists_[0] = by_kind_[static_cast<std::size_t>(expr.kind())];
  auto take = [&](Feature f, bool holds) {
    if (holds) candidates.lists_[2 + candidates.feature_count_++] = feature(f);
  };
  std::visit(
      [&](const auto& form) {
        using T = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<T, PureLogicalOp>) {
          candidates.lists_[1] = by_pure_op_[static_cast<std::size_t>(form.kind())];
        } else if constexpr (std::is_same_v<T, PurePipeline>) {
          take(Feature::PurePipelineSimplification, pure_pipeline_simplification(form));
          take(Feature::StreamWindowComposition, stream_window_composition(form));
        } else if constexpr (std::is_same_v<T, AccessPipeline>) {
          candidates.lists_[1] = by_pipeline_op_[static_cast<std::size_t>(form.ops().front().kind())];
          take(Feature::AccessPipelineSimplification, access_pipeline_simplification(form));
        } else if constexpr (std::is_same_v<T, AccessWindow>) {
          take(Feature::AccessWindowRewrite, window_has_rewrite_candidate(form));
        } else if constexpr (std::is_same_v<T, AccessFilter>) {
          take(Feature::AccessFilterSimplification, tests_.access_filter_simplification(form));
          take(Feature::AccessFilterIndex, tests_.access_filter_index(form));
        } else if constexpr (std::is_same_v<T, AccessOrder>) {
          take(Feature::AccessOrderElision, order_has_order_elision_candidate(form));
          take(Feature::AccessOrderRangeDirection, access_order_range_direction(form));
        } else if constexpr (std::is_same_v<T, AccessDistinct>) {
          take(Feature::AccessDistinctElision, access_distinct_elision(form));
        } else if constexpr (std::is_same_v<T, AccessPath>) {
          candidates.lists_[1] = by_access_source_[static_cast<std::size_t>(access_source_kind(form))];
          take(Feature::AccessSetCanonicalization, form.has_set_canonicalization_candidate());
          const bool subsumption =
              std::visit([](const auto& side) { return plan_has_subsumption(*side.source); }, form.form());
          take(Feature::AccessSubsumption, subsumption);
          take(Feature::AccessRangeIntersection, tests_.range_intersection(form));
          bool equality_range = false;
          bool contradiction = false;
          if (const auto* node = std::get_if<AccessPath::Node>(&form.form())) {
            equality_range = tests_.node_equality_range_intersection(*node->source);
            contradiction = plan_has_contradiction(*node->source, tests_.node_static_contradiction_member);
          } else {
            const auto& edge = std::get<AccessPath::Edge>(form.form());
            equality_range = tests_.edge_equality_range_intersection(*edge.source);
            contradiction = plan_has_contradiction(*edge.source, tests_.edge_static_contradiction_member);
          }
          take(Feature::AccessEqualityRangeIntersection, equality_range);
          take(Feature::AccessEqualityRangeUnion, tests_.equality_range_union(form));
          take(Feature::AccessContradiction, contradiction);
        } else if constexpr (std::is_same_v<T, RootBranch>) {
          const bool empty = input_is_empty_access(*form.input);
          take(empty ? Feature::RootControlFlowEmpty : Feature::RootBranchImplementation, true);
        } else if constexpr (std::is_same_v<T, RootRepeat>) {
          const bool empty = input_is_empty_access(*form.input);
          take(empty ? Feature::RootControlFlowEmpty : Feature::RootRepeatImplementation, true);
        }
      },
      expr.form());
  return candidates;
}

const OptimizerRule* RuleCandidates::next() {
  for (;;) {
    RuleIndex smallest = std::numeric_limits<RuleIndex>::max();
    bool any = false;
    for (std::size_t l = 0; l < kLists; ++l) {
      if (cursors_[l] < lists_[l].size()) {
        any = true;
        smallest = std::min(smallest, lists_[l][cursors_[l]]);
      }
    }
    if (!any) return nullptr;
    for (std::size_t l = 0; l < kLists; ++l) {
      if (cursors_[l] < lists_[l].size() && lists_[l][cursors_[l]] == smallest) ++cursors_[l];
    }
    if (has_last_ && smallest == last_) continue;
    has_last_ = true;
    last_ = smallest;
    return (*rules_)[smallest];
  }
}

}  // namespace quarn::planner
