// The read operations every read handle offers, and their options.
//
// A handle (`Db`, `DbReader`, `DbSnapshot`, `DbTransaction`, the database's
// own read views) derives from `DbReadOps<Handle>` and supplies the four
// operations with options; `DbReadOps` provides the four short forms, which
// fill in the default options and return the handle's result unchanged.
// Before the read engine, every implementor runs the shared request checks
// below, so a bad range or option is an `Invalid` error, never an abort.
//
// Thread-safety: the option records are plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "voreldb/bytes_range.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/public_error.h"

namespace voreldb {

class DbIterator;

// Which writes a read may see.
enum class ReadVisibility : std::uint8_t {
  // Only writes the oracle reports as durable in the object store.
  RemotePersisted,
  // Every write the oracle reports as committed.
  Committed,
};

// Options of point reads and batched point reads.
struct ReadOptions {
  // Handed unchanged to the filters of every table the read consults.
  std::optional<quarn::base::Bytes> filter_context;
  ReadVisibility visibility = ReadVisibility::Committed;
  // The bound ignores the oracle's committed sequence number.
  bool include_uncommitted = false;
  // Data blocks loaded from the object store go into the block cache.
  bool cache_blocks = true;
};

// Options of range and prefix scans.
struct ScanOptions {
  // How far ahead each table iterator reads, in bytes; turned into whole
  // blocks. At least 1.
  std::uint64_t bytes_to_fetch = 1;
  // Block fetches each table iterator keeps in flight. At least 1.
  std::uint64_t max_fetch_tasks = 1;
  std::optional<quarn::base::Bytes> filter_context;
  ReadVisibility visibility = ReadVisibility::Committed;
  bool include_uncommitted = false;
  // Unlike a point read, a scan by default fills no block cache.
  bool cache_blocks = false;
  IterationOrder order = IterationOrder::Ascending;
};

// Both fetch settings of a scan must be at least 1 (kind Invalid).
std::expected<void, Error> check_fetch_options(const ScanOptions& options);
// The shared checks of a scan request: the range must hold a key and both
// fetch settings must be at least 1. Errors are of kind Invalid.
std::expected<BytesRange, Error> check_scan_request(const BytesRange::Bound& start, const BytesRange::Bound& end,
                                                    const ScanOptions& options);
// The same for a prefix scan: the keys that start with `prefix` inside the
// sub-range given relative to it (both bounds unbounded: the whole prefix).
std::expected<BytesRange, Error> check_prefix_scan_request(quarn::base::ByteView prefix,
                                                           const BytesRange::Bound& start,
                                                           const BytesRange::Bound& end, const ScanOptions& options);

// The provided operations. `Handle` supplies:
//   get_with_options(ByteView, const ReadOptions&)
//       -> std::expected<std::optional<Bytes>, Error>
//   scan_with_options(const BytesRange&, const ScanOptions&)
//       -> std::expected<DbIterator, Error>
//   scan_prefix_with_options(ByteView, const Bound&, const Bound&, const ScanOptions&)
//       -> std::expected<DbIterator, Error>
//   multi_get_with_options(std::span<const Bytes>, const ReadOptions&)
//       -> std::expected<std::vector<std::optional<Bytes>>, Error>
template <class Handle>
class DbReadOps {
 public:
  using Bound = BytesRange::Bound;

  auto get(quarn::base::ByteView key) const {
    const ReadOptions options;
    return self().get_with_options(key, options);
  }
  auto scan(const BytesRange& range) const {
    const ScanOptions options;
    return self().scan_with_options(range, options);
  }
  // The whole prefix when no bounds are given.
  auto scan_prefix(quarn::base::ByteView prefix, const Bound& start = Bound::unbounded(),
                   const Bound& end = Bound::unbounded()) const {
    const ScanOptions options;
    return self().scan_prefix_with_options(prefix, start, end, options);
  }
  auto multi_get(std::span<const quarn::base::Bytes> keys) const {
    const ReadOptions options;
    return self().multi_get_with_options(keys, options);
  }

 private:
  const Handle& self() const { return static_cast<const Handle&>(*this); }
};

}  // namespace voreldb
