#include "db/execution/read_view.h"

#include <utility>

#include "base/program_fault.h"

namespace quarn::db::execution {

namespace {

const voreldb::DbSnapshot& handle_of(const StableRequestReadView::Snapshot& form) { return *form.snapshot; }
const voreldb::DbReader& handle_of(const StableRequestReadView::PinnedReader& form) { return *form.reader; }

// Every field, nested ones included: the manifest's id and content, the
// durable sequence number, the memtable segments and the close reason.
bool same_status(const voreldb::DbStatus& a, const voreldb::DbStatus& b) {
  return a.current_manifest == b.current_manifest && a.durable_seq == b.durable_seq &&
         a.memtable_segments == b.memtable_segments && a.close_reason == b.close_reason;
}

}  // namespace

StableRequestReadView StableRequestReadView::snapshot(std::shared_ptr<const voreldb::DbSnapshot> snapshot) {
  if (!snapshot) base::program_fault("request read view needs a snapshot");
  return StableRequestReadView(Snapshot{std::move(snapshot)});
}

StableRequestReadView StableRequestReadView::acquire_on_reader(std::shared_ptr<const voreldb::DbReader> reader) {
  if (!reader) base::program_fault("request read view needs a reader");
  voreldb::DbStatus status = reader->status();
  return StableRequestReadView(PinnedReader{std::move(reader), std::move(status)});
}

std::expected<StableRequestReadView, QuarnDbError> StableRequestReadView::acquire_on_writer(const voreldb::Db& db) {
  if (auto open = db.check_closed(); !open) return std::unexpected(QuarnDbError(std::move(open).error()));
  auto taken = db.snapshot();
  if (!taken) return std::unexpected(QuarnDbError(std::move(taken).error()));
  return snapshot(std::move(*taken));
}

std::expected<std::optional<base::Bytes>, voreldb::Error> StableRequestReadView::get_with_options(
    base::ByteView key, const voreldb::ReadOptions& options) const {
  return std::visit([&](const auto& form) { return handle_of(form).get_with_options(key, options); }, form_);
}

std::expected<voreldb::DbIterator, voreldb::Error> StableRequestReadView::scan_with_options(
    const voreldb::BytesRange& range, const voreldb::ScanOptions& options) const {
  return std::visit([&](const auto& form) { return handle_of(form).scan_with_options(range, options); }, form_);
}

std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error> StableRequestReadView::multi_get_with_options(
    std::span<const base::Bytes> keys, const voreldb::ReadOptions& options) const {
  return std::visit([&](const auto& form) { return handle_of(form).multi_get_with_options(keys, options); }, form_);
}

std::expected<voreldb::DbIterator, voreldb::Error> StableRequestReadView::scan_prefix_with_options(
    base::ByteView prefix, const Bound& start, const Bound& end, const voreldb::ScanOptions& options) const {
  return std::visit([&](const auto& form) { return handle_of(form).scan_prefix_with_options(prefix, start, end, options); }, form_);
}

std::expected<void, QuarnDbError> StableRequestReadView::validate() const {
  const auto* pinned = std::get_if<PinnedReader>(&form_);
  if (pinned == nullptr || same_status(pinned->pinned_status, pinned->reader->status())) return {};
  return std::unexpected(QuarnDbError::request_read_view_changed());
}

}  // namespace quarn::db::execution
