// Subscriptions to changes of an index's "meta.json".
//
// A `WatchCallback` is a shared callable; a `WatchHandle` holds the one
// strong reference that keeps a subscription alive, so a callback is called
// only while someone keeps its handle. `WatchCallbackList` holds weak
// references to the subscribed callbacks and calls the live ones, one after
// another, on a thread of its own ("watch-callbacks"); dead entries are
// removed at the next broadcast.
//
// Thread-safety: WatchCallbackList is safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "orvane/indexer/future_result.h"

namespace orvane {

using WatchCallback = std::function<void()>;

class WatchHandle {
 public:
  explicit WatchHandle(std::shared_ptr<const WatchCallback> callback) : callback_(std::move(callback)) {}
  // A handle over a callback that does nothing and is subscribed nowhere.
  static WatchHandle empty();

 private:
  std::shared_ptr<const WatchCallback> callback_;
};

inline constexpr std::string_view kWatchCallbackThreadName = "watch-callbacks";
inline constexpr std::string_view kBroadcastFailure = "One of the callback panicked.";

class WatchCallbackList {
 public:
  // Appends the callback; the returned handle keeps it subscribed.
  WatchHandle subscribe(WatchCallback callback);
  // Calls every live callback once, in subscription order (as rearranged by
  // removals), on a new "watch-callbacks" thread. The result completes after
  // the last callback returned; a callback that throws ends the broadcast
  // with SystemError "One of the callback panicked.".
  FutureResult<void> broadcast();
  // Entries in the list, dead ones included (they go at the next broadcast).
  std::size_t num_entries() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::weak_ptr<const WatchCallback>> callbacks_;  // guarded by mutex_
};

}  // namespace orvane
