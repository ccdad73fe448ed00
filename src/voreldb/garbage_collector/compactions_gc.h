// The compactions task: deletes every compactions-file version but the
// latest once it is older than `min_age`.
#pragma once

#include <memory>

#include "voreldb/compactions/compactions_store.h"
#include "voreldb/garbage_collector/versioned_gc.h"

namespace voreldb {

inline constexpr std::string_view kCompactionsGcLogTarget = "voreldb::garbage_collector::compactions_gc";

class CompactionsGcTask final : public GcTask {
 public:
  CompactionsGcTask(GarbageCollectorDirectoryOptions options, std::shared_ptr<CompactionsStore> compactions_store,
                    GcTaskShared shared);

  std::expected<void, VorelDBError> collect(quarn::base::SystemTime now) override;
  std::string_view resource() const override { return "Compactions"; }

 private:
  VersionedGc<Compactions> gc_;
};

}  // namespace voreldb
