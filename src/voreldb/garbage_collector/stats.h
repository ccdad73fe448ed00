// Counters of the garbage collector.
//
// Thread-safety: handles are shared and updated atomically from any task.
#pragma once

#include <memory>

#include "voreldb/metrics.h"

namespace voreldb {

struct GcStats {
  // "voreldb.gc.deleted_count", one per `resource` label.
  std::shared_ptr<CounterFn> gc_manifest_count;
  std::shared_ptr<CounterFn> gc_wal_count;
  std::shared_ptr<CounterFn> gc_wal_fence_count;
  std::shared_ptr<CounterFn> gc_compacted_count;
  std::shared_ptr<CounterFn> gc_compactions_count;
  std::shared_ptr<CounterFn> gc_detach_count;
  // "voreldb.gc.count": registered, never updated.
  std::shared_ptr<CounterFn> gc_count;

  // Registers the seven counters in field order.
  static GcStats create(const MetricsRecorderHelper& recorder);
};

}  // namespace voreldb
