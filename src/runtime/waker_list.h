// The wakers of the threads waiting on one source.
//
// Every blocking primitive of this folder keeps a WakerList and wakes it when
// its state changes. A thread that waits on several sources at once parks one
// `base::Waker`, subscribes it to each source and rechecks the sources in its
// own order after every wake:
//
//   auto waker = base::Waker::create();
//   Subscription on_message = receiver.subscribe(waker);
//   std::stop_callback on_stop(stop, [&waker] { waker->wake(); });
//   for (;;) {
//     if (stop.stop_requested()) break;
//     if (auto message = receiver.try_recv()) { ...; continue; }
//     if (ticker.try_tick()) { ...; continue; }
//     clock.park_until(waker, ticker.deadline());
//   }
//
// The waker keeps one permit, so a change between a check and the park is not
// lost. Subscribing before the first check is what makes this safe.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/waker.h"

namespace quarn::runtime {

class WakerList {
 public:
  // Registers `waker`; returns the id that removes it again.
  std::uint64_t add(std::shared_ptr<base::Waker> waker);
  void remove(std::uint64_t id);
  // Wakes every registered waker; they stay registered.
  void wake_all();

 private:
  std::mutex mutex_;  // a leaf lock apart from each Waker's own
  // State below is guarded by mutex_.
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<base::Waker>>> wakers_;
};

// Keeps a waker registered on a source until destroyed or reset. Keeps the
// source's shared state alive meanwhile.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<WakerList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
  Subscription(Subscription&& other) noexcept
      : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      list_ = std::move(other.list_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (list_) list_->remove(id_);
    list_.reset();
  }

 private:
  std::shared_ptr<WakerList> list_;
  std::uint64_t id_ = 0;
};

// Subscribes `waker` to `list`, a member of the shared state `owner`.
template <class Owner>
Subscription subscribe_to(const std::shared_ptr<Owner>& owner, WakerList& list,
                          std::shared_ptr<base::Waker> waker) {
  const std::uint64_t id = list.add(std::move(waker));
  return Subscription(std::shared_ptr<WakerList>(owner, &list), id);
}

}  // namespace quarn::runtime
