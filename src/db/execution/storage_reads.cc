// Raw storage reads of the execution context: point reads and limited scans
// through the request write scope's transaction or the request read view.
#include <utility>

#include "base/try.h"
#include "db/execution/execution_context.h"

namespace quarn::db::execution {

namespace {

QuarnDbError storage_error(voreldb::Error error) { return QuarnDbError(std::move(error)); }

template <class T>
std::expected<T, QuarnDbError> from_storage(std::expected<T, voreldb::Error> result) {
  if (!result) return std::unexpected(storage_error(std::move(result).error()));
  return std::move(*result);
}

// Opens a scan through `handle` and drains it under the scope.
template <class Open>
std::expected<std::vector<RawRow>, QuarnDbError> drain_scan(Open&& open, std::optional<std::uint64_t> limit,
                                                            const encoding::v1::DataScope& scope) {
  auto iterator = QUARN_TRY(from_storage(open()));
  return collect_limited(iterator, limit, scope);
}

}  // namespace

base::Bytes ExecutionContext::storage_key(encoding::v1::DataKeyKind kind) const {
  return encoding::v1::Key::data(scope_, std::move(kind)).to_bytes();
}

std::expected<std::optional<base::Bytes>, QuarnDbError> ExecutionContext::get_raw(base::ByteView key) const {
  QUARN_TRY(check_stop());
  if (request_write_scope) return from_storage(request_write_scope->tx->get(key));
  if (request_read_view) return from_storage(request_read_view->get(key));
  return std::unexpected(QuarnDbError::storage_invariant_violated("storage read escaped its request read view"));
}

std::expected<std::vector<RawRow>, QuarnDbError> ExecutionContext::scan_raw_range_limited(
    base::Bytes start, base::Bytes end, std::optional<std::uint64_t> limit) const {
  QUARN_TRY(check_stop());
  if (!request_write_scope && !request_read_view) {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated("storage range scan escaped its request read view"));
  }
  auto [physical_start, physical_end] = encoding::v1::Key::data_range(scope_, std::move(start), std::move(end));
  // A range whose start does not sort below its end holds no key; the
  // storage engine refuses such a range, so it never reaches the scan.
  if (!(physical_start < physical_end)) return std::vector<RawRow>{};
  using Bound = voreldb::BytesRange::Bound;
  const voreldb::BytesRange range{Bound::included(physical_start.to_vector()),
                                  Bound::excluded(physical_end.to_vector())};
  if (request_write_scope) {
    return drain_scan([&] { return request_write_scope->tx->scan(range); }, limit, scope_);
  }
  return drain_scan([&] { return request_read_view->scan(range); }, limit, scope_);
}

std::expected<std::vector<RawRow>, QuarnDbError> ExecutionContext::scan_raw_prefix_limited(
    base::Bytes prefix, std::optional<std::uint64_t> limit) const {
  QUARN_TRY(check_stop());
  if (!request_write_scope && !request_read_view) {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated("storage prefix scan escaped its request read view"));
  }
  const base::Bytes physical = encoding::v1::Key::data_prefix(scope_, std::move(prefix));
  if (request_write_scope) {
    return drain_scan([&] { return request_write_scope->tx->scan_prefix(physical.view()); }, limit, scope_);
  }
  return drain_scan([&] { return request_read_view->scan_prefix(physical.view()); }, limit, scope_);
}

std::expected<std::vector<RawRow>, QuarnDbError> collect_limited(voreldb::DbIterator& iterator,
                                                                 std::optional<std::uint64_t> limit,
                                                                 const encoding::v1::DataScope& scope) {
  std::vector<RawRow> rows;
  if (limit && *limit == 0) return rows;
  for (;;) {
    auto next = iterator.next();
    if (!next) return std::unexpected(storage_error(std::move(next).error()));
    if (!*next) return rows;
    const auto stripped = scope.strip_key((*next)->key.view());
    if (!stripped) {
      return std::unexpected(
          QuarnDbError::storage_invariant_violated("tenant-scoped scan returned key outside tenant prefix"));
    }
    rows.push_back(RawRow{base::Bytes::copy_from(*stripped), std::move((*next)->value)});
    if (limit && rows.size() >= *limit) return rows;
  }
}

}  // namespace quarn::db::execution
