#include "db/execution/read_view.h"

#include <utility>

#include "base/program_fault.h"

namespace quarn::db::execution {

StableRequestReadView StableRequestReadView::snapshot(std::shared_ptr<const voreldb::DbSnapshot> snapshot) {
  if (!snapshot) base::program_fault("request read view needs a snapshot");
  return StableRequestReadView(Snapshot{std::move(snapshot)});
}

std::expected<StableRequestReadView, QuarnDbError> StableRequestReadView::acquire_on_writer(const voreldb::Db& db) {
  if (auto open = db.check_closed(); !open) return std::unexpected(QuarnDbError(std::move(open).error()));
  auto taken = db.snapshot();
  if (!taken) return std::unexpected(QuarnDbError(std::move(taken).error()));
  return snapshot(std::move(*taken));
}

std::expected<std::optional<base::Bytes>, voreldb::Error> StableRequestReadView::get_with_options(
    base::ByteView key, const voreldb::ReadOptions& options) const {
  return form_.snapshot->get_with_options(key, options);
}

std::expected<voreldb::DbIterator, voreldb::Error> StableRequestReadView::scan_with_options(
    const voreldb::BytesRange& range, const voreldb::ScanOptions& options) const {
  return form_.snapshot->scan_with_options(range, options);
}

std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error> StableRequestReadView::multi_get_with_options(
    std::span<const base::Bytes> keys, const voreldb::ReadOptions& options) const {
  return form_.snapshot->multi_get_with_options(keys, options);
}

std::expected<voreldb::DbIterator, voreldb::Error> StableRequestReadView::scan_prefix_with_options(
    base::ByteView prefix, const Bound& start, const Bound& end, const voreldb::ScanOptions& options) const {
  return form_.snapshot->scan_prefix_with_options(prefix, start, end, options);
}

std::expected<void, QuarnDbError> StableRequestReadView::validate() const { return {}; }

}  // namespace quarn::db::execution
