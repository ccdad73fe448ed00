// Readers of the query model over the shared strict JSON reader.
//
// Each reader takes the json::Reader positioned before a value, reads
// exactly one value and leaves the reader just after it, or returns the
// first error; whatever was built before the error is released. Every
// object or array entered takes one unit of the reader's nesting budget, the
// only bound on how deeply expressions, predicates and traversals nest, so
// deep input fails with the nesting error instead of exhausting the stack.
//
// Thread-safety: stateless functions over a Reader.
#pragma once

#include <string_view>

#include "ast/element_ref.h"
#include "ast/enums.h"
#include "ast/expr.h"
#include "ast/index_spec.h"
#include "ast/operand.h"
#include "ast/projection.h"
#include "ast/property_value.h"
#include "ast/query_request.h"
#include "ast/traversal.h"
#include "json/read.h"
#include "json/reader.h"

namespace quarn::ast {

template <class T>
using ReadResult = json::Result<T>;

// The whole request document: the entry of every query.
ReadResult<QueryRequest> read_query_request(std::string_view input);

// Values, operands and references.
ReadResult<PropertyValue> read_property_value(json::Reader& reader);
ReadResult<PropertyInput> read_property_input(json::Reader& reader);
ReadResult<StreamBound> read_stream_bound(json::Reader& reader);
ReadResult<NodeRef> read_node_ref(json::Reader& reader);
ReadResult<EdgeRef> read_edge_ref(json::Reader& reader);

// Expressions and predicates.
ReadResult<Expr> read_expr(json::Reader& reader);
ReadResult<WhenThen> read_when_then(json::Reader& reader);
ReadResult<Predicate> read_predicate(json::Reader& reader);
ReadResult<CompareOp> read_compare_op(json::Reader& reader);

// Request parts.
ReadResult<QueryRequestType> read_query_request_type(json::Reader& reader);
ReadResult<BatchQuery> read_batch_query(json::Reader& reader);
ReadResult<BatchEntry> read_batch_entry(json::Reader& reader);
ReadResult<NamedQuery> read_named_query(json::Reader& reader);
ReadResult<BatchCondition> read_batch_condition(json::Reader& reader);
ReadResult<QueryValue> read_query_value(json::Reader& reader);
ReadResult<QueryParamType> read_query_param_type(json::Reader& reader);

// Projection items.
ReadResult<Projection> read_projection(json::Reader& reader);
ReadResult<BindingTarget> read_binding_target(json::Reader& reader);
ReadResult<BindingValueRef> read_binding_value_ref(json::Reader& reader);
ReadResult<BindingProjection> read_binding_projection(json::Reader& reader);

// Nested traversals and the repeat configuration.
ReadResult<SubTraversal> read_sub_traversal(json::Reader& reader);
ReadResult<RepeatConfig> read_repeat_config(json::Reader& reader);
// One traversal step with its whole chain (ast_node.h gives the forms).
ReadResult<AstNodePtr> read_ast_node(json::Reader& reader);

// The index of an index statement.
ReadResult<IndexSpec> read_index_spec(json::Reader& reader);

// Enumerations.
ReadResult<VectorDistanceMetric> read_vector_distance_metric(json::Reader& reader);
ReadResult<RangeIndexDirection> read_range_index_direction(json::Reader& reader);
ReadResult<ShortestPathDirection> read_shortest_path_direction(json::Reader& reader);
ReadResult<Order> read_order(json::Reader& reader);
ReadResult<EmitBehavior> read_emit_behavior(json::Reader& reader);
ReadResult<AggregateFunction> read_aggregate_function(json::Reader& reader);

// The expected text of the unsigned counts of StreamBound and RepeatConfig,
// named apart from "u64".
inline constexpr std::string_view kCountTypeText = "usize";

}  // namespace quarn::ast
