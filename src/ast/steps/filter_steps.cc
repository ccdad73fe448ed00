// Filters: property equality (has, edge_has), label and key tests, a whole
// predicate (where), and membership in a request variable's stream (within,
// without). Every member is required.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// Members: input, then one string, stored in `text` of the payload.
template <Kind K, class Payload>
ReadResult<AstNode> read_input_and_text(json::Reader& reader, std::string Payload::*text) {
  Payload step;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t m, json::Reader& r) -> json::Result<void> {
    if (m == 0) {
      step.input = QUARN_TRY(read_input(r));
      return {};
    }
    return json::read_into(r, step.*text);
  }));
  return AstNode(std::move(step));
}

// Members: input, property, value; `has` takes a literal PropertyValue,
// `edge_has` a PropertyInput (a literal inside `value`, or an expression).
template <Kind K, class Value, class F>
ReadResult<AstNode> read_property_test(json::Reader& reader, F&& read_value) {
  AstNodePtr input;
  std::string property;
  std::optional<Value> value;
  QUARN_TRY(read_step_members(reader, K, [&](std::size_t m, json::Reader& r) -> json::Result<void> {
    switch (m) {
      case 0:
        input = QUARN_TRY(read_input(r));
        return {};
      case 1:
        return json::read_into(r, property);
      default: {
        auto parsed = QUARN_TRY(read_value(r));
        value.emplace(std::move(parsed));
        return {};
      }
    }
  }));
  return AstNode::PayloadOf<K>{std::move(input), std::move(property), std::move(*value)};
}

}  // namespace

ReadResult<AstNode> read_has_body(json::Reader& reader) {
  return read_property_test<Kind::Has, PropertyValue>(reader, read_property_value);
}

ReadResult<AstNode> read_edge_has_body(json::Reader& reader) {
  return read_property_test<Kind::EdgeHas, PropertyInput>(reader, read_property_input);
}

ReadResult<AstNode> read_has_label_body(json::Reader& reader) {
  return read_input_and_text<Kind::HasLabel>(reader, &AstNode::HasLabel::label);
}

ReadResult<AstNode> read_has_key_body(json::Reader& reader) {
  return read_input_and_text<Kind::HasKey>(reader, &AstNode::HasKey::property);
}

ReadResult<AstNode> read_within_body(json::Reader& reader) {
  return read_input_and_text<Kind::Within>(reader, &AstNode::Within::variable);
}

ReadResult<AstNode> read_without_body(json::Reader& reader) {
  return read_input_and_text<Kind::Without>(reader, &AstNode::Without::variable);
}

ReadResult<AstNode> read_where_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<Predicate> predicate;
  QUARN_TRY(read_step_members(reader, Kind::Where,
                              [&](std::size_t m, json::Reader& r) -> json::Result<void> {
                                if (m == 0) {
                                  input = QUARN_TRY(read_input(r));
                                } else {
                                  auto parsed = QUARN_TRY(read_predicate(r));
                                  predicate.emplace(std::move(parsed));
                                }
                                return {};
                              }));
  return AstNode::Where{std::move(input), std::move(*predicate)};
}

}  // namespace quarn::ast
