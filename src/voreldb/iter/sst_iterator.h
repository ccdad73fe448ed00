// Reads the rows of one sorted table inside a key range, in either order.
//
// `InternalSstIterator` loads the table's block index once, works out which
// data blocks can hold keys of the visible range, and keeps up to
// `max_fetch_tasks` runs of at most `blocks_to_fetch` blocks loading ahead
// on a thread pool. Runs finish in any order and are consumed in order; rows
// are clipped to the range. Descending reads gather the rows of one key
// (which may span two blocks) before handing them out newest first.
//
// `SstFilteredIterator` consults the table's filters for a point key or a
// key prefix before reading any block; `SstIterator` holds either form.
//
// A fetch job owns shared handles to the table store, the table handle and
// the index, so dropping an iterator, or a seek that abandons queued runs,
// leaves running jobs to finish on their own; their results are dropped.
//
// Thread-safety: thread-compatible; one owner drives an iterator.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/thread_pool.h"
#include "voreldb/bytes_range.h"
#include "voreldb/filter/filter.h"
#include "voreldb/iter/block_iterator.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/metrics.h"
#include "voreldb/tablestore/sst_view.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

struct SstIteratorOptions {
  // Prefix of a prefix read; only used for the filter query.
  std::optional<quarn::base::Bytes> prefix;
  // REQUIRES: both at least 1 (the read handles refuse 0 before).
  std::uint64_t max_fetch_tasks = 1;
  std::uint64_t blocks_to_fetch = 1;
  std::optional<quarn::base::Bytes> filter_context;
  bool cache_blocks = true;
  bool cache_metadata = true;
  // Start fetching as soon as the index is loaded.
  bool eager_spawn = false;
  IterationOrder order = IterationOrder::Ascending;
  // Where block fetches run; without a pool a run is read when it is queued.
  std::shared_ptr<quarn::runtime::ThreadPool> pool;
};

// The filter counters of one database, by query kind.
struct SstFilterStats {
  struct Counters {
    std::shared_ptr<CounterFn> positive;
    std::shared_ptr<CounterFn> negative;
    std::shared_ptr<CounterFn> false_positive;
  };
  Counters point;
  Counters prefix;

  // Registers "voreldb.db.sst_filter_{positive,negative,false_positive}_count"
  // with "kind" = "point" and "prefix".
  static std::shared_ptr<const SstFilterStats> register_with(const MetricsRecorderHelper& helper);
};

// The table being read and the part of its key space the iterator returns.
struct SstView {
  std::shared_ptr<const SsTableView> owned;  // set for the owned form
  const SsTableView* table = nullptr;
  BytesRange visible_range;

  bool contains(quarn::base::ByteView key) const { return visible_range.contains(key); }
};

class InternalSstIterator final : public RowEntryIterator {
 public:
  // None when `range` misses the view's visible range. The borrowed form
  // requires the view to outlive the iterator.
  static std::optional<InternalSstIterator> new_borrowed(const BytesRange& range, const SsTableView& view,
                                                         std::shared_ptr<const TableStore> table_store,
                                                         SstIteratorOptions options);
  static std::optional<InternalSstIterator> new_owned(const BytesRange& range, SsTableView view,
                                                      std::shared_ptr<const TableStore> table_store,
                                                      SstIteratorOptions options);
  // Over a view whose visible range the caller computed.
  InternalSstIterator(SstView view, std::shared_ptr<const TableStore> table_store, SstIteratorOptions options);

  InternalSstIterator(InternalSstIterator&&) noexcept;
  InternalSstIterator& operator=(InternalSstIterator&&) noexcept;
  ~InternalSstIterator() override;

