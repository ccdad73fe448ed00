// The query-side storage view of the vector index: the request's write
// transaction, so a search sees the rows the request staged, or else the
// request read view pinned at the request's start.
//
// It only dispatches: arguments go through unchanged and every result and
// error comes back unchanged.
//
// Thread-safety: holds borrowed references only; the underlying view's rules
// apply.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/execution/read_view.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::search::vector {

class VectorReadView final : public voreldb::DbReadOps<VectorReadView> {
 public:
  using Bound = voreldb::BytesRange::Bound;

  // Both referents must outlive the view.
  static VectorReadView write_transaction(const voreldb::DbTransaction& transaction) {
    return VectorReadView(&transaction);
  }
  static VectorReadView request_view(const execution::StableRequestReadView& view) { return VectorReadView(&view); }

  bool is_write_transaction() const { return std::holds_alternative<const voreldb::DbTransaction*>(form_); }

  std::expected<std::optional<base::Bytes>, voreldb::Error> get_with_options(
      base::ByteView key, const voreldb::ReadOptions& options) const {
    return std::visit([&](const auto* view) { return view->get_with_options(key, options); }, form_);
  }
  std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error> multi_get_with_options(
      std::span<const base::Bytes> keys, const voreldb::ReadOptions& options) const {
    return std::visit([&](const auto* view) { return view->multi_get_with_options(keys, options); }, form_);
  }
  std::expected<voreldb::DbIterator, voreldb::Error> scan_prefix_with_options(
      base::ByteView prefix, const Bound& start, const Bound& end, const voreldb::ScanOptions& options) const {
    return std::visit([&](const auto* view) { return view->scan_prefix_with_options(prefix, start, end, options); },
                      form_);
  }
  std::expected<voreldb::DbIterator, voreldb::Error> scan_with_options(const voreldb::BytesRange& range,
                                                                       const voreldb::ScanOptions& options) const {
    return std::visit([&](const auto* view) { return view->scan_with_options(range, options); }, form_);
  }

 private:
  using Form = std::variant<const voreldb::DbTransaction*, const execution::StableRequestReadView*>;
  explicit VectorReadView(Form form) : form_(form) {}

  Form form_;
};

}  // namespace quarn::db::search::vector
