// The metric handles through which the storage engine reports its work.
//
// One `DbStats` is created per opened database (writer or reader) and shared
// with every component that records into it. The handles are registered in
// a fixed order; the filter counters form the group the table iterators
// take (`SstFilterStats`).
//
// Thread-safety: safe for concurrent access; each update is one call on a
// handle.
#pragma once

#include <memory>

#include "voreldb/iter/sst_iterator.h"
#include "voreldb/metrics.h"

namespace voreldb {

struct DbStats {
  std::shared_ptr<CounterFn> immutable_memtable_flushes;
  std::shared_ptr<GaugeFn> wal_buffer_estimated_bytes;
  std::shared_ptr<CounterFn> wal_buffer_flushes;
  std::shared_ptr<CounterFn> wal_buffer_flush_requests;
  std::shared_ptr<const SstFilterStats> sst_filter_stats;
  std::shared_ptr<CounterFn> backpressure_count;
  std::shared_ptr<CounterFn> l0_stall_count_num_ssts;
  std::shared_ptr<CounterFn> l0_stall_count_num_ssts_per_key;
  std::shared_ptr<CounterFn> get_requests;
  std::shared_ptr<CounterFn> scan_requests;
  std::shared_ptr<CounterFn> flush_requests;
  std::shared_ptr<CounterFn> write_batch_count;
  std::shared_ptr<CounterFn> write_ops;
  std::shared_ptr<GaugeFn> total_mem_size_bytes;
  std::shared_ptr<GaugeFn> l0_sst_count;
  std::shared_ptr<GaugeFn> segment_max_l0_sst_count;
  std::shared_ptr<CounterFn> l0_flush_bytes;
  std::shared_ptr<CounterFn> merge_operator_operands_read;
  std::shared_ptr<CounterFn> merge_operator_operands_flush;
  std::shared_ptr<CounterFn> memtable_write_bytes;
  std::shared_ptr<CounterFn> wal_flush_bytes;

  // Registers the 26 handles with the helper's recorder. Never fails.
  static std::shared_ptr<const DbStats> create(const MetricsRecorderHelper& helper);
};

}  // namespace voreldb
