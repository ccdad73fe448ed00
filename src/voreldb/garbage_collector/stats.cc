#include "voreldb/garbage_collector/stats.h"

namespace voreldb {

namespace {

std::shared_ptr<CounterFn> deleted_count(const MetricsRecorderHelper& recorder, const char* resource) {
  return recorder.counter("voreldb.gc.deleted_count").labels({{"resource", resource}}).register_metric();
}

}  // namespace

GcStats GcStats::create(const MetricsRecorderHelper& recorder) {
  GcStats stats;
  stats.gc_manifest_count = deleted_count(recorder, "manifest");
  stats.gc_wal_count = deleted_count(recorder, "wal");
  stats.gc_wal_fence_count = deleted_count(recorder, "wal_fence");
  stats.gc_compacted_count = deleted_count(recorder, "compacted");
  stats.gc_compactions_count = deleted_count(recorder, "compactions");
  stats.gc_detach_count = deleted_count(recorder, "detach");
  stats.gc_count = recorder.counter("voreldb.gc.count").register_metric();
  return stats;
}

}  // namespace voreldb
