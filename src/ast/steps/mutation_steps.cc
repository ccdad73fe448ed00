// The mutation steps: add nodes and edges with their property lists, set and
// remove a property, and drop edges (`drop` itself has only its input). The
// input of `add_n` and `drop_edge_by_id` is optional: without one the step
// starts its traversal.
//
// A property list is a JSON array of [name, value] pairs, the value a
// PropertyInput; pairs keep their order, repeated names included.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/steps/input_text_step.h"
#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

json::Result<std::vector<PropertyAssignment>> read_property_list(json::Reader& reader) {
  std::vector<PropertyAssignment> out;
  QUARN_TRY(json::read_list(reader, [&](json::Reader& r) -> json::Result<void> {
    std::string name;
    std::optional<PropertyInput> value;
    QUARN_TRY(read_pair(
        r,
        [&](json::Reader& e) -> json::Result<void> {
          name = QUARN_TRY(json::read_string(e));
          return {};
        },
        [&](json::Reader& e) -> json::Result<void> {
          auto parsed = QUARN_TRY(read_property_input(e));
          value.emplace(std::move(parsed));
          return {};
        }));
    out.push_back(PropertyAssignment{std::move(name), std::move(*value)});
    return {};
  }));
  return out;
}

}  // namespace

ReadResult<AstNode> read_add_n_body(json::Reader& reader) {
  AstNode::AddN step;
  QUARN_TRY(read_step_members(reader, Kind::AddN,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0:
                                    step.input = QUARN_TRY(read_optional_input(r));
                                    break;
                                  case 1:
                                    step.label = QUARN_TRY(json::read_string(r));
                                    break;
                                  default:
                                    step.properties = QUARN_TRY(read_property_list(r));
                                    break;
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

ReadResult<AstNode> read_add_e_body(json::Reader& reader) {
  AstNodePtr input;
  std::string label;
  std::optional<NodeRef> to;
  std::vector<PropertyAssignment> properties;
  QUARN_TRY(read_step_members(reader, Kind::AddE,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0:
                                    input = QUARN_TRY(read_input(r));
                                    break;
                                  case 1:
                                    label = QUARN_TRY(json::read_string(r));
                                    break;
                                  case 2: {
                                    auto node = QUARN_TRY(read_node_ref(r));
                                    to.emplace(std::move(node));
                                    break;
                                  }
                                  default:
                                    properties = QUARN_TRY(read_property_list(r));
                                    break;
                                }
                                return {};
                              }));
  return AstNode(
      AstNode::AddE{std::move(input), std::move(label), std::move(*to), std::move(properties)});
}

ReadResult<AstNode> read_set_property_body(json::Reader& reader) {
  AstNodePtr input;
  std::string name;
  std::optional<PropertyInput> value;
  QUARN_TRY(read_step_members(reader, Kind::SetProperty,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0:
                                    input = QUARN_TRY(read_input(r));
                                    break;
                                  case 1:
                                    name = QUARN_TRY(json::read_string(r));
                                    break;
                                  default: {
                                    auto parsed = QUARN_TRY(read_property_input(r));
                                    value.emplace(std::move(parsed));
                                    break;
                                  }
                                }
                                return {};
                              }));
  return AstNode(AstNode::SetProperty{std::move(input), std::move(name), std::move(*value)});
}

ReadResult<AstNode> read_remove_property_body(json::Reader& r) {
  return read_input_text_step<Kind::RemoveProperty, &AstNode::RemoveProperty::name>(r);
}

ReadResult<AstNode> read_drop_edge_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<NodeRef> to;
  QUARN_TRY(read_step_members(reader, Kind::DropEdge,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  input = QUARN_TRY(read_input(r));
                                } else {
                                  auto node = QUARN_TRY(read_node_ref(r));
                                  to.emplace(std::move(node));
                                }
                                return {};
                              }));
  return AstNode(AstNode::DropEdge{std::move(input), std::move(*to)});
}

ReadResult<AstNode> read_drop_edge_labeled_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<NodeRef> to;
  std::string label;
  QUARN_TRY(read_step_members(reader, Kind::DropEdgeLabeled,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0:
                                    input = QUARN_TRY(read_input(r));
                                    break;
                                  case 1: {
                                    auto node = QUARN_TRY(read_node_ref(r));
                                    to.emplace(std::move(node));
                                    break;
                                  }
                                  default:
                                    label = QUARN_TRY(json::read_string(r));
                                    break;
                                }
                                return {};
                              }));
  return AstNode(AstNode::DropEdgeLabeled{std::move(input), std::move(*to), std::move(label)});
}

ReadResult<AstNode> read_drop_edge_by_id_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<EdgeRef> edges;
  QUARN_TRY(read_step_members(reader, Kind::DropEdgeById,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  input = QUARN_TRY(read_optional_input(r));
                                } else {
                                  auto parsed = QUARN_TRY(read_edge_ref(r));
                                  edges.emplace(std::move(parsed));
                                }
                                return {};
                              }));
  return AstNode(AstNode::DropEdgeById{std::move(input), std::move(*edges)});
}

}  // namespace quarn::ast
