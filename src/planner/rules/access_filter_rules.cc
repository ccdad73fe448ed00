#include "planner/rules/access_filter_rules.h"

#include <cmath>
#include <type_traits>

#include "base/program_fault.h"
#include "planner/analysis/prune.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/rules/access_contract.h"
#include "planner/rules/access_filter_candidates.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using PV = ast::PropertyValue;
using Kind = PV::Kind;

// Integral doubles below this magnitude are exactly one i64 each.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

SecondaryIndexLiteral literal_of(PV value) { return *SecondaryIndexLiteral::create(std::move(value)); }

std::vector<SecondaryIndexLiteral> zero_lookups() {
  return {literal_of(PV::i64(0)), literal_of(PV::f64(0.0)), literal_of(PV::f64(-0.0))};
}

std::expected<std::vector<SecondaryIndexLiteral>, IndexSourceRefusal> float_lookups(double x) {
  if (x == 0.0) return zero_lookups();
  if (!std::isfinite(x) || std::trunc(x) != x) return std::vector{literal_of(PV::f64(x))};
  // Many i64 values round to an integral double this large; their texts
  // cannot all be looked up.
  if (std::fabs(x) >= kExactIntegerLimit) return std::unexpected(IndexSourceRefusal::UnsafeComparison);
  return std::vector{literal_of(PV::i64(static_cast<std::int64_t>(x))), literal_of(PV::f64(x))};
}

template <class K>
struct IndexFamily;

template <>
struct IndexFamily<NodeAccessKind> {
  static const auto& equality(const catalog::IndexCatalogSnapshot& c) { return c.node_equality_indexes; }
  static const auto& range(const catalog::IndexCatalogSnapshot& c) { return c.node_range_indexes; }
};

template <>
struct IndexFamily<EdgeAccessKind> {
  static const auto& equality(const catalog::IndexCatalogSnapshot& c) { return c.edge_equality_indexes; }
  static const auto& range(const catalog::IndexCatalogSnapshot& c) { return c.edge_range_indexes; }
};

template <class K>
using SourceResult = std::expected<AccessSourcePlan<K>, IndexSourceRefusal>;

template <class K>
SourceResult<K> source_for_atom(const NonEmptyString& label, const AccessFilterIndexAtom& atom,
                                const catalog::IndexCatalogSnapshot& catalog) {
  using P = AccessPlan<K>;
  if (const auto* equality = std::get_if<AccessFilterIndexAtom::Equality>(&atom.form)) {
    auto key = catalog::ScopedPropertyKey::try_new(label.value(), equality->property);
    if (!key) return std::unexpected(IndexSourceRefusal::MissingIndex);
    const auto& table = IndexFamily<K>::equality(catalog);
    const auto entry = table.find(*key);
    if (entry == table.end()) return std::unexpected(IndexSourceRefusal::MissingIndex);
    auto literals = equality_lookup_literals(equality->value);
    if (!literals) return std::unexpected(literals.error());
    std::vector<AccessSourcePlan<K>> lookups;
    for (SecondaryIndexLiteral& literal : *literals) {
      lookups.push_back(AccessSourcePlan<K>::from_unfiltered(
          typename P::EqualityIndex{entry->second, *key, IndexValue(std::move(literal))}));
    }
    return AccessSourcePlan<K>::from_unfiltered(union_from_sources<K>(std::move(lookups)));
  }
  const auto& range = std::get<AccessFilterIndexAtom::Range>(atom.form);
  const auto& table = IndexFamily<K>::range(catalog);
  // An ascending index is preferred when both exist.
  for (ast::RangeIndexDirection direction : {ast::RangeIndexDirection::Asc, ast::RangeIndexDirection::Desc}) {
    auto key = catalog::ScopedPropertyDirectionKey::try_new(label.value(), range.property, direction);
    if (!key) return std::unexpected(IndexSourceRefusal::MissingIndex);
    const auto entry = table.find(*key);
    if (entry == table.end()) continue;
    if (auto gate = range_lookup_gate(range.range); !gate) return std::unexpected(gate.error());
    return AccessSourcePlan<K>::from_unfiltered(typename P::RangeIndex{entry->second, *key, range.range});
  }
  return std::unexpected(IndexSourceRefusal::MissingIndex);
}

