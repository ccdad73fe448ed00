#include "voreldb/iter/retention_iterator.h"

#include "base/program_fault.h"

namespace voreldb {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

void RetentionBuffer::push(RowEntry row) {
  if (!versions.empty() && versions.begin()->second.key != row.key) {
    next_entry = std::move(row);
    return;
  }
  const std::uint64_t seq = row.seq;
  versions.insert_or_assign(seq, std::move(row));
}

std::optional<RowEntry> RetentionBuffer::pop() {
  if (!versions.empty()) {
    auto node = versions.extract(versions.begin());
    return std::move(node.mapped());
  }
  if (next_entry) {
    const std::uint64_t seq = next_entry->seq;
    versions.emplace(seq, std::move(*next_entry));
    next_entry.reset();
    processed = false;
    return std::nullopt;
  }
  if (end_of_input) return std::nullopt;
  quarn::base::program_fault("No next entry but not at end of input - this shouldn't happen");
}

void RetentionBuffer::clear() {
  versions.clear();
  next_entry.reset();
  processed = false;
  end_of_input = false;
}

RetentionIterator::RetentionIterator(BoxedRowEntryIterator inner, Options options)
    : inner_(std::move(inner)),
      tracked_(dynamic_cast<const TrackedRowEntryIterator*>(inner_.get())),
      options_(std::move(options)) {
  quarn::base::check_invariant(options_.system_clock && options_.sequence_tracker,
                               "retention iterator needs a clock and a sequence tracker");
}

std::uint64_t RetentionIterator::bytes_processed() const { return tracked_ ? tracked_->bytes_processed() : 0; }

VoidResult RetentionIterator::seek(quarn::base::ByteView key) {
  buffer_.clear();
  return inner_->seek(key);
}

RowResult RetentionIterator::next() {
  while (true) {
    if (buffer_.processed) {
      auto row = buffer_.pop();
      if (row || buffer_.end_of_input) return row;
      continue;
    }
    if (!buffer_.end_of_input && !buffer_.next_entry) {
      auto row = QUARN_TRY(inner_->next());
      if (row) {
        buffer_.push(std::move(*row));
      } else {
        buffer_.end_of_input = true;
      }
      continue;
    }
    buffer_.versions = decide(std::move(buffer_.versions));
    buffer_.processed = true;
  }
}

RetentionBuffer::Versions RetentionIterator::decide(RetentionBuffer::Versions versions) const {
  const std::int64_t now_ms = duration_cast<milliseconds>(options_.system_clock->now().time_since_epoch()).count();
  std::optional<std::int64_t> window_ms;
  if (options_.retention_window) window_ms = duration_cast<milliseconds>(*options_.retention_window).count();

  RetentionBuffer::Versions retained;
  for (auto& [seq, row] : versions) {
    const bool is_merge = row.value.kind() == ValueDeletable::Kind::Merge;
    if (row.expire_ts && *row.expire_ts <= options_.expiry_now) {
      if (is_merge) {
        if (options_.metrics && options_.metrics->expired_merges) options_.metrics->expired_merges->increment(1);
        continue;
      }
      if (options_.metrics && options_.metrics->expired_values) options_.metrics->expired_values->increment(1);
      row.value = ValueDeletable::tombstone();
      row.expire_ts.reset();
    }
    bool within_window = false;
    if (window_ms) {
      const auto recorded = options_.sequence_tracker->find_ts(seq, FindDirection::Up);
      const std::int64_t recorded_ms =
          recorded ? duration_cast<milliseconds>(recorded->time_since_epoch()).count() : now_ms;
      within_window = recorded_ms + *window_ms > now_ms;
    }
    const bool above_min_seq = options_.retention_min_seq && seq > *options_.retention_min_seq;
    retained.insert_or_assign(seq, std::move(row));
    if (!(is_merge || within_window || above_min_seq)) break;
  }
  if (options_.drop_trailing_tombstones) {
    while (!retained.empty() && std::prev(retained.end())->second.value.is_tombstone()) {
      retained.erase(std::prev(retained.end()));
    }
  }
  return retained;
}

}  // namespace voreldb
