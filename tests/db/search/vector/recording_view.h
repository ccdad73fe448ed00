// A storage view over another (a transaction, a snapshot) that records the
// keys of every storage call made through it and can fail the next call.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/read_ops.h"

namespace quarn::db::search::vector::testing {

template <class Inner>
class RecordingView : public voreldb::DbReadOps<RecordingView<Inner>> {
 public:
  using Bound = voreldb::BytesRange::Bound;
  explicit RecordingView(const Inner& inner) : inner_(&inner) {}

  // The keys of each call, in call order; a prefix scan records its prefix.
  mutable std::vector<std::vector<base::Bytes>> calls;
  // Makes the next call fail with this error.
  mutable std::optional<voreldb::Error> fail_next;
  // Runs at the start of every call (a test advances its clock here).
  std::function<void()> on_call;

  std::expected<std::optional<base::Bytes>, voreldb::Error> get_with_options(
      base::ByteView key, const voreldb::ReadOptions& options) const {
    calls.push_back({base::Bytes::copy_from(key)});
    if (auto error = take_failure()) return std::unexpected(std::move(*error));
    return inner_->get_with_options(key, options);
  }
  std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error> multi_get_with_options(
      std::span<const base::Bytes> keys, const voreldb::ReadOptions& options) const {
    calls.emplace_back(keys.begin(), keys.end());
    if (auto error = take_failure()) return std::unexpected(std::move(*error));
    return inner_->multi_get_with_options(keys, options);
  }
  auto scan_prefix_with_options(base::ByteView prefix, const Bound& start, const Bound& end,
                                const voreldb::ScanOptions& options) const {
    calls.push_back({base::Bytes::copy_from(prefix)});
    if (on_call) on_call();
    return inner_->scan_prefix_with_options(prefix, start, end, options);
  }

 private:
  std::optional<voreldb::Error> take_failure() const {
    if (on_call) on_call();
    return std::exchange(fail_next, std::nullopt);
  }

  const Inner* inner_;
};

}  // namespace quarn::db::search::vector::testing