// All atoms must hold: one source, or the intersection of them in order.
template <class K>
SourceResult<K> source_for_atoms(const NonEmptyString& label, const AccessFilterIndexAtoms& atoms,
                                 const catalog::IndexCatalogSnapshot& catalog) {
  std::vector<AccessSourcePlan<K>> sources;
  for (const AccessFilterIndexAtom& atom : atoms) {
    SourceResult<K> source = source_for_atom<K>(label, atom, catalog);
    if (!source) return source;
    sources.push_back(*std::move(source));
  }
  return AccessSourcePlan<K>::from_unfiltered(intersection_from_sources<K>(std::move(sources)));
}

template <class K>
SourceResult<K> source_for_plan(const NonEmptyString& label, const AccessFilterIndexPlan& plan,
                                const catalog::IndexCatalogSnapshot& catalog) {
  if (const auto* atoms = std::get_if<AccessFilterIndexAtoms>(&plan)) return source_for_atoms<K>(label, *atoms, catalog);
  std::vector<AccessSourcePlan<K>> branches;
  for (const AccessFilterIndexAtoms& branch : std::get<AccessFilterIndexBranches>(plan).branches()) {
    SourceResult<K> source = source_for_atoms<K>(label, branch, catalog);
    if (!source) return source;
    branches.push_back(*std::move(source));
  }
  return AccessSourcePlan<K>::from_unfiltered(union_from_sources<K>(std::move(branches)));
}

// The members of a plan read as an intersection: an intersection's own
// members, or the plan alone.
template <class K>
std::vector<const AccessPlan<K>*> intersection_members(const AccessPlan<K>& plan) {
  std::vector<const AccessPlan<K>*> members;
  if (const auto* set = plan.template get_if<typename AccessPlan<K>::Intersect>()) {
    for (const AccessSourcePlan<K>& member : set->members) {
      for (const AccessPlan<K>* inner : intersection_members(member.plan())) members.push_back(inner);
    }
  } else {
    members.push_back(&plan);
  }
  return members;
}

template <class K>
std::optional<AccessPlan<K>> combine(const AccessPlan<K>& source, const AccessSourcePlan<K>& index) {
  using P = AccessPlan<K>;
  if (source.is_filtered() || source == index.plan()) return std::nullopt;
  const std::vector<const P*> read = intersection_members(source);
  bool already_read = true;
  for (const P* member : intersection_members(index.plan())) {
    bool found = false;
    for (const P* own : read) found = found || *own == *member;
    already_read = already_read && found;
  }
  if (already_read) return std::nullopt;
  if (source.template get_if<typename P::AllScan>() || source.template get_if<typename P::LabelScan>()) {
    return index.plan();
  }
  std::vector<AccessSourcePlan<K>> pair;
  pair.push_back(AccessSourcePlan<K>::from_unfiltered(source));
  pair.push_back(index);
  return typename P::Intersect{*AtLeast<AccessSourcePlan<K>, 2>::try_from_vec(std::move(pair))};
}

// The label every row the filter keeps carries: the access's own, the one
// the predicate demands, or nothing when neither is known or they differ.
const NonEmptyString* index_access_label(const NonEmptyString* source_label, const analysis::LabelScope& scope) {
  const auto* scoped = std::get_if<analysis::LabelScope::Label>(&scope.form);
  if (source_label == nullptr) return scoped != nullptr ? &scoped->label : nullptr;
  if (scoped != nullptr && scoped->label != *source_label) return nullptr;
  return source_label;
}

// Why no index source came out, kept for the reason text.
struct Refusals {
  bool parameter = false;
  void note(IndexSourceRefusal refusal) { parameter = parameter || refusal == IndexSourceRefusal::Parameter; }
};

