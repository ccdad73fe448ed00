#include "orvane/directory/watch.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/thread_name.h"

namespace orvane {

WatchHandle WatchHandle::empty() { return WatchHandle(std::make_shared<const WatchCallback>([] {})); }

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<const WatchCallback>(std::move(callback));
  std::unique_lock lock(mutex_);
  callbacks_.push_back(shared);
  return WatchHandle(std::move(shared));
}

std::size_t WatchCallbackList::num_entries() const {
  std::shared_lock lock(mutex_);
  return callbacks_.size();
}

FutureResult<void> WatchCallbackList::broadcast() {
  std::vector<std::shared_ptr<const WatchCallback>> snapshot;
  {
    std::unique_lock lock(mutex_);
    std::size_t i = 0;
    while (i < callbacks_.size()) {
      if (auto callback = callbacks_[i].lock()) {
        snapshot.push_back(std::move(callback));
        ++i;
      } else {
        // Swap-remove: the last entry takes this place and is examined next.
        callbacks_[i] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  auto [result, sender] = FutureResult<void>::create(std::string(kBroadcastFailure));
  if (snapshot.empty()) {
    (void)std::move(sender).send({});
    return std::move(result);
  }
  try {
    std::thread([snapshot = std::move(snapshot), sender = std::move(sender)]() mutable {
      quarn::runtime::set_current_thread_name(kWatchCallbackThreadName);
      // The thread is the boundary of the callbacks: a throwing callback
      // ends the broadcast, the sender is dropped unsent and the waiter sees
      // the failure message.
      try {
        for (const auto& callback : snapshot) (*callback)();
      } catch (...) {
        return;
      }
      (void)std::move(sender).send({});
    }).detach();
  } catch (const std::system_error& error) {
    spdlog::error("Failed to spawn thread to call watch callbacks. Cause: {}", error.what());
  }
  return std::move(result);
}

}  // namespace orvane
