// The sack steps with members besides their input: `with_sack`, which gives
// each row a sack holding `initial`, and `sack_set` and `sack_add`, which
// take a property's value into it (`sack_get` has only its input).
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/steps/input_text_step.h"
#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {

using Kind = AstNode::Kind;

// `initial` is a plain property value: the JSON null literal is no value
// (the null value is "null" or {"null": null}).
ReadResult<AstNode> read_with_sack_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<PropertyValue> initial;
  QUARN_TRY(read_step_members(reader, Kind::WithSack,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  input = QUARN_TRY(read_input(r));
                                } else {
                                  auto parsed = QUARN_TRY(read_property_value(r));
                                  initial.emplace(std::move(parsed));
                                }
                                return {};
                              }));
  return AstNode(AstNode::WithSack{std::move(input), std::move(*initial)});
}

ReadResult<AstNode> read_sack_set_body(json::Reader& r) {
  return read_input_text_step<Kind::SackSet, &AstNode::SackSet::property>(r);
}
ReadResult<AstNode> read_sack_add_body(json::Reader& r) {
  return read_input_text_step<Kind::SackAdd, &AstNode::SackAdd::property>(r);
}

}  // namespace quarn::ast
