// The row iterator contract shared by every stage of a read, flush or
// compaction: memtables, data blocks, tables, merges, filters and the merge
// operator all hand out `RowEntry` values through `RowEntryIterator`.
//
// Rows come in key order (bytewise, a shorter key before its extensions) in
// the direction fixed when the iterator is built; the rows of one key come
// newest first (descending `seq`) in both directions.
//
// An iterator is driven by one owner, which calls `init` once and then any
// sequence of `next` and `seek`, one call after another. Stacks of iterators
// are owned trees: each level holds the levels below it as
// `BoxedRowEntryIterator`, whose calls dispatch to the held iterator and
// return its results unchanged.
//
// Thread-safety: thread-compatible; rows and keys may be shared freely.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/format/row_entry.h"

namespace voreldb {

enum class IterationOrder : std::uint8_t { Ascending, Descending };

// What a read hands back for one key.
struct KeyValue {
  quarn::base::Bytes key;
  quarn::base::Bytes value;
  std::uint64_t seq = 0;
  std::int64_t create_ts = 0;
  std::optional<std::int64_t> expire_ts;

  // REQUIRES: the row holds a value or a merge operand; a tombstone is a
  // program fault ("RowEntry should have a value").
  static KeyValue from(RowEntry row);

  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

using RowResult = std::expected<std::optional<RowEntry>, VorelDBError>;
using VoidResult = std::expected<void, VorelDBError>;

class RowEntryIterator {
 public:
  virtual ~RowEntryIterator() = default;
  // Prepares the iterator; iterators that need it refuse `next` and `seek`
  // before with IteratorNotInitialized.
  virtual VoidResult init() = 0;
  // The next row, or none when the iterator is exhausted.
  virtual RowResult next() = 0;
  // Positions the iterator so that `next` returns the first row whose key is
  // not below `next_key` (not above it when descending).
  virtual VoidResult seek(quarn::base::ByteView next_key) = 0;
};

// An iterator that also reports the bytes it has consumed from its sources.
class TrackedRowEntryIterator : public RowEntryIterator {
 public:
  virtual std::uint64_t bytes_processed() const = 0;
};

using BoxedRowEntryIterator = std::unique_ptr<RowEntryIterator>;

// No rows, ever.
class EmptyIterator final : public RowEntryIterator {
 public:
  VoidResult init() override { return {}; }
  RowResult next() override { return std::nullopt; }
  VoidResult seek(quarn::base::ByteView) override { return {}; }
};

// The bytes a row carries in a merge's accounting: its key plus its payload.
inline std::uint64_t row_bytes(const RowEntry& row) { return row.key.size() + row.value.len(); }

}  // namespace voreldb
