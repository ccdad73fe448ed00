// The limited node and edge access of `source` steps and the index lookups
// its sources make.
#include "db/execution/access.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/config/indexes.h"
#include "db/encoding/v1/keys/key.h"
#include "db/execution/element_keys.h"
#include "db/execution/property_lookup.h"
#include "db/execution/values.h"
#include "db/search/legacy_index_reads.h"

namespace quarn::db::execution {

namespace {

using encoding::v1::IdSet;
using index_v2::model::IndexElementKind;
using index_v2::model::IndexIdentityFamily;

// The index property key and the value's index text of an equality access.
struct EqualityTexts {
  std::string property_key;
  std::string value_text;
};
std::expected<EqualityTexts, QuarnDbError> equality_texts(const ExecutionContext& context,
                                                          const planner::catalog::ScopedPropertyKey& key,
                                                          const planner::IndexValue& value) {
  const auto resolved = QUARN_TRY(index_value(context, value));
  return EqualityTexts{scoped_property_key(key), encoding::v1::property_value_to_index_string(resolved)};
}

// The ids of a label-and-property key from the managed generation that
// serves its identity, else from the legacy row `legacy` reads. The
// identity is checked before the store, the store before any read.
template <class Legacy>
std::expected<IdSet, QuarnDbError> lookup_equality_or_legacy(ExecutionContext& context, IndexElementKind kind,
                                                             std::string_view property_key,
                                                             std::string_view value_text, std::string_view escaped,
                                                             Legacy&& legacy) {
  std::optional<index_v2::model::IndexIdentity> identity;
  if (const auto split = config::split_scoped_secondary_index_property(property_key)) {
    identity = QUARN_TRY(secondary_identity(IndexIdentityFamily::SecondaryEquality, kind, split->first, split->second));
  }
  const RequestStore store = QUARN_TRY(context.request_store(escaped));
  if (identity) {
    auto managed =
        QUARN_TRY(context.host().index_access().lookup_managed_equality_in_view(context, store, *identity, value_text));
    if (managed) return std::move(*managed);
  }
  return read_in(store, legacy);
}

// The id set of the edges whose value under `key` is `value`.
std::expected<IdSet, QuarnDbError> lookup_edge_equality(ExecutionContext& context,
                                                        const planner::catalog::ScopedPropertyKey& key,
                                                        const planner::IndexValue& value) {
  const EqualityTexts texts = QUARN_TRY(equality_texts(context, key, value));
  return lookup_equality_or_legacy(
      context, IndexElementKind::Edge, texts.property_key, texts.value_text,
      "edge secondary equality lookup escaped its request read view", [&](const auto& handle) {
        return search::lookup_global_edge_equality_index_set_scoped(handle, context.scope(), texts.property_key,
                                                                    texts.value_text);
      });
}

// The id set of the nodes whose value under `key` is `value`.
std::expected<IdSet, QuarnDbError> lookup_node_equality(ExecutionContext& context,
                                                        const planner::catalog::ScopedPropertyKey& key,
                                                        const planner::IndexValue& value) {
  const EqualityTexts texts = QUARN_TRY(equality_texts(context, key, value));
  return lookup_equality_index_set(context, texts.property_key, texts.value_text);
}

// Rows of vector hits on one element kind.
std::expected<ExecutionValue, QuarnDbError> search_rows(const ExecutionContext& context,
                                                        std::vector<TypedVectorSearchResult> hits,
                                                        ElementRef::Kind kind) {
  std::vector<ExecutionRow> rows;
  for (const TypedVectorSearchResult& hit : hits) {
    if (hit.element.kind != kind) {
      return std::unexpected(QuarnDbError::storage_invariant_violated(
          kind == ElementRef::Kind::Node ? "edge-bound vector result reached node row materialization"
                                         : "node-bound vector result reached edge row materialization"));
    }
    const base::Bytes key = kind == ElementRef::Kind::Node
                                ? context.storage_key(encoding::v1::NodePropertyKey{hit.element.id})
                                : context.storage_key(encoding::v1::EdgeEndpointsKey{hit.element.id});
    const auto present = QUARN_TRY(context.get_raw(key.view()));
    if (!present) continue;
    rows.push_back(search_row(hit.element, hit.distance));
  }
  return ExecutionValue::stream(std::move(rows));
}

// One access of either element kind; `K` picks the kind's sources.
template <class K>
std::expected<ExecutionValue, QuarnDbError> execute_element_access(ExecutionContext& context,
                                                                   const planner::ExecElementAccessPlan<K>& plan,
                                                                   std::uint64_t limit) {
  using Plan = planner::ExecElementAccessPlan<K>;
  constexpr bool kNodes = std::is_same_v<K, planner::NodeAccessKind>;
  constexpr planner::ElementKeyspace kKeyspace =
      kNodes ? planner::ElementKeyspace::NodeProperty : planner::ElementKeyspace::EdgeEndpoints;
  IndexAccess& index_access = context.host().index_access();

  if (const auto* search = std::get_if<typename Plan::VectorSearch>(&plan.form())) {
    auto hits = QUARN_TRY(index_access.vector_search_results(context, search->key.search_key(), search->index,
                                                             search->query_vector, search->k, limit));
    truncate_search_results(hits, limit);
    if constexpr (kNodes) return node_search_rows(context, std::move(hits));
    else return edge_search_rows(context, std::move(hits));
  }

  auto ids = QUARN_TRY(std::visit(
      base::Overloaded{
          [&](const typename Plan::Empty&) -> std::expected<IdList, QuarnDbError> { return IdList{}; },
          [&](const typename Plan::FromParam& source) { return param_ids(context, source.param); },
          [&](const typename Plan::FromVar& source) {
            if constexpr (kNodes) return access_variable_nodes(context, source.variable);
            else return access_variable_edges(context, source.variable);
          },
          [&](const typename Plan::AllScan&) { return context.scan_element_ids(kKeyspace, limit); },
          [&](const typename Plan::LabelScan& source) -> std::expected<IdList, QuarnDbError> {
            IdSet set;
            if constexpr (kNodes) {
              set = QUARN_TRY(lookup_equality_index_set(context, label_property_name(), source.label.view()));
            } else {
              set = QUARN_TRY(lookup_global_edge_label_index(context, source.label.view()));
            }
            return limited_index_ids(set, limit);
          },
          [&](const typename Plan::EqualityIndex& source) -> std::expected<IdList, QuarnDbError> {
            IdSet set;
            if constexpr (kNodes) set = QUARN_TRY(lookup_node_equality(context, source.key, source.value));
            else set = QUARN_TRY(lookup_edge_equality(context, source.key, source.value));
            return limited_index_ids(set, limit);
          },
          [&](const typename Plan::RangeIndex& source) {
            if constexpr (kNodes) return index_access.node_range_index_ids(context, source.key, source.range, limit);
            else return index_access.edge_range_index_ids(context, source.key, source.range, limit);
          },
          [&](const typename Plan::TextSearch& source) {
            return index_access.text_search_ids(context, source.key.search_key(), source.index, source.query_text,
                                                source.k, limit);
          },
          [&](const typename Plan::VectorSearch&) -> std::expected<IdList, QuarnDbError> {
            return IdList{};  // answered above
          },
      },
      plan.form()));
  truncate_search_results(ids, limit);
  if constexpr (kNodes) return context.node_rows(ids);
  else return context.edge_rows(ids);
}

}  // namespace

std::uint64_t tightest_access_limit(std::uint64_t current, std::uint64_t wrapper) {
  return current == 0 ? wrapper : std::min(current, wrapper);
}

IdList limited_index_ids(const IdSet& set, std::uint64_t limit) {
  IdList ids;
  for (const auto& [high, bitmap] : set.buckets()) {
    for (const std::uint32_t low : bitmap) {
      if (limit > 0 && ids.size() >= limit) return ids;
      ids.push_back((static_cast<std::uint64_t>(high) << 32) | low);
    }
  }
  return ids;
}

std::expected<encoding::v1::PropertyValue, QuarnDbError> index_value(const ExecutionContext& context,
                                                                     const planner::IndexValue& value) {
  if (const auto* literal = value.literal()) return ast_to_db_value(literal->value());
  const auto& param = std::get<planner::IndexValue::Param>(value.form());
  const auto name = planner::NonEmptyString::try_new(param.name);
  if (!name) return std::unexpected(QuarnDbError::query("parameter `` is not bound"));
  return param_value_from(context.params, *name);
}

std::string scoped_property_key(const planner::catalog::ScopedPropertyKey& key) {
  return config::scoped_secondary_index_property(key.label.view(), key.property.view());
}

std::expected<index_v2::model::IndexIdentity, QuarnDbError> secondary_identity(IndexIdentityFamily family,
                                                                              IndexElementKind kind,
                                                                              std::string_view label,
                                                                              std::string_view property) {
  auto label_component = QUARN_TRY(index_v2::model::IndexComponent::try_new("label", label));
  auto property_component = QUARN_TRY(index_v2::model::IndexComponent::try_new("property", property));
  return index_v2::model::IndexIdentity{family, kind, std::move(label_component), std::move(property_component)};
}

std::expected<IdSet, QuarnDbError> lookup_equality_index_set(ExecutionContext& context, std::string_view property_key,
                                                             std::string_view value_text) {
  return lookup_equality_or_legacy(context, IndexElementKind::Node, property_key, value_text,
                                   "secondary equality lookup escaped its request read view",
                                   [&](const auto& handle) {
                                     return search::lookup_equality_index_set_scoped(handle, context.scope(),
                                                                                     property_key, value_text);
                                   });
}

std::expected<IdSet, QuarnDbError> lookup_global_edge_label_index(const ExecutionContext& context,
                                                                  std::string_view label) {
  const RequestStore store = QUARN_TRY(context.request_store("edge label lookup escaped its request read view"));
  return read_in(store, [&](const auto& handle) {
    return search::lookup_global_edge_label_index_scoped(handle, context.scope(), label);
  });
}

std::expected<ExecutionValue, QuarnDbError> node_search_rows(const ExecutionContext& context,
                                                             std::vector<TypedVectorSearchResult> hits) {
  return search_rows(context, std::move(hits), ElementRef::Kind::Node);
}

std::expected<ExecutionValue, QuarnDbError> edge_search_rows(const ExecutionContext& context,
                                                             std::vector<TypedVectorSearchResult> hits) {
  return search_rows(context, std::move(hits), ElementRef::Kind::Edge);
}

std::expected<ExecutionValue, QuarnDbError> execute_node_access(ExecutionContext& context,
                                                                const planner::ExecNodeAccessPlan& plan,
                                                                std::uint64_t limit) {
  return execute_element_access(context, plan, limit);
}

std::expected<ExecutionValue, QuarnDbError> execute_edge_access(ExecutionContext& context,
                                                                const planner::ExecEdgeAccessPlan& plan,
                                                                std::uint64_t limit) {
  return execute_element_access(context, plan, limit);
}

std::expected<ExecutionValue, QuarnDbError> execute_limited_access(ExecutionContext& context,
                                                                   const planner::ExecAccessPlan& plan,
                                                                   std::uint64_t limit) {
  // A wrapper holds one node or edge access; its limit joins the fold.
  return std::visit(
      base::Overloaded{
          [&](const planner::ExecNodeAccessPlan& access) { return execute_node_access(context, access, limit); },
          [&](const planner::ExecEdgeAccessPlan& access) { return execute_edge_access(context, access, limit); },
          [&](const planner::ExecLimitedAccessPlan& limited) {
            const std::uint64_t folded = tightest_access_limit(limit, limited.limit.value());
            return std::visit(
                base::Overloaded{
                    [&](const planner::ExecNodeAccessPlan& access) {
                      return execute_node_access(context, access, folded);
                    },
                    [&](const planner::ExecEdgeAccessPlan& access) {
                      return execute_edge_access(context, access, folded);
                    },
                },
                limited.access);
          },
      },
      plan);
}

}  // namespace quarn::db::execution
