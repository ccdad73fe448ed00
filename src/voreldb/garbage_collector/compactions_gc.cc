#include "voreldb/garbage_collector/compactions_gc.h"

namespace voreldb {

CompactionsGcTask::CompactionsGcTask(GarbageCollectorDirectoryOptions options,
                                     std::shared_ptr<CompactionsStore> compactions_store, GcTaskShared shared) {
  gc_.sequence = compactions_store->sequence();
  gc_.options = std::move(options);
  gc_.resource = "Compactions";
  gc_.log_target = kCompactionsGcLogTarget;
  gc_.noun = "compactions";
  gc_.shared = std::move(shared);
  gc_.referenced = [](std::uint64_t) -> std::expected<std::set<std::uint64_t>, VorelDBError> { return {}; };
}

std::expected<void, VorelDBError> CompactionsGcTask::collect(quarn::base::SystemTime now) {
  return collect_versions(gc_, now);
}

}  // namespace voreldb
