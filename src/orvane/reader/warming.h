// Warmers prepare each new searcher of a reader before it is published, and
// a background thread ("orvane-warm-gc") lets them drop what they kept for
// generations that no longer exist.
//
// The GC thread starts with the first warm-up that finds a live warmer and
// ends once its warming state is gone.
//
// Thread-safety: a WarmingState is shared; its mutex serialises warm-ups and
// garbage collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "orvane/common/weak_inventory.h"
#include "orvane/core/searcher.h"
#include "orvane/error.h"

namespace orvane {

inline constexpr std::string_view kWarmGcThreadName = "orvane-warm-gc";
inline constexpr std::string_view kWarmThreadPrefix = "orvane-warm-";

using GenerationInventory = WeakInventory<SearcherGeneration>;

class Warmer {
 public:
  virtual ~Warmer() = default;
  // Prepares this warmer's state for a new searcher.
  virtual Result<void> warm_up(const Searcher& searcher) = 0;
  // Drops any state kept for generations not in `live`.
  virtual void collect_garbage(const std::vector<std::shared_ptr<SearcherGeneration>>& live) = 0;
};

class WarmingState {
 public:
  // `clock` drives the GC thread's one-second ticks.
  WarmingState(std::size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
               GenerationInventory inventory,
               std::shared_ptr<const quarn::base::Clock> clock = std::make_shared<quarn::base::SystemClock>());

  // Runs every live warmer on the new searcher: on the calling thread in
  // registration order, or on a pool of min(threads, warmers) threads. No
  // warmer: returns at once, starting no thread.
  Result<void> warm_new_searcher_generation(const Searcher& searcher) const;
  // One garbage collection round, as the GC thread runs it each tick.
  void collect_garbage() const;

  // Whether the GC thread was started.
  bool gc_thread_started() const;
  // The warmers still alive, in registration order.
  std::size_t num_live_warmers() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace orvane