// The index source of the whole pruned predicate, or of the conjuncts of an
// `and` that indexes answer (the others stay to the kept filter).
template <class K>
std::optional<AccessPlan<K>> index_source(const AccessPlan<K>& source, const ast::Predicate& predicate,
                                          const NonEmptyString& label, const catalog::IndexCatalogSnapshot& catalog,
                                          std::uint64_t max_index_branches, Refusals& refusals) {
  if (auto plan = access_filter_index_plan(predicate, label.value(), max_index_branches)) {
    SourceResult<K> index = source_for_plan<K>(label, *plan, catalog);
    if (!index) {
      refusals.note(index.error());
    } else if (auto combined = combine(source, *index)) {
      return combined;
    }
  }
  const auto* conjunction = std::get_if<ast::Predicate::And>(&predicate.form());
  if (conjunction == nullptr) return std::nullopt;
  std::vector<AccessSourcePlan<K>> collected;
  for (const ast::Predicate& conjunct : conjunction->predicates) {
    if (analysis::predicate_is_tautological_for_label(conjunct, label.value())) continue;
    auto plan = access_filter_index_plan(conjunct, label.value(), max_index_branches);
    if (!plan) continue;
    SourceResult<K> index = source_for_plan<K>(label, *plan, catalog);
    if (!index) {
      refusals.note(index.error());
      continue;
    }
    collected.push_back(*std::move(index));
  }
  if (collected.empty()) return std::nullopt;
  return combine(source, AccessSourcePlan<K>::from_unfiltered(intersection_from_sources<K>(std::move(collected))));
}

}  // namespace

std::expected<std::vector<SecondaryIndexLiteral>, IndexSourceRefusal> equality_lookup_literals(const IndexValue& value) {
  const SecondaryIndexLiteral* literal = value.literal();
  if (literal == nullptr) return std::unexpected(IndexSourceRefusal::Parameter);
  const PV& v = literal->value();
  switch (v.kind()) {
    case Kind::I64: {
      const std::int64_t n = v.get<Kind::I64>();
      if (n == 0) return zero_lookups();
      return std::vector{*literal, literal_of(PV::f64(static_cast<double>(n)))};
    }
    case Kind::F64: return float_lookups(v.get<Kind::F64>());
    case Kind::F32: return float_lookups(static_cast<double>(v.get<Kind::F32>()));
    default: return std::vector{*literal};
  }
}

std::expected<void, IndexSourceRefusal> range_lookup_gate(const IndexRange& range) {
  for (const IndexBound* bound : {range.lower_bound(), range.upper_bound()}) {
    if (bound == nullptr) continue;
    const RangeIndexLiteral* literal = bound->literal();
    if (literal == nullptr) return std::unexpected(IndexSourceRefusal::Parameter);
    const bool ordered_like_its_text = std::holds_alternative<RangeIndexLiteral::String>(literal->form()) ||
                                       std::holds_alternative<RangeIndexLiteral::DateTime>(literal->form());
    if (!bound->is_exclusive() || !ordered_like_its_text) return std::unexpected(IndexSourceRefusal::UnsafeComparison);
  }
  if (range.lower_bound() == nullptr && range.upper_bound() == nullptr) {
    return std::unexpected(IndexSourceRefusal::UnsafeComparison);
  }
  return {};
}

std::expected<NodeAccessSourcePlan, IndexSourceRefusal> node_index_source_for_plan(
    const NonEmptyString& label, const AccessFilterIndexPlan& plan, const catalog::IndexCatalogSnapshot& catalog) {
  return source_for_plan<NodeAccessKind>(label, plan, catalog);
}

std::expected<EdgeAccessSourcePlan, IndexSourceRefusal> edge_index_source_for_plan(
    const NonEmptyString& label, const AccessFilterIndexPlan& plan, const catalog::IndexCatalogSnapshot& catalog) {
  return source_for_plan<EdgeAccessKind>(label, plan, catalog);
}

std::optional<NodeAccessPlan> combine_indexed_filter_source(const NodeAccessPlan& source,
                                                            const NodeAccessSourcePlan& index) {
  return combine(source, index);
}

std::optional<EdgeAccessPlan> combine_indexed_filter_source(const EdgeAccessPlan& source,
                                                            const EdgeAccessSourcePlan& index) {
  return combine(source, index);
}

RuleResult AccessFilterRewrite::into_rule_result() && {
  return std::visit(
      [](auto&& form) -> RuleResult {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, Unchanged>) {
          if (form.reason) return RuleResult::Declined{std::move(*form.reason)};
          return RuleResult::NotApplicable{};
        } else if constexpr (std::is_same_v<T, Path>) {
          return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(form.path))}};
        } else {
          return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(form.pipeline))}};
        }
      },
      std::move(form_));
}

