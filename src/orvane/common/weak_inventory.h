// A registry of weakly held objects that lists those still alive.
//
// `track` wraps a value in a shared handle and records a weak reference to
// it; `list` returns shared handles to every tracked value still held
// somewhere, in registration order. An object leaves the inventory when its
// last handle is released. Copies of an inventory share it.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

template <typename T>
class WeakInventory {
 public:
  WeakInventory() : state_(std::make_shared<State>()) {}

  std::shared_ptr<T> track(T value) const {
    auto tracked = std::make_shared<T>(std::move(value));
    std::lock_guard lock(state_->mutex);
    // Dead entries go whenever the list has doubled since the last sweep, so
    // it stays within twice the live set at a constant cost per registration.
    if (state_->items.size() >= state_->sweep_at) {
      std::erase_if(state_->items, [](const auto& entry) { return entry.expired(); });
      state_->sweep_at = std::max<std::size_t>(16, 2 * state_->items.size());
    }
    state_->items.push_back(tracked);
    return tracked;
  }

  std::vector<std::shared_ptr<T>> list() const {
    std::vector<std::shared_ptr<T>> live;
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->items) {
      if (auto item = entry.lock()) live.push_back(std::move(item));
    }
    return live;
  }

  friend bool operator==(const WeakInventory& a, const WeakInventory& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::weak_ptr<T>> items;  // guarded by mutex
    std::size_t sweep_at = 16;            // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvane
