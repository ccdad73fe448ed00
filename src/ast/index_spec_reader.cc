// Reader of IndexSpec: a one-member object naming the kind, whose value holds
// the kind's members as an object or as an array in declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ast/index_spec.h"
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

constexpr json::Variant kKindVariants[] = {
    {"node_equality", VariantKind::Struct}, {"node_range", VariantKind::Struct},
    {"edge_equality", VariantKind::Struct}, {"edge_range", VariantKind::Struct},
    {"node_vector", VariantKind::Struct},   {"node_text", VariantKind::Struct},
    {"edge_vector", VariantKind::Struct},   {"edge_text", VariantKind::Struct},
};

constexpr Member kEqualityMembers[] = {{"label"}, {"property"}, {"unique", Presence::Defaulted}};
constexpr Member kRangeMembers[] = {{"label"}, {"property"}, {"direction", Presence::Defaulted}};
constexpr Member kEdgeEqualityMembers[] = {{"label"}, {"property"}};
constexpr Member kVectorMembers[] = {
    {"label"}, {"property"}, {"dimension"}, {"metric"}, {"tenant_property", Presence::Optional}};
constexpr Member kTextMembers[] = {
    {"label"}, {"property"}, {"tenant_property", Presence::Optional}};

constexpr RecordShape kNodeEquality{"struct variant IndexSpec::NodeEquality", kEqualityMembers};
constexpr RecordShape kNodeRange{"struct variant IndexSpec::NodeRange", kRangeMembers};
constexpr RecordShape kEdgeEquality{"struct variant IndexSpec::EdgeEquality", kEdgeEqualityMembers};
constexpr RecordShape kEdgeRange{"struct variant IndexSpec::EdgeRange", kRangeMembers};
constexpr RecordShape kNodeVector{"struct variant IndexSpec::NodeVector", kVectorMembers};
constexpr RecordShape kNodeText{"struct variant IndexSpec::NodeText", kTextMembers};
constexpr RecordShape kEdgeVector{"struct variant IndexSpec::EdgeVector", kVectorMembers};
constexpr RecordShape kEdgeText{"struct variant IndexSpec::EdgeText", kTextMembers};

// The expected text of a dimension, which is never 0.
constexpr std::string_view kNonZeroText = "a nonzero u64";

Result<std::uint64_t> read_nonzero_u64(Reader& reader) {
  const std::uint64_t value = QUARN_TRY(json::read_u64(reader, kNonZeroText));
  if (value == 0)
    return std::unexpected(
        reader.error_at_last(json::invalid_value(json::found_unsigned(0), kNonZeroText)));
  return value;
}

template <class Kind>
Result<Kind> read_equality(Reader& reader, const RecordShape& shape) {
  Kind out;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 0) return json::read_into(r, out.label);
    if (m == 1) return json::read_into(r, out.property);
    if constexpr (requires { out.unique; }) {
      return json::read_into(r, out.unique);
    } else {
      base::program_fault("edge equality index read a third member");
    }
  }));
  return out;
}

template <class Kind>
Result<Kind> read_range(Reader& reader, const RecordShape& shape) {
  Kind out;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 0) return json::read_into(r, out.label);
    if (m == 1) return json::read_into(r, out.property);
    out.direction = QUARN_TRY(read_range_index_direction(r));
    return {};
  }));
  return out;
}

template <class Kind>
Result<Kind> read_vector(Reader& reader, const RecordShape& shape) {
  Kind out;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t m, Reader& r) -> Result<void> {
    switch (m) {
      case 0:
        return json::read_into(r, out.label);
      case 1:
        return json::read_into(r, out.property);
      case 2:
        out.dimension = QUARN_TRY(read_nonzero_u64(r));
        return {};
      case 3:
        out.metric = QUARN_TRY(read_vector_distance_metric(r));
        return {};
      default:
        return json::read_into(r, out.tenant_property);
    }
  }));
  return out;
}

template <class Kind>
Result<Kind> read_text(Reader& reader, const RecordShape& shape) {
  Kind out;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 0) return json::read_into(r, out.label);
    if (m == 1) return json::read_into(r, out.property);
    return json::read_into(r, out.tenant_property);
  }));
  return out;
}

Result<IndexSpec::Form> read_kind(Reader& reader, IndexSpec::Kind kind) {
  using K = IndexSpec::Kind;
  switch (kind) {
    case K::NodeEquality:
      return read_equality<IndexSpec::NodeEquality>(reader, kNodeEquality);
    case K::NodeRange:
      return read_range<IndexSpec::NodeRange>(reader, kNodeRange);
    case K::EdgeEquality:
      return read_equality<IndexSpec::EdgeEquality>(reader, kEdgeEquality);
    case K::EdgeRange:
      return read_range<IndexSpec::EdgeRange>(reader, kEdgeRange);
    case K::NodeVector:
      return read_vector<IndexSpec::NodeVector>(reader, kNodeVector);
    case K::NodeText:
      return read_text<IndexSpec::NodeText>(reader, kNodeText);
    case K::EdgeVector:
      return read_vector<IndexSpec::EdgeVector>(reader, kEdgeVector);
    case K::EdgeText:
      return read_text<IndexSpec::EdgeText>(reader, kEdgeText);
  }
  base::program_fault("index kind out of range");
}

}  // namespace

ReadResult<IndexSpec> read_index_spec(Reader& reader) {
  std::optional<IndexSpec> out;
  QUARN_TRY(json::read_choice(
      reader, json::ChoiceShape{kKindVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
        auto content = QUARN_TRY(read_kind(r, static_cast<IndexSpec::Kind>(i)));
        out.emplace(IndexSpec{std::move(content)});
        return {};
      }));
  return std::move(*out);
}

}  // namespace quarn::ast
