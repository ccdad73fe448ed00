// The canonical JSON form of query-model values.
//
// One exact byte text per value, used to identify plan fragments by digest:
// no whitespace, the externally tagged layout of the request JSON with
// objects only (never the array form of records), members in declaration
// order, object entries in byte order of their names, one way of writing
// every number and string. Every member is written, empty lists and strings
// included, except an absent `else_expr` of a case, which is left out.
//
// Numbers: integers in plain decimal; floats as the shortest digits that read
// back to the same float of their own width, positional within the exponent
// window [-5, 15] for 64-bit and [-6, 12] for 32-bit floats, else in exponent
// form such as 1e+16; zero as 0.0 or -0.0; NaN and infinities as null.
// Strings: '"' and '\' escaped, \b \t \n \f \r, other bytes below 0x20 as
// \u00xx in lower case; every other byte as it is.
//
// The writers allocate nothing and recurse once per level of the tree, whose
// depth the request reader bounds.
#pragma once

#include <cstdint>
#include <string_view>

#include "ast/canonical_sink.h"
#include "ast/element_ref.h"
#include "ast/enums.h"
#include "ast/expr.h"
#include "ast/property_value.h"

namespace quarn::ast {

// Primitives, shared with the planner's writers of its own plan types.
void write_canonical_string(CanonicalSink& sink, std::string_view text);
void write_canonical_i64(CanonicalSink& sink, std::int64_t v);
void write_canonical_u64(CanonicalSink& sink, std::uint64_t v);
void write_canonical_f64(CanonicalSink& sink, double v);
void write_canonical_f32(CanonicalSink& sink, float v);

void write_canonical(CanonicalSink& sink, const PropertyValue& value);
void write_canonical(CanonicalSink& sink, const NodeRef& ref);
void write_canonical(CanonicalSink& sink, const Expr& expr);
void write_canonical(CanonicalSink& sink, const WhenThen& arm);
void write_canonical(CanonicalSink& sink, const Predicate& predicate);
void write_canonical(CanonicalSink& sink, CompareOp op);
void write_canonical(CanonicalSink& sink, AggregateFunction function);

// The canonical text of a value, for tests and diagnostics.
template <class T>
std::string canonical_json(const T& value) {
  StringSink sink;
  write_canonical(sink, value);
  return sink.text();
}

}  // namespace quarn::ast
