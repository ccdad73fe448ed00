#include "base/waker.h"

namespace quarn::base {

void Waker::wake() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_all();
}

void Waker::park() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

bool Waker::park_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

}  // namespace quarn::base
