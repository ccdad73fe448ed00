#include "db/index_v2/worker/active_text_mutations.h"

namespace quarn::db::index_v2::worker {

bool ActiveTextMutationRegistry::register_owner(const model::TextUploadIntentId& intent, const base::Uuid& owner) {
  const std::lock_guard lock(mutex_);
  return owners_.emplace(intent, owner).second;
}

void ActiveTextMutationRegistry::release(const model::TextUploadIntentId& intent) {
  const std::lock_guard lock(mutex_);
  owners_.erase(intent);
}

std::optional<base::Uuid> ActiveTextMutationRegistry::owner_of(const model::TextUploadIntentId& intent) const {
  const std::lock_guard lock(mutex_);
  const auto found = owners_.find(intent);
  if (found == owners_.end()) return std::nullopt;
  return found->second;
}

std::size_t ActiveTextMutationRegistry::size() const {
  const std::lock_guard lock(mutex_);
  return owners_.size();
}

}  // namespace quarn::db::index_v2::worker
