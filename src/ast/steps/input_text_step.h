// The one reader of the steps whose members are their input and one text
// (`as`, `edge_has_label`, `group`, `sack_set`, `remove_property`, ...).
//
// Thread-safety: stateless functions over a Reader.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"
#include "json/read.h"
#include "json/reader.h"

namespace quarn::ast {

// Reads a step of kind K whose members are `input` and the JSON string held
// at `Text` (e.g. &AstNode::As::name): any string, the empty one included;
// another value fails expecting "a string".
template <AstNode::Kind K, auto Text>
ReadResult<AstNode> read_input_text_step(json::Reader& reader) {
  AstNode::PayloadOf<K> step;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t member, json::Reader& r) -> json::Result<void> {
    if (member == 0) {
      step.input = QUARN_TRY(read_input(r));
      return {};
    }
    step.*Text = QUARN_TRY(json::read_string(r));
    return {};
  }));
  return AstNode(std::move(step));
}

}  // namespace quarn::ast
