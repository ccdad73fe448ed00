// Scans over the rows of one physical vector index: the entry candidates,
// highest layer first; every row of the index, lane by lane, for its
// cleanup; and the reverse-edge sources of one target.
//
// Every scanned key is checked against the keyspace's tenant prefix before
// it is parsed. Results carry the keyspace they came from and the exact key
// bytes the iterator returned, so a writer deletes precisely that row and
// refuses tokens of another keyspace.
//
// The scans are written over any iterator whose `next` returns
// `std::expected<std::optional<voreldb::KeyValue>, voreldb::Error>`.
//
// Thread-safety: a scan is driven by one thread at a time; results are plain
// values.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "db/search/vector/row_keyspace.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"

namespace quarn::db::search::vector {

template <class I>
concept VectorRowIterator = requires(I iterator) {
  { iterator.next() } -> std::same_as<std::expected<std::optional<voreldb::KeyValue>, voreldb::Error>>;
};

// One scanned entry candidate.
struct EntryCandidateScanToken {
  const VectorRowKeyspace* keyspace;
  base::Bytes key;  // the full physical key as stored
  std::uint64_t node;
  std::uint16_t layer;
};

// The entry candidate a physical key holds: none for a key to skip (it does
// not parse, or is another form); an error for a key outside the tenant.
std::expected<std::optional<EntryCandidateScanToken>, QuarnDbError> entry_candidate_of(
    const VectorRowKeyspace& keyspace, const base::Bytes& key);

template <VectorRowIterator I = voreldb::DbIterator>
class BasicEntryCandidateScan {
 public:
  // `keyspace` must outlive the scan.
  BasicEntryCandidateScan(I iterator, const VectorRowKeyspace& keyspace)
      : iterator_(std::move(iterator)), keyspace_(&keyspace) {}

  // The next candidate; none at the end.
  std::expected<std::optional<EntryCandidateScanToken>, QuarnDbError> next() {
    while (true) {
      auto row = iterator_.next();
      if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
      if (!*row) return std::nullopt;
      auto candidate = entry_candidate_of(*keyspace_, (*row)->key);
      if (!candidate) return std::unexpected(std::move(candidate).error());
      if (*candidate) return candidate;
    }
  }

 private:
  I iterator_;
  const VectorRowKeyspace* keyspace_;
};
using EntryCandidateScan = BasicEntryCandidateScan<>;

// One row of a physical index, as the cleanup deletes it.
struct VectorCleanupRow {
  VectorRowKeyspace keyspace;
  base::Bytes key;  // the full physical key as stored
  std::uint64_t input_bytes;
};

inline constexpr std::string_view kCleanupEscapedLane = "vector cleanup scan escaped its bound physical lane";

// Checks one row read from `lane` and measures it.
std::expected<VectorCleanupRow, QuarnDbError> cleanup_row_of(const VectorRowKeyspace& keyspace,
                                                             VectorStorageLane lane, const voreldb::KeyValue& row);

template <VectorRowIterator I = voreldb::DbIterator>
class BasicVectorCleanupScan {
 public:
  // `default_rows` are the rows of the default lane, read by key: a prefix
  // scan of that lane would also meet edge range index keys that begin
  // with the same bytes. Then each lane of `lanes` in order.
  BasicVectorCleanupScan(VectorRowKeyspace keyspace, std::vector<voreldb::KeyValue> default_rows,
                         std::deque<std::pair<VectorStorageLane, I>> lanes)
      : keyspace_(std::move(keyspace)), default_rows_(std::move(default_rows)), lanes_(std::move(lanes)) {}

  const VectorRowKeyspace& keyspace() const { return keyspace_; }

  // The next row; none once every lane is drained.
  std::expected<std::optional<VectorCleanupRow>, QuarnDbError> next() {
    if (next_default_ < default_rows_.size()) {
      const voreldb::KeyValue row = std::move(default_rows_[next_default_++]);
      auto checked = cleanup_row_of(keyspace_, VectorStorageLane::Default, row);
      if (!checked) return std::unexpected(std::move(checked).error());
      return std::move(*checked);
    }
    while (!lanes_.empty()) {
      auto& [lane, iterator] = lanes_.front();
      auto row = iterator.next();
      if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
      if (!*row) {
        lanes_.pop_front();
        continue;
      }
      auto checked = cleanup_row_of(keyspace_, lane, **row);
      if (!checked) return std::unexpected(std::move(checked).error());
      return std::move(*checked);
    }
    return std::nullopt;
  }

 private:
  VectorRowKeyspace keyspace_;
  std::vector<voreldb::KeyValue> default_rows_;
  std::size_t next_default_ = 0;
  std::deque<std::pair<VectorStorageLane, I>> lanes_;
};
using VectorCleanupScan = BasicVectorCleanupScan<>;

// The reverse-edge rows of one target: every key found under its prefix
// (those that did not parse too), and the distinct sources per layer.
class ReverseSourcesForTarget {
 public:
  ReverseSourcesForTarget(VectorRowKeyspace keyspace, std::uint64_t target)
      : keyspace_(std::move(keyspace)), target_(target) {}

  const VectorRowKeyspace& keyspace() const { return keyspace_; }
  const std::vector<base::Bytes>& keys() const { return keys_; }
  const std::map<std::uint16_t, std::vector<std::uint64_t>>& sources() const { return sources_; }
  // Ascending; empty for a layer without sources.
  std::span<const std::uint64_t> sources_at(std::uint16_t layer) const;

  // Takes one scanned row: the key is kept, and its source noted when it is
  // a reverse edge of the target. A key outside the tenant fails.
  std::expected<void, QuarnDbError> add(const base::Bytes& key);

  // Collects every row of `iterator`.
  template <VectorRowIterator I>
  static std::expected<ReverseSourcesForTarget, QuarnDbError> collect(VectorRowKeyspace keyspace,
                                                                      std::uint64_t target, I iterator) {
    ReverseSourcesForTarget result(std::move(keyspace), target);
    while (true) {
      auto row = iterator.next();
      if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
      if (!*row) break;
      auto added = result.add((*row)->key);
      if (!added) return std::unexpected(std::move(added).error());
    }
    return result;
  }

 private:
  VectorRowKeyspace keyspace_;
  std::uint64_t target_;
  std::vector<base::Bytes> keys_;
  // Sorted and deduplicated as they are added.
  std::map<std::uint16_t, std::vector<std::uint64_t>> sources_;
};

}  // namespace quarn::db::search::vector
