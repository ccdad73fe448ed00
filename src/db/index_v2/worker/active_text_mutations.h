// The handle's registry of text mutations in flight: which upload intent is
// owned by which running write transaction. Shared by the handle's write
// path and its index worker, which must not collect an intent while its
// owner still runs.
//
// Thread-safety: safe for concurrent access; one mutex guards the map.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "base/uuid.h"
#include "db/index_v2/model/ids.h"

namespace quarn::db::index_v2::worker {

class ActiveTextMutationRegistry {
 public:
  // Records `owner` for `intent`; false when the intent already has one.
  bool register_owner(const model::TextUploadIntentId& intent, const base::Uuid& owner);
  // Forgets the intent's owner, if any.
  void release(const model::TextUploadIntentId& intent);
  std::optional<base::Uuid> owner_of(const model::TextUploadIntentId& intent) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<model::TextUploadIntentId, base::Uuid> owners_;  // guarded by mutex_
};

}  // namespace quarn::db::index_v2::worker
