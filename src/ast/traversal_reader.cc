// Readers of nested traversals, the repeat configuration, projection items
// and the small enumerations.
#include <optional>
#include <string>
#include <utility>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using json::Member;
using json::Presence;
using json::Reader;
using json::RecordShape;
using json::Result;
using json::VariantKind;

constexpr Member kSubTraversalMembers[] = {{"root"}};
constexpr RecordShape kSubTraversalShape{"struct SubTraversal", kSubTraversalMembers};
constexpr Member kRepeatMembers[] = {{"traversal"},
                                     {"times", Presence::Defaulted},
                                     {"until", Presence::Defaulted},
                                     {"emit"},
                                     {"emit_predicate", Presence::Defaulted},
                                     {"max_depth"}};
constexpr RecordShape kRepeatShape{"struct RepeatConfig", kRepeatMembers};

constexpr json::Variant kProjectionVariants[] = {{"property", VariantKind::Newtype},
                                                 {"expr", VariantKind::Newtype}};
constexpr Member kPropertyProjectionMembers[] = {{"source"}, {"alias"}};
constexpr RecordShape kPropertyProjectionShape{"struct PropertyProjection", kPropertyProjectionMembers};
constexpr Member kExprProjectionMembers[] = {{"alias"}, {"expr"}};
constexpr RecordShape kExprProjectionShape{"struct ExprProjection", kExprProjectionMembers};
constexpr json::Variant kBindingTargetVariants[] = {{"current", VariantKind::Unit},
                                                    {"binding", VariantKind::Newtype}};
constexpr Member kBindingValueRefMembers[] = {{"target"}, {"source"}};
constexpr RecordShape kBindingValueRefShape{"struct BindingValueRef", kBindingValueRefMembers};
constexpr json::Variant kBindingProjectionVariants[] = {{"property", VariantKind::Struct},
                                                        {"coalesce", VariantKind::Struct}};
constexpr Member kBindingPropertyMembers[] = {{"target"}, {"source"}, {"alias"}};
constexpr RecordShape kBindingPropertyShape{"struct variant BindingProjection::Property", kBindingPropertyMembers};
constexpr Member kCoalesceMembers[] = {{"refs"}, {"alias"}};
constexpr RecordShape kCoalesceShape{"struct variant BindingProjection::Coalesce", kCoalesceMembers};

constexpr json::Variant kMetricVariants[] = {{"cosine"}, {"euclidean"}, {"manhattan"}};
constexpr json::Variant kAscDescVariants[] = {{"asc"}, {"desc"}};
constexpr json::Variant kPathDirectionVariants[] = {{"out"}, {"in"}, {"both"}};
constexpr json::Variant kEmitVariants[] = {{"none"}, {"before"}, {"after"}, {"all"}};
constexpr json::Variant kAggregateVariants[] = {{"count"}, {"sum"}, {"min"}, {"max"}, {"mean"}};

template <class E, std::size_t N>
Result<E> read_enum(Reader& reader, const json::Variant (&variants)[N]) {
  auto index = QUARN_TRY(json::read_unit_choice(reader, json::ChoiceShape{variants}));
  return static_cast<E>(index);
}

Result<std::optional<Predicate>> read_optional_predicate(Reader& reader) {
  return json::read_optional(reader, read_predicate);
}

}  // namespace

ReadResult<SubTraversal> read_sub_traversal(Reader& reader) {
  SubTraversal out;
  QUARN_TRY(json::read_record(reader, kSubTraversalShape, [&](std::size_t, Reader& r) -> Result<void> {
    out.root = QUARN_TRY(read_ast_node(r));
    return {};
  }));
  return out;
}

ReadResult<RepeatConfig> read_repeat_config(Reader& reader) {
  RepeatConfig out;
  QUARN_TRY(json::read_record(reader, kRepeatShape, [&](std::size_t m, Reader& r) -> Result<void> {
    switch (m) {
      case 0:
        out.traversal = QUARN_TRY(read_sub_traversal(r));
        return {};
      case 1:
        out.times = QUARN_TRY(json::read_optional(r, [](Reader& e) { return json::read_u64(e, kCountTypeText); }));
        return {};
      case 2:
        out.until = QUARN_TRY(read_optional_predicate(r));
        return {};
      case 3:
        out.emit = QUARN_TRY(read_emit_behavior(r));
        return {};
      case 4:
        out.emit_predicate = QUARN_TRY(read_optional_predicate(r));
        return {};
      default:
        out.max_depth = QUARN_TRY(json::read_u64(r, kCountTypeText));
        return {};
    }
  }));
  return out;
}

