// The opstamp counter of an index writer.
//
// Every added document, queued delete, commit and merge consideration takes
// one opstamp; they are unique and increase in the order they are taken.
// Copies share the counter.
//
// Thread-safety: lock-free; safe for concurrent access.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvane {

class Stamper {
 public:
  // The first opstamp handed out is `first_opstamp` (the last commit's).
  explicit Stamper(std::uint64_t first_opstamp)
      : counter_(std::make_shared<std::atomic<std::uint64_t>>(first_opstamp)) {}

  // Returns the counter and adds one to it.
  std::uint64_t next_opstamp() const { return counter_->fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

}  // namespace orvane
