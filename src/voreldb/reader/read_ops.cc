#include "voreldb/reader/read_ops.h"

#include <string>

namespace voreldb {

std::expected<void, Error> check_fetch_options(const ScanOptions& options) {
  if (options.bytes_to_fetch == 0) return std::unexpected(Error("bytes_to_fetch must be at least 1", ErrorKind::invalid()));
  if (options.max_fetch_tasks == 0) return std::unexpected(Error("max_fetch_tasks must be at least 1", ErrorKind::invalid()));
  return {};
}

namespace {

std::expected<BytesRange, Error> as_public(std::expected<BytesRange, std::string> range) {
  if (!range) return std::unexpected(Error(std::move(range).error(), ErrorKind::invalid()));
  return std::move(*range);
}

}  // namespace

std::expected<BytesRange, Error> check_scan_request(const BytesRange::Bound& start, const BytesRange::Bound& end,
                                                    const ScanOptions& options) {
  auto range = as_public(BytesRange::make(start, end));
  if (!range) return range;
  if (auto checked = check_fetch_options(options); !checked) return std::unexpected(std::move(checked).error());
  return range;
}

std::expected<BytesRange, Error> check_prefix_scan_request(quarn::base::ByteView prefix,
                                                           const BytesRange::Bound& start,
                                                           const BytesRange::Bound& end, const ScanOptions& options) {
  auto range = as_public(from_prefix_and_subrange(prefix, start, end));
  if (!range) return range;
  if (auto checked = check_fetch_options(options); !checked) return std::unexpected(std::move(checked).error());
  return range;
}

}  // namespace voreldb
