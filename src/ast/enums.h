// Small enumerations of traversal steps and index statements.
//
// Each is a plain choice of variants without content; the declaration order
// is the order of the JSON names in messages.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::ast {

// Distance metric of a vector index.
enum class VectorDistanceMetric : std::uint8_t { Cosine, Euclidean, Manhattan };
// Order that a range index keeps.
enum class RangeIndexDirection : std::uint8_t { Asc, Desc };
// Edges that a shortest path follows.
enum class ShortestPathDirection : std::uint8_t { Out, In, Both };
// Sort direction of an ordering step.
enum class Order : std::uint8_t { Asc, Desc };
// Whether and when a repeat step emits.
enum class EmitBehavior : std::uint8_t { None, Before, After, All };
// Aggregate computed by an aggregate step.
enum class AggregateFunction : std::uint8_t { Count, Sum, Min, Max, Mean };

// JSON names ("cosine", "asc", "out", "none", "count", ...).
std::string_view json_name(VectorDistanceMetric v);
std::string_view json_name(RangeIndexDirection v);
std::string_view json_name(ShortestPathDirection v);
std::string_view json_name(Order v);
std::string_view json_name(EmitBehavior v);
std::string_view json_name(AggregateFunction v);

// Debug name of an aggregate function: "Count", "Sum", "Min", "Max" or
// "Mean". Query results name an aggregate's value by the property name, "_"
// and this name, so these texts are part of the external behaviour.
std::string_view debug_name(AggregateFunction v);

}  // namespace quarn::ast
