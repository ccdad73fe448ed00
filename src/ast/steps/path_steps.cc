// `shortest_path`: a search between two node references, standing alone
// (`path` and `simple_path` have only their input). A `max_depth` of 0 is
// read; whether it is useful is decided where the step is planned.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {

ReadResult<AstNode> read_shortest_path_body(json::Reader& reader) {
  std::optional<NodeRef> source;
  std::optional<NodeRef> target;
  std::optional<std::string> label;
  ShortestPathDirection direction = ShortestPathDirection::Out;
  std::uint64_t max_depth = 0;
  QUARN_TRY(read_step_members(reader, AstNode::Kind::ShortestPath,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0: {
                                    auto node = QUARN_TRY(read_node_ref(r));
                                    source.emplace(std::move(node));
                                    break;
                                  }
                                  case 1: {
                                    auto node = QUARN_TRY(read_node_ref(r));
                                    target.emplace(std::move(node));
                                    break;
                                  }
                                  case 2:
                                    label = QUARN_TRY(json::read_optional(r, json::read_string));
                                    break;
                                  case 3:
                                    direction = QUARN_TRY(read_shortest_path_direction(r));
                                    break;
                                  default:
                                    max_depth = QUARN_TRY(json::read_u64(r, "u64"));
                                    break;
                                }
                                return {};
                              }));
  return AstNode(AstNode::ShortestPath{std::move(*source), std::move(*target), std::move(label),
                                       direction, max_depth});
}

}  // namespace quarn::ast
