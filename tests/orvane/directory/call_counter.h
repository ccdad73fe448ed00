// Counts calls (of watch callbacks, say) and lets a test wait for a count
// without sleeping.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvane::testing {

struct CallCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;  // guarded by mutex

  void bump() {
    {
      std::lock_guard lock(mutex);
      ++calls;
    }
    changed.notify_all();
  }
  void wait_for(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls >= n; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

}  // namespace orvane::testing
