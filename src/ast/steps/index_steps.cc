// The index statements: create and drop an index, and look up, retry or
// abort an index operation named by its id. None has an input. The id is
// kept as written; its form is checked where the statement runs.
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

template <Kind K>
ReadResult<AstNode> read_index_operation_step(json::Reader& reader) {
  AstNode::PayloadOf<K> step;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t, json::Reader& r) -> json::Result<void> {
    step.operation_id = QUARN_TRY(json::read_string(r));
    return {};
  }));
  return AstNode(std::move(step));
}

}  // namespace

// `if_not_exists` has no default.
ReadResult<AstNode> read_create_index_body(json::Reader& reader) {
  std::optional<IndexSpec> spec;
  bool if_not_exists = false;
  QUARN_TRY(read_step_members(reader, Kind::CreateIndex,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  auto parsed = QUARN_TRY(read_index_spec(r));
                                  spec.emplace(std::move(parsed));
                                } else {
                                  if_not_exists = QUARN_TRY(json::read_bool(r));
                                }
                                return {};
                              }));
  return AstNode(AstNode::CreateIndex{std::move(*spec), if_not_exists});
}

ReadResult<AstNode> read_drop_index_body(json::Reader& reader) {
  std::optional<IndexSpec> spec;
  QUARN_TRY(read_step_members(reader, Kind::DropIndex,
                              [&](std::size_t, json::Reader& r) -> json::Result<void> {
                                auto parsed = QUARN_TRY(read_index_spec(r));
                                spec.emplace(std::move(parsed));
                                return {};
                              }));
  return AstNode(AstNode::DropIndex{std::move(*spec)});
}

ReadResult<AstNode> read_get_index_operation_body(json::Reader& r) {
  return read_index_operation_step<Kind::GetIndexOperation>(r);
}
ReadResult<AstNode> read_retry_index_operation_body(json::Reader& r) {
  return read_index_operation_step<Kind::RetryIndexOperation>(r);
}
ReadResult<AstNode> read_abort_index_operation_body(json::Reader& r) {
  return read_index_operation_step<Kind::AbortIndexOperation>(r);
}

}  // namespace quarn::ast
