// Threads for blocking work (file and object-store I/O, fsync), kept apart
// from the CPU pool so that blocked jobs never starve it.
//
// The pool starts without threads and adds one whenever a job arrives while
// every thread is busy, up to `max_threads`; threads then stay until the pool
// is destroyed. Futures behave as in future.h.
//
// Thread-safety: safe for concurrent access. REQUIRES: the pool is not
// destroyed by one of its own jobs.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "runtime/thread_pool.h"

namespace quarn::runtime {

class BlockingPool : public ThreadPool {
 public:
  // REQUIRES: max_threads >= 1.
  BlockingPool(std::string name, std::size_t max_threads) : ThreadPool(std::move(name), 0, max_threads) {}
};

}  // namespace quarn::runtime
