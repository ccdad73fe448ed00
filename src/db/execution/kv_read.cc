// The kv_read step: elements read by their storage keys. Only keys are
// read; stored values are never decoded.
#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/execution/element_keys.h"
#include "db/execution/execution_context.h"

namespace quarn::db::execution {

namespace {

std::optional<std::uint64_t> plan_limit(const std::optional<planner::PositiveUsize>& limit) {
  if (!limit) return std::nullopt;
  return limit->value();
}

// The ids of the scanned keys of `kind`, in scan order; other keys are
// skipped (they still used up a place of the limit).
std::vector<std::uint64_t> scanned_ids(planner::ElementKeyspace kind, const std::vector<RawRow>& rows) {
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const RawRow& row : rows) {
    if (auto id = parse_element_id(kind, row.key.view())) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::execute_kv_read(const planner::KvReadPlan& plan) {
  using Plan = planner::KvReadPlan;
  return std::visit(
      base::Overloaded{
          [&](const Plan::Get& get) -> std::expected<ExecutionValue, QuarnDbError> {
            const auto key = physical_element_key(scope_, get.key);
            const auto value = QUARN_TRY(get_raw(key.key.view()));
            std::vector<ExecutionRow> rows;
            if (value) rows.push_back(ExecutionRow::current(element_ref(key.keyspace, key.id)));
            return ExecutionValue::stream(std::move(rows));
          },
          [&](const planner::KvMultiGetPlan& batch) -> std::expected<ExecutionValue, QuarnDbError> {
            // Reads in key order, one at a time; rows go back in input order.
            std::vector<std::pair<std::uint64_t, ExecutionRow>> found;
            for (const auto& [kv_key, position] : batch.keyed_original_positions()) {
              const auto key = physical_element_key(scope_, kv_key);
              const auto value = QUARN_TRY(get_raw(key.key.view()));
              if (value) found.emplace_back(position, ExecutionRow::current(element_ref(key.keyspace, key.id)));
            }
            std::stable_sort(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<ExecutionRow> rows;
            rows.reserve(found.size());
            for (auto& entry : found) rows.push_back(std::move(entry.second));
            return ExecutionValue::stream(std::move(rows));
          },
          [&](const Plan::RangeScan& scan) -> std::expected<ExecutionValue, QuarnDbError> {
            auto [start, end] = element_range_bounds(scan.keyspace, scan.start, scan.end);
            const auto rows =
                QUARN_TRY(scan_raw_range_limited(std::move(start), std::move(end), plan_limit(scan.limit)));
            const std::vector<std::uint64_t> ids = scanned_ids(scan.keyspace, rows);
            return element_rows(scan.keyspace, ids);
          },
          [&](const Plan::PrefixScan& scan) -> std::expected<ExecutionValue, QuarnDbError> {
            std::vector<std::uint8_t> prefix = element_prefix(scan.keyspace).to_vector();
            prefix.insert(prefix.end(), scan.prefix.begin(), scan.prefix.end());
            const auto rows =
                QUARN_TRY(scan_raw_prefix_limited(base::Bytes(std::move(prefix)), plan_limit(scan.limit)));
            const std::vector<std::uint64_t> ids = scanned_ids(scan.keyspace, rows);
            return element_rows(scan.keyspace, ids);
          },
      },
      plan.form());
}

}  // namespace quarn::db::execution
