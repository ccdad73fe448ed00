// Sources of `source` steps: ids from parameters and variables, the read
// limit that wraps an access, the nine access kinds and the rows they make.
//
// A read limit is an unsigned count of ids or hits, 0 meaning none; it is
// applied before any element row is read, so it counts ids, not rows.
//
// Every storage read here goes through the request write scope's
// transaction (its own writes included), else the request read view; with
// neither a read fails with an invariant error naming it, never reading the
// live store.
//
// Thread-safety: each call works on one context; see ExecutionContext.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ast/property_value.h"
#include "ast/query_value.h"
#include "db/encoding/v1/property/property_value.h"
#include "db/encoding/v1/values/id_set.h"
#include "db/error.h"
#include "db/execution/execution_context.h"
#include "db/execution/index_access.h"
#include "db/index_v2/model/identity.h"
#include "planner/exec/exec_plan.h"

namespace quarn::db::execution {

using IdList = std::vector<std::uint64_t>;

// ---- Ids from parameters and variables ----

// The ids of a query-language value: one non-negative I64, or an I64Array
// or Array of I64 (elements in order, duplicates kept). `name` is the
// parameter the messages name.
std::expected<IdList, QuarnDbError> ast_ids(const ast::PropertyValue& value, std::string_view name);
// The same for a request parameter: one non-negative I64 or an array of I64.
std::expected<IdList, QuarnDbError> query_parameter_ids(const ast::QueryValue& value, std::string_view name);
// The ids of a named parameter: the query-language binding when there is
// one, else the request parameter; unbound fails.
std::expected<IdList, QuarnDbError> param_ids(const ExecutionContext& context, const planner::NonEmptyString& name);

// The node ids of the rows of a bound stream, in row order; an unbound name
// fails.
std::expected<IdList, QuarnDbError> variable_nodes(const ExecutionContext& context,
                                                   const planner::NonEmptyString& name);
// The same, but an unbound name gives no ids.
std::expected<IdList, QuarnDbError> access_variable_nodes(const ExecutionContext& context,
                                                          const planner::NonEmptyString& name);
std::expected<IdList, QuarnDbError> access_variable_edges(const ExecutionContext& context,
                                                          const planner::NonEmptyString& name);

// ---- Limits ----

// The wrapper's limit when `current` is 0, else the smaller of the two.
std::uint64_t tightest_access_limit(std::uint64_t current, std::uint64_t wrapper);

// Keeps the first `limit` entries when `limit` is above zero.
template <class T>
void truncate_search_results(std::vector<T>& list, std::uint64_t limit) {
  if (limit > 0 && limit <= list.size()) list.resize(limit);
}

// The set's ids in ascending order, only the first `limit` when above zero.
IdList limited_index_ids(const encoding::v1::IdSet& set, std::uint64_t limit);

// ---- Index lookups of the sources ----

// The stored value of an equality lookup: a literal converted, a parameter
// resolved among the request's bindings.
std::expected<encoding::v1::PropertyValue, QuarnDbError> index_value(const ExecutionContext& context,
                                                                     const planner::IndexValue& value);
// The label, one 0x1F byte, the property.
std::string scoped_property_key(const planner::catalog::ScopedPropertyKey& key);
// The identity of a managed secondary index; an empty or over-long label
// or property is the index model error.
std::expected<index_v2::model::IndexIdentity, QuarnDbError> secondary_identity(
    index_v2::model::IndexIdentityFamily family, index_v2::model::IndexElementKind kind, std::string_view label,
    std::string_view property);

// The node ids under an index property key (label 0x1F property, or
// "$label") and a value's index text: the managed generation when one
// serves a label-and-property key, else the legacy equality row.
std::expected<encoding::v1::IdSet, QuarnDbError> lookup_equality_index_set(ExecutionContext& context,
                                                                           std::string_view property_key,
                                                                           std::string_view value_text);
// The edge ids of the label's global edge-label row.
std::expected<encoding::v1::IdSet, QuarnDbError> lookup_global_edge_label_index(const ExecutionContext& context,
                                                                                std::string_view label);

// ---- Rows of vector hits ----

// The rows of the hits whose element exists, in hit order, each carrying
// "$distance". A hit on the other element kind is an invariant error.
std::expected<ExecutionValue, QuarnDbError> node_search_rows(const ExecutionContext& context,
                                                             std::vector<TypedVectorSearchResult> hits);
std::expected<ExecutionValue, QuarnDbError> edge_search_rows(const ExecutionContext& context,
                                                             std::vector<TypedVectorSearchResult> hits);

// ---- The access ----

// Folds the limit wrappers into `limit` (0: none) and runs the access
// inside: a Stream of one row per id or hit whose element exists.
std::expected<ExecutionValue, QuarnDbError> execute_limited_access(ExecutionContext& context,
                                                                   const planner::ExecAccessPlan& plan,
                                                                   std::uint64_t limit);
std::expected<ExecutionValue, QuarnDbError> execute_node_access(ExecutionContext& context,
                                                                const planner::ExecNodeAccessPlan& plan,
                                                                std::uint64_t limit);
std::expected<ExecutionValue, QuarnDbError> execute_edge_access(ExecutionContext& context,
                                                                const planner::ExecEdgeAccessPlan& plan,
                                                                std::uint64_t limit);

}  // namespace quarn::db::execution
