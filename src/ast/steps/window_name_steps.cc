// The edge label filter, the `limit` and `skip` windows and the naming
// steps: each holds its input and one member of its own.
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/steps/input_text_step.h"
#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// `limit` and `skip`: the input and a row count, a literal or an expression.
template <Kind K>
ReadResult<AstNode> read_window_step(json::Reader& reader) {
  AstNodePtr input;
  std::optional<StreamBound> count;
  QUARN_TRY(
      read_step_members(reader, K, [&](std::size_t member, json::Reader& r) -> json::Result<void> {
        if (member == 0) {
          input = QUARN_TRY(read_input(r));
        } else {
          auto bound = QUARN_TRY(read_stream_bound(r));
          count.emplace(std::move(bound));
        }
        return {};
      }));
  return AstNode(AstNode::PayloadOf<K>{std::move(input), std::move(*count)});
}

}  // namespace

ReadResult<AstNode> read_edge_has_label_body(json::Reader& r) {
  return read_input_text_step<Kind::EdgeHasLabel, &AstNode::EdgeHasLabel::label>(r);
}
ReadResult<AstNode> read_limit_body(json::Reader& r) { return read_window_step<Kind::Limit>(r); }
ReadResult<AstNode> read_skip_body(json::Reader& r) { return read_window_step<Kind::Skip>(r); }
ReadResult<AstNode> read_as_body(json::Reader& r) {
  return read_input_text_step<Kind::As, &AstNode::As::name>(r);
}
ReadResult<AstNode> read_store_body(json::Reader& r) {
  return read_input_text_step<Kind::Store, &AstNode::Store::name>(r);
}
ReadResult<AstNode> read_select_body(json::Reader& r) {
  return read_input_text_step<Kind::Select, &AstNode::Select::name>(r);
}
ReadResult<AstNode> read_bind_body(json::Reader& r) {
  return read_input_text_step<Kind::Bind, &AstNode::Bind::name>(r);
}

}  // namespace quarn::ast