ReadResult<Projection> read_projection(Reader& reader) {
  std::optional<Projection> out;
  QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kProjectionVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
    if (i == 0) {
      PropertyProjection p;
      QUARN_TRY(json::read_fields(r, kPropertyProjectionShape, p.source, p.alias));
      out.emplace(Projection{std::move(p)});
      return {};
    }
    std::string alias;
    std::optional<Expr> expr;
    QUARN_TRY(json::read_record(r, kExprProjectionShape, [&](std::size_t m, Reader& e) -> Result<void> {
      if (m == 0) return json::read_into(e, alias);
      auto parsed = QUARN_TRY(read_expr(e));
      expr.emplace(std::move(parsed));
      return {};
    }));
    out.emplace(Projection{ExprProjection{std::move(alias), std::move(*expr)}});
    return {};
  }));
  return std::move(*out);
}

ReadResult<BindingTarget> read_binding_target(Reader& reader) {
  std::string name;
  const std::size_t index = QUARN_TRY(
      json::read_choice(reader, json::ChoiceShape{kBindingTargetVariants}, [&](std::size_t, Reader& r) -> Result<void> {
        return json::read_into(r, name);  // only `binding` has content
      }));
  if (index == 0) return BindingTarget{BindingTarget::Current{}};
  return BindingTarget{BindingTarget::Binding{std::move(name)}};
}

ReadResult<BindingValueRef> read_binding_value_ref(Reader& reader) {
  std::optional<BindingTarget> target;
  std::string source;
  QUARN_TRY(json::read_record(reader, kBindingValueRefShape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 1) return json::read_into(r, source);
    auto parsed = QUARN_TRY(read_binding_target(r));
    target.emplace(std::move(parsed));
    return {};
  }));
  return BindingValueRef{std::move(*target), std::move(source)};
}

ReadResult<BindingProjection> read_binding_projection(Reader& reader) {
  std::optional<BindingProjection> out;
  QUARN_TRY(json::read_choice(
      reader, json::ChoiceShape{kBindingProjectionVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
        if (i == 0) {
          std::optional<BindingTarget> target;
          std::string source;
          std::string alias;
          QUARN_TRY(json::read_record(r, kBindingPropertyShape, [&](std::size_t m, Reader& e) -> Result<void> {
            if (m == 1) return json::read_into(e, source);
            if (m == 2) return json::read_into(e, alias);
            auto parsed = QUARN_TRY(read_binding_target(e));
            target.emplace(std::move(parsed));
            return {};
          }));
          out.emplace(BindingProjection{
              BindingProjection::Property{std::move(*target), std::move(source), std::move(alias)}});
          return {};
        }
        BindingProjection::Coalesce c;
        QUARN_TRY(json::read_record(r, kCoalesceShape, [&](std::size_t m, Reader& e) -> Result<void> {
          if (m == 1) return json::read_into(e, c.alias);
          return json::read_list(e, [&](Reader& x) -> Result<void> {
            auto ref = QUARN_TRY(read_binding_value_ref(x));
            c.refs.push_back(std::move(ref));
            return {};
          });
        }));
        out.emplace(BindingProjection{std::move(c)});
        return {};
      }));
  return std::move(*out);
}

ReadResult<VectorDistanceMetric> read_vector_distance_metric(Reader& reader) {
  return read_enum<VectorDistanceMetric>(reader, kMetricVariants);
}
ReadResult<RangeIndexDirection> read_range_index_direction(Reader& reader) {
  return read_enum<RangeIndexDirection>(reader, kAscDescVariants);
}
ReadResult<ShortestPathDirection> read_shortest_path_direction(Reader& reader) {
  return read_enum<ShortestPathDirection>(reader, kPathDirectionVariants);
}
ReadResult<Order> read_order(Reader& reader) { return read_enum<Order>(reader, kAscDescVariants); }
ReadResult<EmitBehavior> read_emit_behavior(Reader& reader) { return read_enum<EmitBehavior>(reader, kEmitVariants); }
ReadResult<AggregateFunction> read_aggregate_function(Reader& reader) {
  return read_enum<AggregateFunction>(reader, kAggregateVariants);
}

}  // namespace quarn::ast
