// The projection steps with members besides their input: `values`,
// `value_map`, `project` and `project_bindings`. Lists keep their elements in
// request order; empty lists and repeated names are kept as written.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using Kind = AstNode::Kind;

// A JSON array whose elements `element(reader)` (Result<T>) reads in order.
template <class T, class F>
json::Result<std::vector<T>> read_items(json::Reader& reader, F&& element) {
  std::vector<T> out;
  QUARN_TRY(json::read_list(reader, [&](json::Reader& r) -> json::Result<void> {
    auto item = QUARN_TRY(element(r));
    out.push_back(std::move(item));
    return {};
  }));
  return out;
}

json::Result<std::vector<std::string>> read_names(json::Reader& reader) {
  return read_items<std::string>(reader, [](json::Reader& r) { return json::read_string(r); });
}

}  // namespace

ReadResult<AstNode> read_values_body(json::Reader& reader) {
  AstNode::Values step;
  QUARN_TRY(read_step_members(reader, Kind::Values,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  step.input = QUARN_TRY(read_input(r));
                                } else {
                                  step.properties = QUARN_TRY(read_names(r));
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

// `properties` is optional: absent or null gives none, which is not the
// empty list.
ReadResult<AstNode> read_value_map_body(json::Reader& reader) {
  AstNode::ValueMap step;
  QUARN_TRY(read_step_members(reader, Kind::ValueMap,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                if (member == 0) {
                                  step.input = QUARN_TRY(read_input(r));
                                } else {
                                  step.properties = QUARN_TRY(json::read_optional(r, read_names));
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

ReadResult<AstNode> read_project_body(json::Reader& reader) {
  AstNode::Project step;
  QUARN_TRY(read_step_members(
      reader, Kind::Project, [&](std::size_t member, json::Reader& r) -> json::Result<void> {
        if (member == 0) {
          step.input = QUARN_TRY(read_input(r));
        } else {
          step.projections = QUARN_TRY(read_items<Projection>(r, read_projection));
        }
        return {};
      }));
  return AstNode(std::move(step));
}

// `distinct` has no default.
ReadResult<AstNode> read_project_bindings_body(json::Reader& reader) {
  AstNode::ProjectBindings step;
  QUARN_TRY(read_step_members(reader, Kind::ProjectBindings,
                              [&](std::size_t member, json::Reader& r) -> json::Result<void> {
                                switch (member) {
                                  case 0:
                                    step.input = QUARN_TRY(read_input(r));
                                    break;
                                  case 1:
                                    step.projections = QUARN_TRY(
                                        read_items<BindingProjection>(r, read_binding_projection));
                                    break;
                                  default:
                                    step.distinct = QUARN_TRY(json::read_bool(r));
                                    break;
                                }
                                return {};
                              }));
  return AstNode(std::move(step));
}

}  // namespace quarn::ast
