// What the reads of transactions and snapshots share: both read the
// writer's state up to a pinned sequence number.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db/db_state.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"

namespace voreldb {

// The closed check, then a view of the current state copied under its read
// lock.
std::expected<DbStateView, Error> open_state_view(const DbInner& inner);

// The checked range of a scan; none when it holds no key, which scans
// answer with an empty iterator.
std::expected<std::optional<BytesRange>, Error> checked_scan_range(const BytesRange& range,
                                                                   const ScanOptions& options);
std::expected<std::optional<BytesRange>, Error> checked_prefix_range(quarn::base::ByteView prefix,
                                                                     const BytesRange::Bound& start,
                                                                     const BytesRange::Bound& end,
                                                                     const ScanOptions& options);

// An iterator that yields nothing.
std::expected<DbIterator, Error> empty_scan(const ScanOptions& options);

// Only the values of a batched read's answers.
std::vector<std::optional<quarn::base::Bytes>> values_of(std::vector<std::optional<KeyValue>> answers);

// The read operations of a pinned handle (a transaction, a snapshot) in
// terms of the three it supplies:
//   get_key_value_with_options(ByteView, const ReadOptions&)
//       -> std::expected<std::optional<KeyValue>, Error>
//   multi_get_key_value_with_options(std::span<const Bytes>, const ReadOptions&)
//       -> std::expected<std::vector<std::optional<KeyValue>>, Error>
//   scan_inner(BytesRange, const ScanOptions&, std::optional<Bytes> prefix)
//       -> std::expected<DbIterator, Error>
// A scan whose range holds no key yields nothing and never reaches
// `scan_inner`.
template <class Handle>
class PinnedReadOps : public DbReadOps<Handle> {
 public:
  using Bound = BytesRange::Bound;

  std::expected<std::optional<quarn::base::Bytes>, Error> get_with_options(quarn::base::ByteView key,
                                                                           const ReadOptions& options) const {
    auto answer = self().get_key_value_with_options(key, options);
    if (!answer) return std::unexpected(std::move(answer).error());
    if (!*answer) return std::nullopt;
    return std::move((*answer)->value);
  }

  std::expected<std::vector<std::optional<quarn::base::Bytes>>, Error> multi_get_with_options(
      std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const {
    auto answers = self().multi_get_key_value_with_options(keys, options);
    if (!answers) return std::unexpected(std::move(answers).error());
    return values_of(std::move(*answers));
  }

  std::expected<DbIterator, Error> scan_with_options(const BytesRange& range, const ScanOptions& options) const {
    auto checked = checked_scan_range(range, options);
    if (!checked) return std::unexpected(std::move(checked).error());
    if (!*checked) return empty_scan(options);
    return self().scan_inner(std::move(**checked), options, std::nullopt);
  }

  // The keys that start with `prefix` and whose remainder lies between
  // `start` and `end`.
  std::expected<DbIterator, Error> scan_prefix_with_options(quarn::base::ByteView prefix, const Bound& start,
                                                            const Bound& end, const ScanOptions& options) const {
    auto checked = checked_prefix_range(prefix, start, end, options);
    if (!checked) return std::unexpected(std::move(checked).error());
    if (!*checked) return empty_scan(options);
    return self().scan_inner(std::move(**checked), options, quarn::base::Bytes::copy_from(prefix));
  }

 private:
  const Handle& self() const { return static_cast<const Handle&>(*this); }
};

}  // namespace voreldb
