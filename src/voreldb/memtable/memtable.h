// Memtables: the in-memory tables that receive every written row.
//
// `KVTable` indexes rows by `SequencedKey` (key ascending, then sequence
// number descending, so the versions of a key are adjacent, newest first) in
// a skip list with one writer and lock-free readers. The database state
// holds one `WritableKVTable` and a queue of frozen `ImmutableMemtable`s.
//
// Thread-safety: `put` and `record_touched_segments` are called by one
// writer at a time; everything else is safe for concurrent access. A table
// is shared by reference count; iterators keep it alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/ulid.h"
#include "voreldb/bytes_range.h"
#include "voreldb/db_status.h"
#include "voreldb/error.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/manifest/sequence_tracker.h"
#include "voreldb/memtable/skip_list.h"
#include "voreldb/prefix_extractor.h"

namespace voreldb {

struct SequencedKey {
  quarn::base::Bytes user_key;
  std::uint64_t seq = 0;

  friend bool operator==(const SequencedKey&, const SequencedKey&) = default;
  // Key bytewise, then the higher sequence number first.
  friend std::strong_ordering operator<=>(const SequencedKey& a, const SequencedKey& b) {
    if (auto order = quarn::base::compare_bytes(a.user_key, b.user_key); order != 0) return order;
    return b.seq <=> a.seq;
  }
};

// A range over sequenced keys covering every version of the keys of a user
// key range.
struct KVTableInternalKeyRange {
  struct Bound {
    BytesRange::Bound::Kind kind = BytesRange::Bound::Kind::Unbounded;
    SequencedKey key;
  };
  Bound start;
  Bound end;

  static KVTableInternalKeyRange from(const BytesRange& range);
  // [start, end], both inclusive.
  static KVTableInternalKeyRange from_pair(quarn::base::ByteView start, quarn::base::ByteView end);

  bool above_start(const SequencedKey& key) const;  // not before the start bound
  bool below_end(const SequencedKey& key) const;    // not past the end bound
};

struct KVTableMetadata {
  std::uint64_t entry_num = 0;
  std::uint64_t entries_size_in_bytes = 0;
  std::int64_t last_tick = std::numeric_limits<std::int64_t>::min();
  std::uint64_t last_seq = 0;
  std::uint64_t first_seq = 0;
  friend bool operator==(const KVTableMetadata&, const KVTableMetadata&) = default;
};

using DurableResult = std::expected<void, VorelDBError>;
using SegmentSet = std::set<quarn::base::Bytes>;

// The estimated size of a row in a memtable.
std::uint64_t estimated_row_size(const RowEntry& row);

class MemTableIterator;

class KVTable : public std::enable_shared_from_this<KVTable> {
 public:
  struct CompareKeys {
    int operator()(const SequencedKey& a, const SequencedKey& b) const {
      const auto order = a <=> b;
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
  };
  using Map = SkipList<SequencedKey, RowEntry, CompareKeys>;

  static std::shared_ptr<KVTable> create();
  KVTable(const KVTable&) = delete;
  KVTable& operator=(const KVTable&) = delete;

  // Inserts the row, replacing a row with the same key and sequence number.
  // REQUIRES: one writer at a time, and the table is not frozen.
  void put(RowEntry row);

  // Rows of every key, of a key range, or of a key range ascending.
  MemTableIterator iter() const;
  MemTableIterator range(const BytesRange& range, IterationOrder order) const;
  MemTableIterator range_ascending(const BytesRange& range) const;

  bool is_empty() const { return map_.empty(); }
  std::optional<std::uint64_t> last_seq() const;
  std::optional<std::uint64_t> first_seq() const;
  std::uint64_t size() const { return entries_size_in_bytes_.load(std::memory_order_relaxed); }
  KVTableMetadata metadata() const;

  // Set once the table's rows are durable, or with the error that kept them
  // from it.
  const WatchableOnceCell<DurableResult>& durable() const { return durable_; }

  // Records a (sequence number, wall time) pair in the table's tracker.
  void record_sequence(std::uint64_t seq, quarn::base::SystemTime time);
  SequenceTracker sequence_tracker() const;

  SegmentSet touched_segments() const;
  void record_touched_segments(const SegmentSet& segments);
  // True when `prefix` is recorded already, false when it is new and nests
  // with no recorded prefix; InvalidSegmentPrefix when it would nest.
  std::expected<bool, VorelDBError> ensure_valid_segment(const quarn::base::Bytes& prefix) const;

