#include "orvane/reader/warming.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "base/program_fault.h"
#include "base/thread.h"
#include "base/try.h"
#include "orvane/core/executor.h"
#include "runtime/thread_name.h"
#include "runtime/ticker.h"

namespace orvane {

namespace {

constexpr std::string_view kLogTarget = "orvane::reader::warming";
constexpr auto kGcPeriod = std::chrono::seconds(1);

}  // namespace

struct WarmingState::Inner {
  Inner(std::size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers, GenerationInventory inventory,
        std::shared_ptr<const quarn::base::Clock> clock)
      : num_warming_threads(num_warming_threads), warmers(std::move(warmers)), inventory(std::move(inventory)),
        clock(std::move(clock)) {}

  ~Inner() {
    if (!gc_thread) return;
    gc_thread->request_stop();
    // The GC thread itself may hold the last reference for a moment.
    if (gc_thread->get_id() == std::this_thread::get_id()) {
      gc_thread->detach();
    } else {
      gc_thread->join();
    }
  }

  // The live warmers; the dead ones are forgotten. REQUIRES: mutex held.
  std::vector<std::shared_ptr<Warmer>> pruned_warmers() {
    std::vector<std::shared_ptr<Warmer>> live;
    for (const auto& warmer : warmers) {
      if (auto strong = warmer.lock()) live.push_back(std::move(strong));
    }
    warmers.assign(live.begin(), live.end());
    return live;
  }

  Result<void> start_gc_thread(const std::shared_ptr<Inner>& self) {
    std::weak_ptr<Inner> weak = self;
    auto thread = quarn::base::start_thread<std::jthread>([weak, clock = clock](std::stop_token stop) {
      quarn::runtime::set_current_thread_name(kWarmGcThreadName);
      quarn::runtime::Ticker ticker(clock, kGcPeriod);
      while (ticker.tick(stop)) {
        const std::shared_ptr<Inner> state = weak.lock();
        if (!state) return;
        try {
          state->gc_round();
        } catch (const quarn::base::ProgramFault& fault) {
          spdlog::error("[{}] Panic in Warmer GC {}", kLogTarget, fault.what());
        }
      }
    });
    if (!thread) return std::unexpected(OrvaneError::system_error("Failed to spawn warmer GC thread"));
    gc_thread.emplace(std::move(*thread));
    return {};
  }

  void gc_round() {
    std::lock_guard lock(mutex);
    const auto live = inventory.list();
    std::set<std::uint64_t> live_ids;
    for (const auto& generation : live) live_ids.insert(generation->generation_id);
    if (std::includes(live_ids.begin(), live_ids.end(), warmed_generation_ids.begin(), warmed_generation_ids.end())) {
      return;
    }
    for (const auto& warmer : pruned_warmers()) warmer->collect_garbage(live);
    warmed_generation_ids = std::move(live_ids);
  }

  std::mutex mutex;
  // Guarded by mutex.
  std::size_t num_warming_threads;
  std::vector<std::weak_ptr<Warmer>> warmers;
  std::optional<std::jthread> gc_thread;
  std::set<std::uint64_t> warmed_generation_ids;
  // Constant.
  GenerationInventory inventory;
  std::shared_ptr<const quarn::base::Clock> clock;
};

WarmingState::WarmingState(std::size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
                           GenerationInventory inventory, std::shared_ptr<const quarn::base::Clock> clock)
    : inner_(std::make_shared<Inner>(num_warming_threads, std::move(warmers), std::move(inventory),
                                     std::move(clock))) {}

Result<void> WarmingState::warm_new_searcher_generation(const Searcher& searcher) const {
  std::lock_guard lock(inner_->mutex);
  std::vector<std::shared_ptr<Warmer>> warmers = inner_->pruned_warmers();
  if (warmers.empty()) return {};
  if (!inner_->gc_thread) QUARN_TRY(inner_->start_gc_thread(inner_));
  inner_->warmed_generation_ids.insert(searcher.generation().generation_id);
  const std::size_t num_threads = std::min(inner_->num_warming_threads, warmers.size());
  if (num_threads > 1) {
    const Executor pool = QUARN_TRY(Executor::multi_thread(num_threads, kWarmThreadPrefix));
    QUARN_TRY(pool.map(
        [&](const std::shared_ptr<Warmer>& warmer) -> Result<std::monostate> {
          QUARN_TRY(warmer->warm_up(searcher));
          return std::monostate{};
        },
        std::move(warmers)));
    return {};
  }
  for (const auto& warmer : warmers) QUARN_TRY(warmer->warm_up(searcher));
  return {};
}

void WarmingState::collect_garbage() const { inner_->gc_round(); }

bool WarmingState::gc_thread_started() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->gc_thread.has_value();
}

std::size_t WarmingState::num_live_warmers() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->pruned_warmers().size();
}

}  // namespace orvane
