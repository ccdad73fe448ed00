// The steps that hold nested traversals: `repeat`, `union`, `choose`,
// `coalesce` and `optional`. Lists of traversals may be empty; nothing here
// judges what a nested traversal or a condition means.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// `union` and `coalesce`: the input and a list of traversals.
template <Kind K>
ReadResult<AstNode> read_branches_step(json::Reader& reader) {
  AstNode::PayloadOf<K> step;
  QUARN_TRY(
      read_step_members(reader, K, [&](std::size_t member, json::Reader& r) -> json::Result<void> {
        if (member == 0) {
          step.input = QUARN_TRY(read_input(r));
          return {};
        }
        return json::read_list(r, [&](json::Reader& e) -> json::Result<void> {
          auto traversal = QUARN_TRY(read_sub_traversal(e));
          step.traversals.push_back(std::move(traversal));
          return {};
        });
      }));
  return AstNode(std::move(step));
}

}  // namespace

ReadResult<AstNode> read_repeat_body(json::Reader& reader) {
  AstNode::Repeat step;
  QUARN_TRY(read_step_members(reader, Kind::Repeat,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  step.input = QUARN_TRY(read_input(r));
                                } else {
                                  step.config = QUARN_TRY(read_repeat_config(r));
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

ReadResult<AstNode> read_union_body(json::Reader& r) { return read_branches_step<Kind::Union>(r); }
ReadResult<AstNode> read_coalesce_body(json::Reader& r) {
  return read_branches_step<Kind::Coalesce>(r);
}

// `else_traversal` is optional: absent or null leaves it out.
ReadResult<AstNode> read_choose_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<Predicate> condition;
  SubTraversal then_traversal;
  std::optional<SubTraversal> else_traversal;
  QUARN_TRY(read_step_members(
      reader, Kind::Choose, [&](std::size_t member, json::Reader& r) -> json::Result<void> {
        switch (member) {
          case 0:
            input = QUARN_TRY(read_input(r));
            break;
          case 1: {
            auto parsed = QUARN_TRY(read_predicate(r));
            condition.emplace(std::move(parsed));
            break;
          }
          case 2:
            then_traversal = QUARN_TRY(read_sub_traversal(r));
            break;
          default:
            else_traversal = QUARN_TRY(json::read_optional(r, read_sub_traversal));
            break;
        }
        return {};
      }));
  return AstNode(AstNode::Choose{std::move(input), std::move(*condition), std::move(then_traversal),
                                 std::move(else_traversal)});
}

ReadResult<AstNode> read_optional_body(json::Reader& reader) {
  AstNode::Optional step;
  QUARN_TRY(read_step_members(reader, Kind::Optional,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  step.input = QUARN_TRY(read_input(r));
                                } else {
                                  step.traversal = QUARN_TRY(read_sub_traversal(r));
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

}  // namespace quarn::ast
