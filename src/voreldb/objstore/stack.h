// The object-store chain the engine builds for each store it uses: the
// host's store wrapped in the metrics layer, and that in the retrying layer,
// so every attempt of a repeated call is measured.
#pragma once

#include <memory>
#include <stop_token>

#include "objstore/object_store.h"
#include "voreldb/metrics.h"
#include "voreldb/objstore/call_tag.h"
#include "voreldb/objstore/instrumented.h"
#include "voreldb/objstore/retrying.h"

namespace voreldb {

inline std::shared_ptr<quarn::objstore::ObjectStore> instrumented_retrying_object_store(
    std::shared_ptr<quarn::objstore::ObjectStore> store, const MetricsRecorderHelper& recorder,
    ObjectStoreComponent component, bool is_wal, std::shared_ptr<const DbRand> rand,
    std::shared_ptr<const SystemClock> clock, std::stop_token stop) {
  auto instrumented = std::make_shared<InstrumentedObjectStore>(std::move(store), recorder, component, is_wal);
  return RetryingObjectStore::create(std::move(instrumented), std::move(rand), std::move(clock), std::move(stop));
}

}  // namespace voreldb
