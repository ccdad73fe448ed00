// Decides, key by key, which versions survive when a flush or a compaction
// rewrites rows into a new table: it keeps the versions a reader may still
// need (above a sequence bound or written within a time window), rewrites
// expired values as tombstones, drops expired merge operands and, on
// request, drops the tombstones at the old end of a key's history.
//
// The inner iterator must deliver all versions of a key one after another;
// the iterator holds the versions of one key plus the first row of the next.
//
// Thread-safety: thread-compatible; the clock, tracker and counters are
// shared and only read or incremented.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/manifest/sequence_tracker.h"
#include "voreldb/metrics.h"

namespace voreldb {

struct RetentionMetrics {
  std::shared_ptr<CounterFn> expired_values;  // expired rows rewritten as tombstones
  std::shared_ptr<CounterFn> expired_merges;  // expired merge operands dropped
};

// The versions of the key being decided, largest `seq` first, and the first
// row of the next key.
class RetentionBuffer {
 public:
  using Versions = std::map<std::uint64_t, RowEntry, std::greater<>>;

  // A row of the current key joins the versions (replacing one of equal
  // `seq`); a row of another key is parked as the next entry.
  void push(RowEntry row);
  // The next retained version. None either at the end of input or after the
  // parked row became the first version of the next key (`processed` then
  // goes false).
  std::optional<RowEntry> pop();
  void clear();

  std::optional<RowEntry> next_entry;
  Versions versions;
  bool processed = false;
  bool end_of_input = false;
};

class RetentionIterator final : public TrackedRowEntryIterator {
 public:
  struct Options {
    std::optional<std::uint64_t> retention_min_seq;
    std::optional<std::chrono::nanoseconds> retention_window;
    // A row whose expire_ts is at or before this counts as expired.
    std::int64_t expiry_now = 0;
    std::shared_ptr<const quarn::base::Clock> system_clock;
    std::shared_ptr<const SequenceTracker> sequence_tracker;
    std::optional<RetentionMetrics> metrics;
    bool drop_trailing_tombstones = false;
  };

  // REQUIRES: options.system_clock and options.sequence_tracker are set.
  RetentionIterator(BoxedRowEntryIterator inner, Options options);

  VoidResult init() override { return inner_->init(); }
  RowResult next() override;
  // Drops the buffered rows, then seeks the inner iterator.
  VoidResult seek(quarn::base::ByteView key) override;
  // The inner iterator's count; 0 when it does not track one.
  std::uint64_t bytes_processed() const override;

 private:
  RetentionBuffer::Versions decide(RetentionBuffer::Versions versions) const;

  BoxedRowEntryIterator inner_;
  const TrackedRowEntryIterator* tracked_;
  Options options_;
  RetentionBuffer buffer_;
};

}  // namespace voreldb
