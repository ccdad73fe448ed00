#include "voreldb/memtable/memtable.h"

#include <algorithm>

#include "base/program_fault.h"
#include "voreldb/utils.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;
using BoundKind = BytesRange::Bound::Kind;

namespace {

constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();

KVTableInternalKeyRange::Bound internal_bound(const BytesRange::Bound& bound, bool is_start) {
  if (bound.kind == BoundKind::Unbounded) return {};
  // Included start and excluded end sit before every version of the key;
  // excluded start and included end after every version.
  const bool before_versions = (bound.kind == BoundKind::Included) == is_start;
  return {bound.kind, SequencedKey{Bytes(bound.key), before_versions ? kMaxSeq : 0}};
}

bool is_proper_prefix(ByteView prefix, ByteView of) {
  return prefix.size() < of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

}  // namespace

KVTableInternalKeyRange KVTableInternalKeyRange::from(const BytesRange& range) {
  return {internal_bound(range.start, true), internal_bound(range.end, false)};
}

KVTableInternalKeyRange KVTableInternalKeyRange::from_pair(ByteView start, ByteView end) {
  return {{BoundKind::Included, SequencedKey{Bytes::copy_from(start), kMaxSeq}},
          {BoundKind::Included, SequencedKey{Bytes::copy_from(end), 0}}};
}

bool KVTableInternalKeyRange::above_start(const SequencedKey& key) const {
  switch (start.kind) {
    case BoundKind::Included: return key >= start.key;
    case BoundKind::Excluded: return key > start.key;
    case BoundKind::Unbounded: return true;
  }
  return true;
}

bool KVTableInternalKeyRange::below_end(const SequencedKey& key) const {
  switch (end.kind) {
    case BoundKind::Included: return key <= end.key;
    case BoundKind::Excluded: return key < end.key;
    case BoundKind::Unbounded: return true;
  }
  return true;
}

std::uint64_t estimated_row_size(const RowEntry& row) {
  return row.key.size() + row.value.len() + 8 + (row.create_ts ? 8 : 0) + (row.expire_ts ? 8 : 0);
}

// ---- KVTable ----------------------------------------------------------------

std::shared_ptr<KVTable> KVTable::create() { return std::shared_ptr<KVTable>(new KVTable()); }

void KVTable::put(RowEntry row) {
  SequencedKey key{row.key, row.seq};
  if (row.create_ts) atomic_fetch_max(last_tick_, *row.create_ts);
  atomic_fetch_max(last_seq_, row.seq);
  atomic_fetch_min(first_seq_, row.seq);
  const std::uint64_t size = estimated_row_size(row);
  if (auto replaced = map_.insert_or_replace(std::move(key), std::move(row))) {
    entries_size_in_bytes_.fetch_sub(estimated_row_size(*replaced), std::memory_order_relaxed);
  }
  entries_size_in_bytes_.fetch_add(size, std::memory_order_relaxed);
}

MemTableIterator KVTable::iter() const { return range(BytesRange::unbounded(), IterationOrder::Ascending); }

MemTableIterator KVTable::range(const BytesRange& range, IterationOrder order) const {
  return MemTableIterator(shared_from_this(), KVTableInternalKeyRange::from(range), order);
}

MemTableIterator KVTable::range_ascending(const BytesRange& range) const {
  return this->range(range, IterationOrder::Ascending);
}

std::optional<std::uint64_t> KVTable::last_seq() const {
  if (is_empty()) return std::nullopt;
  return last_seq_.load();
}

std::optional<std::uint64_t> KVTable::first_seq() const {
  if (is_empty()) return std::nullopt;
  return first_seq_.load();
}

KVTableMetadata KVTable::metadata() const {
  const std::uint64_t count = map_.size();
  return {count, size(), last_tick_.load(), count == 0 ? 0 : last_seq_.load(), count == 0 ? 0 : first_seq_.load()};
}

void KVTable::record_sequence(std::uint64_t seq, quarn::base::SystemTime time) {
  std::lock_guard lock(tracker_mutex_);
  sequence_tracker_.insert(seq, time);
}

SequenceTracker KVTable::sequence_tracker() const {
  std::lock_guard lock(tracker_mutex_);
  return sequence_tracker_;
}

SegmentSet KVTable::touched_segments() const {
  std::lock_guard lock(segments_mutex_);
  return touched_segments_;
}

void KVTable::record_touched_segments(const SegmentSet& segments) {
  if (segments.empty()) return;
  std::lock_guard lock(segments_mutex_);
  if (touched_segments_.empty()) {
    touched_segments_ = segments;
  } else {
    touched_segments_.insert(segments.begin(), segments.end());
  }
}

std::expected<bool, VorelDBError> KVTable::ensure_valid_segment(const Bytes& prefix) const {
  std::lock_guard lock(segments_mutex_);
  auto after = touched_segments_.upper_bound(prefix);
  if (after != touched_segments_.begin()) {
    const Bytes& below = *std::prev(after);
    if (below == prefix) return true;
    if (is_proper_prefix(below, prefix)) {
      return std::unexpected(VorelDBError(error_data::InvalidSegmentPrefix{prefix, below}));
    }
  }
  if (after != touched_segments_.end() && is_proper_prefix(prefix, *after)) {
    return std::unexpected(VorelDBError(error_data::InvalidSegmentPrefix{prefix, *after}));
  }
  return false;
}

// ---- MemTableIterator -------------------------------------------------------

MemTableIterator::MemTableIterator(std::shared_ptr<const KVTable> table, KVTableInternalKeyRange range,
                                   IterationOrder order)
    : table_(std::move(table)), range_(std::move(range)), order_(order), cursor_(&table_->map()) {
  if (order_ == IterationOrder::Ascending) {
    switch (range_.start.kind) {
      case BoundKind::Included: cursor_.seek_ge(range_.start.key); break;
      case BoundKind::Excluded: cursor_.seek_gt(range_.start.key); break;
      case BoundKind::Unbounded: cursor_.seek_first(); break;
    }
    held_ = current_in_range();
  } else {
    switch (range_.end.kind) {
      case BoundKind::Included: cursor_.seek_le(range_.end.key); break;
      case BoundKind::Excluded: cursor_.seek_lt(range_.end.key); break;
      case BoundKind::Unbounded: cursor_.seek_last(); break;
    }
    held_ = current_in_range();
  }
}

std::optional<RowEntry> MemTableIterator::current_in_range() const {
  if (!cursor_.valid()) return std::nullopt;
  const SequencedKey& key = cursor_.key();
  if (!range_.above_start(key) || !range_.below_end(key)) return std::nullopt;
  return cursor_.value();
}

std::optional<RowEntry> MemTableIterator::next_sync() {
  if (order_ == IterationOrder::Ascending) {
    std::optional<RowEntry> result = std::move(held_);
    held_.reset();
    if (result && cursor_.valid()) {
      cursor_.next();
      held_ = current_in_range();
    }
    return result;
  }
  if (!pending_.empty()) {
    RowEntry top = std::move(pending_.back());
    pending_.pop_back();
    return top;
  }
  if (!held_) return std::nullopt;
  // The cursor meets the versions of one key oldest first; gather them so
  // that the newest comes out first.
  pending_.push_back(std::move(*held_));
  held_.reset();
  while (cursor_.valid()) {
    cursor_.prev();
    std::optional<RowEntry> row = current_in_range();
    if (!row) break;
    if (row->key != pending_.front().key) {
      held_ = std::move(row);
      break;
    }
    pending_.push_back(std::move(*row));
  }
  RowEntry top = std::move(pending_.back());
  pending_.pop_back();
  return top;
}

VoidResult MemTableIterator::seek(ByteView target) {
  const Bytes target_key = Bytes::copy_from(target);
  if (order_ == IterationOrder::Ascending) {
    if (!held_ || quarn::base::compare_bytes(held_->key, target) >= 0) return {};
    cursor_.seek_ge(SequencedKey{target_key, kMaxSeq});
    held_ = current_in_range();
    return {};
  }
  // Descending: drop the versions still pending when their key is above the
  // target, then move to the oldest version of the last key at or below it.
  if (!pending_.empty()) {
    if (quarn::base::compare_bytes(pending_.front().key, target) <= 0) return {};
    pending_.clear();
  }
  if (!held_ || quarn::base::compare_bytes(held_->key, target) <= 0) return {};
  cursor_.seek_le(SequencedKey{target_key, 0});
  held_ = current_in_range();
  return {};
}

// ---- ImmutableMemtable ------------------------------------------------------

ImmutableMemtable::ImmutableMemtable(std::shared_ptr<KVTable> table, std::uint64_t recent_flushed_wal_id)
    : table_(std::move(table)),
      recent_flushed_wal_id_(recent_flushed_wal_id),
      sequence_tracker_(table_->sequence_tracker()) {}

std::expected<std::shared_ptr<ImmutableMemtable>, VorelDBError> ImmutableMemtable::filter_after_seq(
    std::uint64_t seq, const PrefixExtractor* extractor) const {
  auto filtered = KVTable::create();
  SegmentSet segments;
  MemTableIterator rows = table_->iter();
  while (auto row = rows.next_sync()) {
    if (row->seq <= seq) continue;
    if (extractor != nullptr) {
      auto prefix = extract_segment_prefix(*extractor, row->key);
      if (!prefix) return std::unexpected(std::move(prefix.error()));
      segments.insert(std::move(*prefix));
    }
    filtered->put(std::move(*row));
  }
  filtered->record_touched_segments(segments);
  return std::make_shared<ImmutableMemtable>(std::move(filtered), recent_flushed_wal_id_);
}

std::expected<Bytes, VorelDBError> extract_segment_prefix(const PrefixExtractor& extractor, const Bytes& key) {
  const auto len = extractor.prefix_len({PrefixExtractorInput::Tag::RowKey, key.view()});
  if (!len || *len == 0) return std::unexpected(VorelDBError(error_data::EmptySegmentPrefix{key}));
  if (*len > key.size()) {
    quarn::base::program_fault("segment extractor returned a prefix longer than the key");
  }
  return key.slice(0, *len);
}

}  // namespace voreldb