  const Map& map() const { return map_; }

 private:
  KVTable() = default;

  Map map_;
  WatchableOnceCell<DurableResult> durable_;
  std::atomic<std::uint64_t> entries_size_in_bytes_{0};
  std::atomic<std::int64_t> last_tick_{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::uint64_t> last_seq_{0};
  std::atomic<std::uint64_t> first_seq_{std::numeric_limits<std::uint64_t>::max()};
  mutable std::mutex tracker_mutex_;
  SequenceTracker sequence_tracker_ = SequenceTracker::with_config();  // guarded by tracker_mutex_
  mutable std::mutex segments_mutex_;
  SegmentSet touched_segments_;  // guarded by segments_mutex_
};

// The rows of one range of a table as a row iterator. Both orders give the
// versions of one key newest first. Seeks move forward only.
class MemTableIterator final : public RowEntryIterator {
 public:
  MemTableIterator(std::shared_ptr<const KVTable> table, KVTableInternalKeyRange range, IterationOrder order);

  VoidResult init() override { return {}; }
  RowResult next() override { return next_sync(); }
  VoidResult seek(quarn::base::ByteView target) override;

  std::optional<RowEntry> next_sync();

 private:
  // The row under the cursor when it lies in the range.
  std::optional<RowEntry> current_in_range() const;

  std::shared_ptr<const KVTable> table_;
  KVTableInternalKeyRange range_;
  IterationOrder order_;
  KVTable::Map::Cursor cursor_;
  std::optional<RowEntry> held_;
  // Descending only: versions of the key being emitted, newest on top.
  std::vector<RowEntry> pending_;
};

class WritableKVTable {
 public:
  WritableKVTable() : table_(KVTable::create()) {}
  // Takes over a filled table (a memtable rebuilt from the WAL).
  explicit WritableKVTable(std::shared_ptr<KVTable> table) : table_(std::move(table)) {}

  void put(RowEntry row) { table_->put(std::move(row)); }
  bool is_empty() const { return table_->is_empty(); }
  KVTableMetadata metadata() const { return table_->metadata(); }
  void record_touched_segments(const SegmentSet& segments) { table_->record_touched_segments(segments); }
  const std::shared_ptr<KVTable>& table() const { return table_; }

 private:
  std::shared_ptr<KVTable> table_;
};

class ImmutableMemtable {
 public:
  ImmutableMemtable(std::shared_ptr<KVTable> table, std::uint64_t recent_flushed_wal_id);

  // A frozen copy holding only the rows above `seq`, with their segments
  // recorded when an extractor is given.
  std::expected<std::shared_ptr<ImmutableMemtable>, VorelDBError> filter_after_seq(
      std::uint64_t seq, const PrefixExtractor* extractor) const;

  SegmentSet touched_segments() const { return table_->touched_segments(); }
  const std::shared_ptr<KVTable>& table() const { return table_; }
  std::uint64_t recent_flushed_wal_id() const { return recent_flushed_wal_id_; }
  const WatchableOnceCell<DurableResult>& flushed() const { return flushed_; }
  const SequenceTracker& sequence_tracker() const { return sequence_tracker_; }

  // The ids of the level-0 tables this memtable becomes: one per touched
  // segment in prefix order, or one without segments. The flush tracker
  // draws them when it admits the memtable, in memtable order, so a table
  // not yet in the manifest is never older than one already recorded (the
  // garbage collector's cutoff relies on it). REQUIRES: assigned once, by
  // the tracker, before the memtable reaches an upload task; read only by
  // that task afterwards (the job channel orders the two).
  void assign_l0_table_ids(std::vector<quarn::base::Ulid> ids) { l0_table_ids_ = std::move(ids); }
  const std::vector<quarn::base::Ulid>& l0_table_ids() const { return l0_table_ids_; }

 private:
  std::shared_ptr<KVTable> table_;
  std::vector<quarn::base::Ulid> l0_table_ids_;
  std::uint64_t recent_flushed_wal_id_;
  WatchableOnceCell<DurableResult> flushed_;
  SequenceTracker sequence_tracker_;
};

// The key's segment prefix under `extractor`, sharing the key's buffer;
// EmptySegmentPrefix when the extractor gives none or an empty one.
std::expected<quarn::base::Bytes, VorelDBError> extract_segment_prefix(const PrefixExtractor& extractor,
                                                                      const quarn::base::Bytes& key);

}  // namespace voreldb
