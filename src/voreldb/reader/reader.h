// The read engine: point reads, range scans and batched point reads over a
// handle's in-memory state and the persisted tables.
//
// Every read fixes its sequence bound once, at its start, from the oracle,
// the handle's own bound and the read options; rows above it, including
// every row written later, stay invisible to the read and to the iterator a
// scan returns. The sources come in priority order: the caller's own
// uncommitted writes, the mutable memtable, the immutable memtables newest
// first, then per key-prefix segment the level-0 tables and the sorted runs.
//
// Errors are `VorelDBError`s; the handles convert them into `Error`.
//
// Thread-safety: safe for concurrent access; a `Reader` holds shared
// handles only and keeps no state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "runtime/thread_pool.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/clock.h"
#include "voreldb/db_stats.h"
#include "voreldb/format/block.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/memtable/memtable.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/db_state_reader.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/tablestore/table_store.h"
#include "voreldb/txn/oracle.h"

namespace voreldb {

// What the user iterator of a read is built over.
struct IteratorSources {
  std::optional<WriteBatchIterator> write_batch_iter;
  // The mutable memtable first, then the immutable ones newest first.
  std::vector<BoxedRowEntryIterator> mem_iters;
  // Every persisted table of the segments the range touches.
  BoxedRowEntryIterator table_iter;
};

// Per-key state of one batched point read; all lists have one slot per
// distinct key.
struct MultiGetState {
  std::vector<quarn::base::Bytes> keys;
  std::vector<bool> done;
  std::vector<std::optional<KeyValue>> results;
  std::vector<bool> merge_pending;
  std::optional<std::uint64_t> max_seq;
  bool has_merge_operator = false;

  explicit MultiGetState(std::vector<quarn::base::Bytes> distinct_keys);
  // True when every key is settled or waits for the point-read fallback.
  bool all_done() const;
};

class Reader {
 public:
  // `merge_operator` is wrapped to count its operands into the "read"
  // counter of `db_stats`. Table iterators fetch blocks and segments build
  // their iterators on `pool`; without one, on the caller's thread.
  Reader(std::shared_ptr<const TableStore> table_store, std::shared_ptr<const DbStats> db_stats,
         std::shared_ptr<const MonotonicClock> clock, std::shared_ptr<const Oracle> oracle,
         SharedMergeOperator merge_operator, std::shared_ptr<quarn::runtime::ThreadPool> pool = nullptr);

  // The sequence bound of a read from the handle's bound and the options.
  std::optional<std::uint64_t> prepare_max_seq(std::optional<std::uint64_t> max_seq, ReadVisibility visibility,
                                               bool include_uncommitted) const;

  std::expected<IteratorSources, VorelDBError> build_iterator_sources(
      std::optional<std::uint64_t> max_seq, std::optional<WriteBatchIterator> write_batch_iter,
      const BytesRange& range, const DbStateReader& db_state, const SstIteratorOptions& sst_iter_options,
      std::shared_ptr<const DbStats> point_stats) const;

  // The newest visible value of `key`; none when it has none or its newest
  // visible row is a tombstone.
  std::expected<std::optional<KeyValue>, VorelDBError> get_key_value_with_options(
      quarn::base::ByteView key, const ReadOptions& options, const DbStateReader& db_state,
      std::optional<WriteBatchIterator> write_batch_iter, std::optional<std::uint64_t> max_seq) const;

  // An iterator over the visible rows of `range`. `prefix`, given by prefix
  // scans, lets prefix filters rule tables out.
  // REQUIRES: the options passed `check_scan_request`.
  std::expected<DbIterator, VorelDBError> scan_with_options(BytesRange range, const ScanOptions& options,
                                                            const DbStateReader& db_state,
                                                            std::optional<WriteBatchIterator> write_batch_iter,
                                                            std::optional<std::uint64_t> max_seq,
                                                            std::optional<quarn::base::Bytes> prefix) const;

  // One answer per requested key, in request order; repeated keys share one
  // answer. The whole batch reads under one bound.
  std::expected<std::vector<std::optional<KeyValue>>, VorelDBError> multi_get_key_value_with_options(
      std::optional<std::uint64_t> max_seq, std::span<const quarn::base::Bytes> keys, const ReadOptions& options,
      const DbStateReader& db_state) const;

  // ---- Steps of a batched point read ----
  VoidResult resolve_rows_from_memtable_for_keys(const KVTable& memtable, MultiGetState& state) const;
  VoidResult resolve_rows_from_sst_for_keys(const SsTableView& view, std::span<const std::size_t> key_indices,
                                            const ReadOptions& options, MultiGetState& state) const;
  VoidResult resolve_rows_from_block_for_keys(std::shared_ptr<const Block> block, std::uint16_t format_version,
                                              std::span<const std::size_t> key_indices, MultiGetState& state,
                                              std::unordered_set<std::size_t>& found) const;
  VoidResult resolve_rows_from_lsm_tree_for_keys(const LsmTreeState& tree, std::vector<std::size_t> pending,
                                                 const ReadOptions& options, MultiGetState& state) const;
  VoidResult resolve_rows_from_sorted_run_for_keys(const SortedRun& run, std::span<const std::size_t> pending,
                                                   const ReadOptions& options, MultiGetState& state) const;
  VoidResult resolve_rows_from_segments_for_keys(const ManifestCore& core, const ReadOptions& options,
                                                 MultiGetState& state) const;

  // Applies a key's newest visible row of a source: a value or a tombstone
  // settles the key, a merge operand leaves it to the point-read fallback
  // (MergeOperatorMissing without a merge operator).
  static VoidResult apply_source_row_result(std::size_t index, RowEntry row, MultiGetState& state);

  const std::shared_ptr<const TableStore>& table_store() const { return table_store_; }
  const std::shared_ptr<const DbStats>& db_stats() const { return db_stats_; }
  const SharedMergeOperator& merge_operator() const { return merge_operator_; }

 private:
  std::shared_ptr<const TableStore> table_store_;
  std::shared_ptr<const DbStats> db_stats_;
  std::shared_ptr<const MonotonicClock> clock_;
  std::shared_ptr<const Oracle> oracle_;
  SharedMergeOperator merge_operator_;
  std::shared_ptr<quarn::runtime::ThreadPool> pool_;
};

// Whole blocks of `block_size` bytes covering `bytes`, rounded up.
std::uint64_t blocks_to_fetch(std::uint64_t bytes, std::size_t block_size);
// Tables of the chosen trees, clamped to 1..4.
std::size_t build_parallelism(std::span<const LsmTreeState* const> trees);

}  // namespace voreldb
