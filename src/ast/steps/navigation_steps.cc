// Navigation along edges: out, in and both, and their edge forms, each with
// an optional edge label. (out_n, in_n and other_n have no label and share
// the reader of input-only steps.)
#include <cstddef>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// Members: input, label (optional; also when the array form ends after
// `input`).
template <Kind K>
ReadResult<AstNode> read_navigation(json::Reader& reader) {
  AstNode::PayloadOf<K> step;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t m, json::Reader& r) -> json::Result<void> {
    if (m == 0) {
      step.input = QUARN_TRY(read_input(r));
      return {};
    }
    return json::read_into(r, step.label);
  }));
  return AstNode(std::move(step));
}

}  // namespace

ReadResult<AstNode> read_out_body(json::Reader& reader) {
  return read_navigation<Kind::Out>(reader);
}
ReadResult<AstNode> read_in_body(json::Reader& reader) { return read_navigation<Kind::In>(reader); }
ReadResult<AstNode> read_both_body(json::Reader& reader) {
  return read_navigation<Kind::Both>(reader);
}
ReadResult<AstNode> read_out_e_body(json::Reader& reader) {
  return read_navigation<Kind::OutE>(reader);
}
ReadResult<AstNode> read_in_e_body(json::Reader& reader) {
  return read_navigation<Kind::InE>(reader);
}
ReadResult<AstNode> read_both_e_body(json::Reader& reader) {
  return read_navigation<Kind::BothE>(reader);
}

}  // namespace quarn::ast
