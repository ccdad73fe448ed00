// Grouping and aggregation by a property: `group`, `group_count` and
// `aggregate_by` (`fold` and `unfold` have only their input).
#include <cstddef>
#include <utility>

#include "ast/steps/input_text_step.h"
#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {

using Kind = AstNode::Kind;

ReadResult<AstNode> read_group_body(json::Reader& r) {
  return read_input_text_step<Kind::Group, &AstNode::Group::property>(r);
}
ReadResult<AstNode> read_group_count_body(json::Reader& r) {
  return read_input_text_step<Kind::GroupCount, &AstNode::GroupCount::property>(r);
}

// Members in the order input, function, property (also the array form's).
ReadResult<AstNode> read_aggregate_by_body(json::Reader& reader) {
  AstNode::AggregateBy step;
  QUARN_TRY(read_step_members(reader, Kind::AggregateBy,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0:
                                    step.input = QUARN_TRY(read_input(r));
                                    break;
                                  case 1:
                                    step.function = QUARN_TRY(read_aggregate_function(r));
                                    break;
                                  default:
                                    step.property = QUARN_TRY(json::read_string(r));
                                    break;
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

}  // namespace quarn::ast
