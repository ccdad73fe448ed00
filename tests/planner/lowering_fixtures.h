// Builders of access plans, physical lists and selected roots for the
// lowering tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "planner/exec/lower_selected.h"
#include "planner/exec/lower_stream.h"
#include "planner/exec/lowering_contracts.h"

namespace quarn::planner::lowering_testing {

using N = NodeAccessPlan;
using E = EdgeAccessPlan;
using PV = ast::PropertyValue;

inline NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

inline ElementIds ids(std::vector<std::uint64_t> values) {
  return *ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(std::move(values)));
}

// 1, 2, ..., n
inline std::vector<std::uint64_t> first_ids(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

inline N point_ids(std::vector<std::uint64_t> values) { return N::PointIds{ids(std::move(values))}; }
inline N label_scan(const std::string& label) { return N::LabelScan{name(label)}; }

template <class K>
AtLeast<AccessSourcePlan<K>, 2> sources(std::vector<AccessPlan<K>> members) {
  std::vector<AccessSourcePlan<K>> out;
  for (auto& member : members) out.push_back(AccessSourcePlan<K>::from_unfiltered(std::move(member)));
  return *AtLeast<AccessSourcePlan<K>, 2>::try_from_vec(std::move(out));
}
inline N node_union(std::vector<N> members) { return N::Union{sources(std::move(members))}; }
inline N node_intersect(std::vector<N> members) { return N::Intersect{sources(std::move(members))}; }

inline ast::Predicate predicate() { return ast::Predicate(ast::Predicate::IsNull{"age"}); }
inline N filtered(N source) {
  return N::ScanThenFilter{NodeAccessSourcePlan::from_unfiltered(std::move(source)), predicate()};
}

inline N equality(catalog::IndexUniqueness uniqueness) {
  return N::EqualityIndex{catalog::NodeEqualityIndexMeta{name("eq"), uniqueness},
                          *catalog::ScopedPropertyKey::try_new("Person", "email"),
                          *SecondaryIndexLiteral::create(PV::string("a@b"))};
}
inline E edge_equality() {
  return E::EqualityIndex{catalog::EdgeEqualityIndexMeta{name("eq")}, *catalog::ScopedPropertyKey::try_new("R", "w"),
                          *SecondaryIndexLiteral::create(PV::i64(1))};
}

inline N range_index(ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
  return N::RangeIndex{catalog::NodeRangeIndexMeta{name("range")},
                       *catalog::ScopedPropertyDirectionKey::try_new("Person", "age", direction), IndexRange::All{}};
}

inline N vector_search(SearchLimitPlan k) {
  return N::VectorSearch{catalog::NodeSearchIndexKey{name("Doc"), name("v")},
                         SearchIndexPlan{name("vector:node:Doc:v"), SearchTenantPlan::Unscoped{}},
                         *VectorQueryInputPlan::create(PV::f32_array({1.0f})), std::move(k)};
}
inline N text_search(std::uint64_t k) {
  return N::TextSearch{catalog::NodeSearchIndexKey{name("Doc"), name("body")},
                       SearchIndexPlan{name("text:node:Doc:body"), SearchTenantPlan::Unscoped{}},
                       TextQueryInputPlan(name("hello")), *SearchLimitPlan::literal(k)};
}
inline E edge_text_search(std::uint64_t k) {
  return E::TextSearch{catalog::EdgeSearchIndexKey{name("Rel"), name("body")},
                       SearchIndexPlan{name("text:edge:Rel:body"), SearchTenantPlan::Unscoped{}},
                       TextQueryInputPlan(name("hello")), *SearchLimitPlan::literal(k)};
}

inline KvReadPlan node_range_scan(std::optional<std::uint64_t> limit = std::nullopt) {
  std::optional<PositiveUsize> bound;
  if (limit) bound = PositiveUsize::try_new(*limit);
  return KvReadPlan::RangeScan{ElementKeyspace::NodeProperty, KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, bound};
}

inline PhysicalPipelineOp node_access(PhysicalAccess access) {
  return PhysicalElementAccess{ElementKind::Node, std::move(access)};
}

inline SelectedRootProvenance provenance() {
  return SelectedRootProvenance{MemoChildGroups{}, RuleId(KnownRuleId::SeedStream), MemoGroupId(1),
                                MemoExpressionId(1), PhysicalAlternativeId(1)};
}

inline SelectedPhysicalPlan pipeline_plan(std::vector<PhysicalPipelineOp> ops, std::uint64_t latency = 0) {
  CostVector cost;
  cost.latency = latency;
  return SelectedPhysicalPlan{DeliveredProperties{}, PhysicalPipeline{*AtLeast<PhysicalPipelineOp, 1>::try_from_vec(
                                                         std::move(ops))},
                              cost};
}

inline std::string error_text(const ExecPlanError& error) { return error.message(); }

inline std::string contract_message(SelectedLoweringContract contract) {
  return "unsupported selected executable alternative: " + std::string(contract_text(contract));
}

// The step with this id.
inline const ExecStep& step_of(const std::vector<ExecStep>& steps, ExecStepId id) {
  for (const ExecStep& step : steps) {
    if (step.id == id) return step;
  }
  ADD_FAILURE() << "no step " << id.value();
  return steps.front();
}

inline const ExecAccessPlan& source_access(const ExecStep& step) {
  return *std::get<ExecOp::Source>(step.op.form()).access;
}

}  // namespace quarn::planner::lowering_testing
