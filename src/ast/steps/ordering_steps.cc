// Ordering by one property or by a list of keys, and the range window.
// Every member is required; there is no default direction.
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// An order key: the two-element array [property, direction].
json::Result<OrderKey> read_order_key(json::Reader& reader) {
  OrderKey key;
  QUARN_TRY(read_pair(
      reader, [&](json::Reader& r) { return json::read_into(r, key.property); },
      [&](json::Reader& r) -> json::Result<void> {
        key.order = QUARN_TRY(read_order(r));
        return {};
      }));
  return key;
}

}  // namespace

ReadResult<AstNode> read_range_body(json::Reader& reader) {
  AstNodePtr input;
  std::optional<StreamBound> start;
  std::optional<StreamBound> end;
  QUARN_TRY(read_step_members(reader, Kind::Range,
                              [&](std::size_t m, json::Reader& r) -> json::Result<void> {
                                switch (m) {
                                  case 0:
                                    input = QUARN_TRY(read_input(r));
                                    return {};
                                  case 1: {
                                    auto bound = QUARN_TRY(read_stream_bound(r));
                                    start.emplace(std::move(bound));
                                    return {};
                                  }
                                  default: {
                                    auto bound = QUARN_TRY(read_stream_bound(r));
                                    end.emplace(std::move(bound));
                                    return {};
                                  }
                                }
                              }));
  return AstNode::Range{std::move(input), std::move(*start), std::move(*end)};
}

ReadResult<AstNode> read_order_by_body(json::Reader& reader) {
  AstNode::OrderBy step;
  QUARN_TRY(read_step_members(reader, Kind::OrderBy,
                              [&](std::size_t m, json::Reader& r) -> json::Result<void> {
                                switch (m) {
                                  case 0:
                                    step.input = QUARN_TRY(read_input(r));
                                    return {};
                                  case 1:
                                    return json::read_into(r, step.property);
                                  default:
                                    step.order = QUARN_TRY(read_order(r));
                                    return {};
                                }
                              }));
  return step;
}

ReadResult<AstNode> read_order_by_multiple_body(json::Reader& reader) {
  AstNode::OrderByMultiple step;
  QUARN_TRY(read_step_members(
      reader, Kind::OrderByMultiple, [&](std::size_t m, json::Reader& r) -> json::Result<void> {
        if (m == 0) {
          step.input = QUARN_TRY(read_input(r));
          return {};
        }
        return json::read_list(r, [&](json::Reader& e) -> json::Result<void> {
          auto key = QUARN_TRY(read_order_key(e));
          step.orderings.push_back(std::move(key));
          return {};
        });
      }));
  return step;
}

}  // namespace quarn::ast
