// Stand-ins for the step readers not written yet: each answers an internal
// error, so a request holding such a step fails cleanly. Whoever writes a
// reader removes its stand-in here.
#include <string>

#include "ast/steps/step_readers.h"

namespace quarn::ast {
namespace {

ReadResult<AstNode> not_built(json::Reader& reader, std::string_view step) {
  return std::unexpected(reader.error_at(
      "internal error: the reader of step `" + std::string(step) + "` is not built yet",
      reader.offset()));
}

}  // namespace

#define QUARN_PENDING_STEP(name) \
  ReadResult<AstNode> read_##name##_body(json::Reader& reader) { return not_built(reader, #name); }

QUARN_PENDING_STEP(values)
QUARN_PENDING_STEP(value_map)
QUARN_PENDING_STEP(project)
QUARN_PENDING_STEP(project_bindings)
QUARN_PENDING_STEP(create_index)
QUARN_PENDING_STEP(drop_index)
QUARN_PENDING_STEP(get_index_operation)
QUARN_PENDING_STEP(retry_index_operation)
QUARN_PENDING_STEP(abort_index_operation)
QUARN_PENDING_STEP(add_n)
QUARN_PENDING_STEP(add_e)
QUARN_PENDING_STEP(set_property)
QUARN_PENDING_STEP(remove_property)
QUARN_PENDING_STEP(drop_edge)
QUARN_PENDING_STEP(drop_edge_labeled)
QUARN_PENDING_STEP(drop_edge_by_id)
QUARN_PENDING_STEP(repeat)
QUARN_PENDING_STEP(union)
QUARN_PENDING_STEP(choose)
QUARN_PENDING_STEP(coalesce)
QUARN_PENDING_STEP(optional)
QUARN_PENDING_STEP(group)
QUARN_PENDING_STEP(group_count)
QUARN_PENDING_STEP(aggregate_by)
QUARN_PENDING_STEP(shortest_path)
QUARN_PENDING_STEP(with_sack)
QUARN_PENDING_STEP(sack_set)
QUARN_PENDING_STEP(sack_add)

#undef QUARN_PENDING_STEP

}  // namespace quarn::ast
