#include "voreldb/txn/pinned_reads.h"

namespace voreldb {

std::expected<DbStateView, Error> open_state_view(const DbInner& inner) {
  if (auto open = inner.check_closed(); !open) return std::unexpected(Error(open.error()));
  return inner.state->view();
}

std::expected<std::optional<BytesRange>, Error> checked_scan_range(const BytesRange& range,
                                                                   const ScanOptions& options) {
  if (auto checked = check_fetch_options(options); !checked) return std::unexpected(std::move(checked).error());
  if (range.is_empty()) return std::nullopt;
  return range;
}

std::expected<std::optional<BytesRange>, Error> checked_prefix_range(quarn::base::ByteView prefix,
                                                                     const BytesRange::Bound& start,
                                                                     const BytesRange::Bound& end,
                                                                     const ScanOptions& options) {
  if (auto checked = check_fetch_options(options); !checked) return std::unexpected(std::move(checked).error());
  // The only refusal is a sub-range that holds no key.
  auto range = from_prefix_and_subrange(prefix, start, end);
  if (!range) return std::nullopt;
  return std::move(*range);
}

std::expected<DbIterator, Error> empty_scan(const ScanOptions& options) {
  auto iterator = DbIterator::create(BytesRange::unbounded(), std::nullopt, {}, std::make_unique<EmptyIterator>(),
                                     std::nullopt, nullptr, options.order);
  if (!iterator) return std::unexpected(Error(iterator.error()));
  return std::move(*iterator);
}

std::vector<std::optional<quarn::base::Bytes>> values_of(std::vector<std::optional<KeyValue>> answers) {
  std::vector<std::optional<quarn::base::Bytes>> values;
  values.reserve(answers.size());
  for (auto& answer : answers) {
    values.push_back(answer ? std::optional<quarn::base::Bytes>(std::move(answer->value)) : std::nullopt);
  }
  return values;
}

}  // namespace voreldb
