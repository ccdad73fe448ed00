// Helpers shared by the readers of step members.
//
// Thread-safety: stateless functions over a Reader.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "ast/steps/step_table.h"
#include "json/error.h"
#include "json/read.h"
#include "json/reader.h"

namespace quarn::ast {

// A required nested step (`input` and the like): read_ast_node.
inline ReadResult<AstNodePtr> read_input(json::Reader& reader) { return read_ast_node(reader); }

// An optional nested step: the literal null gives a null pointer, any other
// value is a step.
inline ReadResult<AstNodePtr> read_optional_input(json::Reader& reader) {
  if (reader.peek() == 'n') {
    if (auto r = reader.read_literal("null"); !r) return std::unexpected(std::move(r).error());
    return AstNodePtr();
  }
  return read_ast_node(reader);
}

// Reads the members of a step of `kind` with its shape from the step table;
// `member(index, reader)` returns Result<void> and reads the member's value.
template <class F>
json::Result<void> read_step_members(json::Reader& reader, AstNode::Kind kind, F&& member) {
  return json::read_record(reader, step_info(kind).shape, std::forward<F>(member));
}

// The expecting text of a pair written as a two-element array, used both
// for a value of another type and for an array that ends early.
inline constexpr std::string_view kPairText = "a tuple of size 2";

// A pair: a JSON array of exactly two elements, read by `first(reader)` and
// `second(reader)` (each returns Result<void>); one unit of the nesting
// budget. An array that ends early fails with "invalid length <n>, expected
// a tuple of size 2" at its closing bracket, a third element at its comma.
template <class F, class S>
json::Result<void> read_pair(json::Reader& reader, F&& first, S&& second) {
  if (reader.peek() != '[') return std::unexpected(reader.unexpected(kPairText));
  if (auto r = reader.enter(); !r) return r;
  json::NestingScope scope(reader);
  for (std::size_t i = 0; i < 2; ++i) {
    const int c = reader.peek();
    if (c == json::Reader::kEnd) return std::unexpected(reader.eof());
    if (c == ']')
      return std::unexpected(reader.error_at(json::invalid_length(i, kPairText), reader.offset()));
    if (i == 1) {
      if (c != ',') {
        return std::unexpected(
            reader.error_at(json::msg::kExpectedArrayCommaOrEnd, reader.offset()));
      }
      reader.advance();
    }
    auto r = i == 0 ? first(reader) : second(reader);
    if (!r) [[unlikely]]
      return std::unexpected(reader.position(std::move(r).error()));
  }
  const int c = reader.peek();
  if (c == ']') {
    reader.advance();
    return {};
  }
  return std::unexpected(
      c == json::Reader::kEnd
          ? reader.eof()
          : reader.error_at(json::msg::kExpectedArrayCommaOrEnd, reader.offset()));
}

// The one reader of every step whose only member is `input` (payload
// AstNode::InputOnly<K>).
template <AstNode::Kind K>
ReadResult<AstNode> read_input_only_step(json::Reader& reader) {
  AstNode::PayloadOf<K> step;
  if (auto r = read_step_members(reader, K,
                                 [&](std::size_t, json::Reader& e) -> json::Result<void> {
                                   auto input = read_input(e);
                                   if (!input) return std::unexpected(std::move(input).error());
                                   step.input = std::move(*input);
                                   return {};
                                 });
      !r) {
    return std::unexpected(std::move(r).error());
  }
  return AstNode(std::move(step));
}

}  // namespace quarn::ast
