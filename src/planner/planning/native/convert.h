// Shared vocabulary of the conversion of the query model into logical
// expressions.
//
// A converter of a step answers in one of three ways: an error, nothing
// (the step is not of its kind and the caller tries the next converter), or
// the converted value: `Converted<T>`. Names from the request become
// NonEmptyStrings here, an empty one failing with "{} name must not be
// empty" and the kind of name.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "ast/ast_node.h"
#include "planner/error/planner_error.h"
#include "planner/ir/contracts.h"
#include "planner/ir/expr.h"

namespace quarn::planner::native {

template <class T>
using Converted = std::expected<std::optional<T>, PlannerError>;

// The text as a name, or the empty-name error of `field`.
std::expected<NonEmptyString, PlannerError> required_name(std::string_view text, NameField field);

// The error "unsupported cascades plan: {}" with a fixed reason.
PlannerError unsupported_plan(std::string_view reason);

// The fixed reasons the conversion fails with.
inline constexpr std::string_view kNoRootStream = "native AST root did not produce a root stream";
inline constexpr std::string_view kWrapperNoStream =
    "native AST stream wrapper input did not produce a supported root stream";
inline constexpr std::string_view kScopedChildNoContract =
    "scoped native AST child root does not expose a supported Cascades contract";
inline constexpr std::string_view kQueryRootNoContract =
    "native AST query root does not expose a supported Cascades contract";
inline constexpr std::string_view kAccessStreamNonCanonical =
    "native AST access stream produced a non-canonical pipeline";
inline constexpr std::string_view kAccessPipelineNonCanonical =
    "native AST access pipeline produced a non-canonical pipeline";
inline constexpr std::string_view kRootPipelineNonCanonical =
    "native AST root pipeline produced a non-canonical pipeline";

// The payload of a step of known kind.
template <class Payload>
const Payload& payload(const ast::AstNode& step) {
  return std::get<Payload>(step.form());
}

// The reserved variable under which a sub-traversal reads its parent's rows.
inline constexpr std::string_view kContextVariable = "$context";

}  // namespace quarn::planner::native