  VoidResult init() override;
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView key) override;

  const SstView& view() const { return view_; }
  const SstIteratorOptions& options() const { return options_; }
  const std::shared_ptr<const TableStore>& table_store() const { return table_store_; }
  // Queued runs as [start, end) block ranges, front first (for tests).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> queued_runs() const;

 private:
  struct FetchTask;

  VoidResult advance_block();
  std::expected<std::optional<DataBlockIterator>, VorelDBError> next_iter(bool spawn);
  void spawn_fetches();
  void stop();
  VoidResult fill_descending_buffer();
  bool below_start(quarn::base::ByteView key) const;
  bool beyond_end(quarn::base::ByteView key) const;

  SstView view_;
  std::optional<RowEntry> held_row_;
  std::vector<FetchTask> fetch_tasks_;  // front first
  std::optional<std::deque<RowEntry>> descending_buffer_;
  std::optional<DataBlockIterator> current_iter_;
  bool initialized_ = false;
  SstIteratorOptions options_;
  std::shared_ptr<const TableStore> table_store_;
  SharedSsTableIndex index_;
  std::uint64_t next_block_to_fetch_ = 0;
  std::uint64_t first_block_ = 0;
  std::uint64_t end_block_ = 0;
};

// Evaluates a table's filters once for a point key or a prefix and counts
// how often they were right.
struct FilterEvaluator {
  enum class Decision : std::uint8_t { NotEvaluated, NoFilters, MightMatch, Rejected };

  FilterQuery query;
  std::shared_ptr<const SstFilterStats> stats;
  bool matched = false;
  bool false_positive_recorded = false;
  Decision decision = Decision::NotEvaluated;
  bool initialized = false;

  const SstFilterStats::Counters* counters() const;
};

class SstFilteredIterator final : public RowEntryIterator {
 public:
  SstFilteredIterator(InternalSstIterator inner, FilterEvaluator evaluator)
      : inner_(std::move(inner)), evaluator_(std::move(evaluator)) {}

  VoidResult init() override;
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView key) override;
  const FilterEvaluator& evaluator() const { return evaluator_; }

 private:
  InternalSstIterator inner_;
  FilterEvaluator evaluator_;
};

class SstIterator final : public RowEntryIterator {
 public:
  // Filtered for a point range (a point query) or when the options carry a
  // prefix (a prefix query); plain otherwise.
  static SstIterator from_internal(InternalSstIterator internal, std::shared_ptr<const SstFilterStats> stats);
  static SstIterator new_with_stats(SstView view, std::shared_ptr<const TableStore> table_store,
                                    SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats);
  static std::optional<SstIterator> new_owned_with_stats(const BytesRange& range, SsTableView view,
                                                         std::shared_ptr<const TableStore> table_store,
                                                         SstIteratorOptions options,
                                                         std::shared_ptr<const SstFilterStats> stats);
  static std::expected<std::optional<SstIterator>, VorelDBError> new_owned_initialized_with_stats(
      const BytesRange& range, SsTableView view, std::shared_ptr<const TableStore> table_store,
      SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats);
  static std::expected<std::optional<SstIterator>, VorelDBError> new_owned_initialized(
      const BytesRange& range, SsTableView view, std::shared_ptr<const TableStore> table_store,
      SstIteratorOptions options);
  static std::expected<std::optional<SstIterator>, VorelDBError> new_borrowed_initialized(
      const BytesRange& range, const SsTableView& view, std::shared_ptr<const TableStore> table_store,
      SstIteratorOptions options);

  VoidResult init() override { return held().init(); }
  RowResult next() override { return held().next(); }
  VoidResult seek(quarn::base::ByteView key) override { return held().seek(key); }

  bool is_filtered() const { return filtered_ != nullptr; }

 private:
  explicit SstIterator(std::unique_ptr<InternalSstIterator> plain) : plain_(std::move(plain)) {}
  explicit SstIterator(std::unique_ptr<SstFilteredIterator> filtered) : filtered_(std::move(filtered)) {}
  RowEntryIterator& held() { return filtered_ ? static_cast<RowEntryIterator&>(*filtered_) : *plain_; }

  std::unique_ptr<InternalSstIterator> plain_;
  std::unique_ptr<SstFilteredIterator> filtered_;
};

}  // namespace voreldb
