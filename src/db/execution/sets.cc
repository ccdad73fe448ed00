#include "db/execution/sets.h"

#include <cstdint>
#include <limits>
#include <set>

#include "base/program_fault.h"
#include "base/try.h"

namespace quarn::db::execution {

std::expected<std::vector<ExecutionRow>, QuarnDbError> stream_rows(std::string_view op,
                                                                   ExecutionValue value) {
  switch (value.kind()) {
    case ExecutionValue::Kind::Stream:
      return std::move(value.as_stream());
    case ExecutionValue::Kind::FoldedStream:
      return std::unexpected(QuarnDbError::query(
          std::string(op) + " expected stream input, got folded stream; use unfold first"));
    default: {
      std::string message = std::string(op) + " expected stream input, got ";
      append_debug(message, value);
      return std::unexpected(QuarnDbError::query(std::move(message)));
    }
  }
}

RowDistinctKey RowDistinctKey::from(const ExecutionRow& row) {
  if (row.current_element) return RowDistinctKey(*row.current_element);
  Composite composite;
  composite.bindings.reserve(row.bindings.size());
  for (const auto& [name, element] : row.bindings)
    composite.bindings.emplace_back(name.value(), element);
  if (row.path_visible) composite.path = row.path.elements;
  if (row.sack.value) composite.sack_value_debug = row.sack.value->to_debug_string();
  composite.sack_visible = row.sack.visible;
  return RowDistinctKey(std::move(composite));
}

std::vector<ExecutionRow> distinct_rows(std::vector<ExecutionRow> rows) {
  std::set<RowDistinctKey> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!seen.insert(RowDistinctKey::from(rows[i])).second) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  return rows;
}

std::vector<ExecutionScalar> scalar_items(ExecutionValue value) {
  switch (value.kind()) {
    case ExecutionValue::Kind::Count: {
      constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
      const std::uint64_t count = value.as_count();
      return {ExecutionScalar::value(
          PropertyValue::i64(static_cast<std::int64_t>(count > kMax ? kMax : count)))};
    }
    case ExecutionValue::Kind::Bool:
      return {ExecutionScalar::value(PropertyValue::boolean(value.as_bool()))};
    case ExecutionValue::Kind::Scalars:
      return std::move(value.as_scalars());
    default:
      base::program_fault("scalar items need a count, bool or scalars value");
  }
}

std::vector<ExecutionScalar> distinct_scalars(std::vector<ExecutionScalar> items) {
  std::set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!seen.insert(debug_text(items[i])).second) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  return items;
}

std::expected<ExecutionValue, QuarnDbError> distinct(ExecutionValue input) {
  switch (input.kind()) {
    case ExecutionValue::Kind::Stream:
      return ExecutionValue::stream(distinct_rows(std::move(input.as_stream())));
    case ExecutionValue::Kind::FoldedStream:
      return std::unexpected(QuarnDbError::query(
          "distinct expected stream input, got folded stream; use unfold first"));
    case ExecutionValue::Kind::Count:
    case ExecutionValue::Kind::Bool:
    case ExecutionValue::Kind::Scalars:
      return ExecutionValue::scalars(distinct_scalars(scalar_items(std::move(input))));
    case ExecutionValue::Kind::IndexDdlReceipt:
    case ExecutionValue::Kind::IndexOperationStatus:
      break;
  }
  return std::unexpected(QuarnDbError::query("distinct cannot consume an index lifecycle value"));
}

namespace {

std::vector<ExecutionRow> concat(std::vector<std::vector<ExecutionRow>> streams) {
  std::size_t total = 0;
  for (const auto& stream : streams) total += stream.size();
  std::vector<ExecutionRow> rows;
  rows.reserve(total);
  for (auto& stream : streams) {
    for (auto& row : stream) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ExecutionRow> intersect(std::vector<std::vector<ExecutionRow>> streams) {
  if (streams.empty()) return {};
  // Whole rows under the total order.
  std::vector<std::set<ExecutionRow>> others;
  others.reserve(streams.size() - 1);
  for (std::size_t i = 1; i < streams.size(); ++i) {
    others.emplace_back(std::make_move_iterator(streams[i].begin()),
                        std::make_move_iterator(streams[i].end()));
  }
  std::set<ExecutionRow> met;
  std::vector<ExecutionRow> kept;
  for (ExecutionRow& row : streams.front()) {
    if (met.contains(row)) continue;
    bool everywhere = true;
    for (const auto& other : others) {
      if (!other.contains(row)) {
        everywhere = false;
        break;
      }
    }
    if (everywhere) kept.push_back(row);
    met.insert(std::move(row));
  }
  return kept;
}

}  // namespace

std::vector<ExecutionRow> merge_streams(std::vector<std::vector<ExecutionRow>> streams,
                                        planner::ExecMergeMode mode) {
  switch (mode) {
    case planner::ExecMergeMode::PointIdBatches:
      return concat(std::move(streams));
    case planner::ExecMergeMode::Union:
      return distinct_rows(concat(std::move(streams)));
    case planner::ExecMergeMode::Intersection:
      return intersect(std::move(streams));
  }
  base::program_fault("unknown merge mode");
}

std::expected<ExecutionValue, QuarnDbError> merge_values(std::vector<ExecutionValue> values,
                                                         planner::ExecMergeMode mode) {
  std::vector<std::vector<ExecutionRow>> streams;
  streams.reserve(values.size());
  for (ExecutionValue& value : values) {
    std::vector<ExecutionRow> rows = QUARN_TRY(stream_rows("merge", std::move(value)));
    streams.push_back(std::move(rows));
  }
  return ExecutionValue::stream(merge_streams(std::move(streams), mode));
}

}  // namespace quarn::db::execution
