// Stream sources: nodes and edges by reference or by predicate, and the
// injection of a request variable.
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// A step of one required member, read by `read_member` (Result<T>).
template <Kind K, class F>
ReadResult<AstNode> read_one_member_step(json::Reader& reader, F&& read_member) {
  std::optional<std::remove_cvref_t<decltype(*read_member(reader))>> member;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t, json::Reader& r) -> json::Result<void> {
    auto parsed = QUARN_TRY(read_member(r));
    member.emplace(std::move(parsed));
    return {};
  }));
  return AstNode::PayloadOf<K>{std::move(*member)};
}

}  // namespace

ReadResult<AstNode> read_nodes_body(json::Reader& reader) {
  return read_one_member_step<Kind::Nodes>(reader, read_node_ref);
}

ReadResult<AstNode> read_nodes_where_body(json::Reader& reader) {
  return read_one_member_step<Kind::NodesWhere>(reader, read_predicate);
}

ReadResult<AstNode> read_edges_body(json::Reader& reader) {
  return read_one_member_step<Kind::Edges>(reader, read_edge_ref);
}

ReadResult<AstNode> read_edges_where_body(json::Reader& reader) {
  return read_one_member_step<Kind::EdgesWhere>(reader, read_predicate);
}

// `input` is optional: absent, null, or (array form) an empty array give
// none, and the step starts the traversal.
ReadResult<AstNode> read_inject_body(json::Reader& reader) {
  AstNode::Inject step;
  QUARN_TRY(read_step_members(reader, Kind::Inject,
                              [&](std::size_t m, json::Reader& r) -> json::Result<void> {
                                if (m == 0) {
                                  step.input = QUARN_TRY(read_optional_input(r));
                                  return {};
                                }
                                return json::read_into(r, step.variable);
                              }));
  return step;
}

}  // namespace quarn::ast