AccessFilterRewrite simplify_access_filter(const AccessFilter& filter) {
  if (access_is_empty(filter.access) || analysis::static_predicate_value(filter.predicate) == true) {
    return AccessFilterRewrite::Path{filter.access};
  }
  if (analysis::predicate_is_statically_impossible(filter.predicate)) {
    return AccessFilterRewrite::Path{empty_access_path_like(filter.access)};
  }
  const NonEmptyString* label = access_filter_label(filter.access);
  if (label == nullptr) return AccessFilterRewrite::Unchanged{};
  if (analysis::predicate_is_tautological_for_label(filter.predicate, label->value())) {
    return AccessFilterRewrite::Path{filter.access};
  }
  auto scope = analysis::label_scope(filter.predicate);
  if (!scope) return AccessFilterRewrite::Unchanged{};
  if (std::holds_alternative<analysis::LabelScope::Contradiction>(scope->form)) {
    return AccessFilterRewrite::Path{empty_access_path_like(filter.access)};
  }
  if (const auto* scoped = std::get_if<analysis::LabelScope::Label>(&scope->form); scoped && scoped->label != *label) {
    return AccessFilterRewrite::Path{empty_access_path_like(filter.access)};
  }
  return AccessFilterRewrite::Unchanged{};
}

AccessFilterRewrite index_access_filter(const AccessFilter& filter, const catalog::IndexCatalogSnapshot& catalog,
                                        std::uint64_t max_index_branches) {
  auto pruned = analysis::prune_statically_impossible_branches_inner(filter.predicate);
  if (!pruned) return AccessFilterRewrite::Unchanged{};
  const auto* keep = std::get_if<analysis::PrunedPredicate::Keep>(&pruned->form);
  if (keep == nullptr) return AccessFilterRewrite::Unchanged{};
  const NonEmptyString* label = index_access_label(access_filter_label(filter.access), keep->scope);
  if (label == nullptr) return AccessFilterRewrite::Unchanged{};
  Refusals refusals;
  std::optional<AccessPath> path = std::visit(
      [&](const auto& side) -> std::optional<AccessPath> {
        auto plan = index_source(*side.source, keep->predicate, *label, catalog, max_index_branches, refusals);
        if (!plan) return std::nullopt;
        return access_path_from_plan(std::move(*plan));
      },
      filter.access.form());
  if (!path) {
    if (refusals.parameter) return AccessFilterRewrite::Unchanged{std::string(kParameterIndexReason)};
    return AccessFilterRewrite::Unchanged{};
  }
  // The lookups never check values again: the pruned predicate stays as the
  // filter over them.
  auto ops = *AtLeast<StreamPipelineOp, 1>::try_from_vec({StreamPipelineOp::Filter{keep->predicate}});
  std::optional<AccessPipeline> pipeline = AccessPipeline::try_new(std::move(*path), std::move(ops));
  if (!pipeline) base::program_fault("single residual filter is a valid access pipeline");
  return AccessFilterRewrite::Pipeline{std::move(*pipeline)};
}

template <>
RuleResult AccessFilterSimplificationRule::apply(const RuleContext& context) const {
  const AccessFilter* filter = context.expr.get_if<AccessFilter>();
  if (filter == nullptr) return RuleResult::NotApplicable{};
  return simplify_access_filter(*filter).into_rule_result();
}

template <>
RuleResult AccessFilterIndexRule::apply(const RuleContext& context) const {
  const AccessFilter* filter = context.expr.get_if<AccessFilter>();
  if (filter == nullptr) return RuleResult::NotApplicable{};
  return index_access_filter(*filter, context.catalog, context.limits.max_index_branches).into_rule_result();
}

template <>
RuleResult AccessFilterImplementationRule::apply(const RuleContext& context) const {
  const AccessFilter* filter = context.expr.get_if<AccessFilter>();
  if (filter == nullptr || access_is_empty(filter->access)) return RuleResult::NotApplicable{};
  return access_pipeline_result(access_filter_pipeline_contract(*filter, context.cost_profile, context.stats));
}

}  // namespace quarn::planner::rules
