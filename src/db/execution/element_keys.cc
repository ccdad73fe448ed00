#include "db/execution/element_keys.h"

#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/encoding/v1/keys/key.h"
#include "db/execution/execution_context.h"

namespace quarn::db::execution {

namespace {

constexpr std::uint8_t kNodeFamily = 0x02;
constexpr std::uint8_t kEdgeFamily = 0x04;

std::uint8_t family(planner::ElementKeyspace kind) {
  return kind == planner::ElementKeyspace::NodeProperty ? kNodeFamily : kEdgeFamily;
}

base::Bytes key_with_suffix(planner::ElementKeyspace kind, const planner::KvKeyBytes& bytes, bool trailing_ff) {
  std::vector<std::uint8_t> key;
  key.reserve(10);
  key.push_back(family(kind));
  key.insert(key.end(), bytes.begin(), bytes.end());
  if (trailing_ff) key.push_back(0xFF);
  return base::Bytes(std::move(key));
}

}  // namespace

base::Bytes element_prefix(planner::ElementKeyspace kind) { return base::Bytes(std::vector<std::uint8_t>{family(kind)}); }

base::Bytes element_prefix_end(planner::ElementKeyspace kind) {
  return base::Bytes(std::vector<std::uint8_t>{static_cast<std::uint8_t>(family(kind) + 1)});
}

base::Bytes element_bound_key(planner::ElementKeyspace kind, const planner::KvKeyBytes& bytes) {
  return key_with_suffix(kind, bytes, false);
}

std::pair<base::Bytes, base::Bytes> element_range_bounds(planner::ElementKeyspace kind,
                                                         const planner::KvKeyBound& start,
                                                         const planner::KvKeyBound& end) {
  using B = planner::KvKeyBound;
  base::Bytes start_key = std::visit(base::Overloaded{
                                         [&](const B::Unbounded&) { return element_prefix(kind); },
                                         [&](const B::Included& b) { return key_with_suffix(kind, b.bytes, false); },
                                         [&](const B::Excluded& b) { return key_with_suffix(kind, b.bytes, true); },
                                     },
                                     start.form());
  base::Bytes end_key = std::visit(base::Overloaded{
                                       [&](const B::Unbounded&) { return element_prefix_end(kind); },
                                       [&](const B::Included& b) { return key_with_suffix(kind, b.bytes, true); },
                                       [&](const B::Excluded& b) { return key_with_suffix(kind, b.bytes, false); },
                                   },
                                   end.form());
  return {std::move(start_key), std::move(end_key)};
}

PhysicalElementKey physical_element_key(const encoding::v1::DataScope& scope, const planner::KvKey& key) {
  const std::uint64_t id = key.id();
  encoding::v1::DataKeyKind kind = key.keyspace() == planner::ElementKeyspace::NodeProperty
                                       ? encoding::v1::DataKeyKind(encoding::v1::NodePropertyKey{id})
                                       : encoding::v1::DataKeyKind(encoding::v1::EdgeEndpointsKey{id});
  return {id, key.keyspace(), encoding::v1::Key::data(scope, std::move(kind)).to_bytes()};
}

std::optional<std::uint64_t> parse_element_id(planner::ElementKeyspace kind, base::ByteView key) {
  auto parsed = encoding::v1::DataKeyKind::parse_from_slice(key);
  if (!parsed) return std::nullopt;
  if (kind == planner::ElementKeyspace::NodeProperty) {
    if (const auto* node = std::get_if<encoding::v1::NodePropertyKey>(&parsed->get())) return node->node_id;
    return std::nullopt;
  }
  if (const auto* edge = std::get_if<encoding::v1::EdgeEndpointsKey>(&parsed->get())) return edge->edge_id;
  return std::nullopt;
}

ElementRef element_ref(planner::ElementKeyspace kind, std::uint64_t id) {
  return kind == planner::ElementKeyspace::NodeProperty ? ElementRef::node(id) : ElementRef::edge(id);
}

ExecutionRow search_row(ElementRef element, float distance) {
  RowVirtualProperties properties;
  properties.values.emplace(planner::NonEmptyString::from_static("$distance"),
                            encoding::v1::PropertyValue::f64(static_cast<double>(distance)));
  return ExecutionRow::current_with_virtual_properties(element, std::move(properties));
}

std::expected<std::vector<std::uint64_t>, QuarnDbError> ExecutionContext::scan_element_ids(
    planner::ElementKeyspace kind, std::uint64_t limit) const {
  std::optional<std::uint64_t> row_limit;
  if (limit != 0) row_limit = limit;
  auto rows = QUARN_TRY(scan_raw_range_limited(element_prefix(kind), element_prefix_end(kind), row_limit));
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const RawRow& row : rows) {
    if (auto id = parse_element_id(kind, row.key.view())) ids.push_back(*id);
  }
  return ids;
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::element_rows(planner::ElementKeyspace kind,
                                                                           std::span<const std::uint64_t> ids) const {
  return kind == planner::ElementKeyspace::NodeProperty ? node_rows(ids) : edge_rows(ids);
}

namespace {

// One point read per id, in order; an id without a row gives nothing.
std::expected<ExecutionValue, QuarnDbError> rows_of(const ExecutionContext& context, planner::ElementKeyspace kind,
                                                    std::span<const std::uint64_t> ids) {
  std::vector<ExecutionRow> rows;
  for (const std::uint64_t id : ids) {
    const auto key = physical_element_key(context.scope(), planner::KvKey::from_id(kind, id));
    const auto value = QUARN_TRY(context.get_raw(key.key.view()));
    if (value) rows.push_back(ExecutionRow::current(element_ref(kind, id)));
  }
  return ExecutionValue::stream(std::move(rows));
}

}  // namespace

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::node_rows(std::span<const std::uint64_t> ids) const {
  return rows_of(*this, planner::ElementKeyspace::NodeProperty, ids);
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::edge_rows(std::span<const std::uint64_t> ids) const {
  return rows_of(*this, planner::ElementKeyspace::EdgeEndpoints, ids);
}

}  // namespace quarn::db::execution
