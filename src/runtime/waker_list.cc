#include "runtime/waker_list.h"

#include <algorithm>

namespace quarn::runtime {

std::uint64_t WakerList::add(std::shared_ptr<base::Waker> waker) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  wakers_.emplace_back(id, std::move(waker));
  return id;
}

void WakerList::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(wakers_.begin(), wakers_.end(), [id](const auto& entry) { return entry.first == id; });
  if (it != wakers_.end()) {
    *it = std::move(wakers_.back());
    wakers_.pop_back();
  }
}

void WakerList::wake_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [id, waker] : wakers_) waker->wake();
}

}  // namespace quarn::runtime
