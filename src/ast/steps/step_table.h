// The table of the 76 step kinds, in their fixed order.
//
// For each kind: its JSON name, its variant name, and the shape of its
// members (the expecting text "struct variant AstNode::<Variant>" and the
// members in declaration order with their presence), which the step's
// reader hands to json::read_record. `context` has no members and an empty
// shape.
//
// Thread-safety: immutable tables.
#pragma once

#include <span>
#include <string_view>

#include "ast/ast_node.h"
#include "json/read.h"

namespace quarn::ast {

struct StepInfo {
  std::string_view json_name;     // "out_e"
  std::string_view variant_name;  // "OutE"
  json::RecordShape shape;        // "struct variant AstNode::OutE", {input, label?}
};

const StepInfo& step_info(AstNode::Kind kind);

// The step names as the alternatives of one tagged choice: `context` a unit
// alternative, every other step an alternative with named members.
const json::ChoiceShape& step_choice();

}  // namespace quarn::ast
