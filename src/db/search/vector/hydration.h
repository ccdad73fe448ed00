// Warm-up and refresh of the vector memory cache of one data scope.
//
// `hydrate_active_generations` lists every active vector generation of the
// scope (one per physical index, each tenant partition of a partitioned
// index included), sorts them by (scope, index id, generation, physical
// index id, revision), and for each in turn reserves its cache entry, loads
// the generation's hot lane from a fresh snapshot into a new store within the
// generation's share of the scope budget, and publishes the store through the
// reservation or gives the reservation up:
//
//   situation                  reservation   forget_validated_closed   call
//   entry unavailable          none          no                        next
//   share 0                    cancelled     yes                       next
//   snapshot failure           cancelled     no                        error
//   load failure               cancelled     yes                       error
//   load stopped               cancelled     yes                       success
//   first load, 0 rows         cancelled     yes                       next
//   scope total over budget    cancelled     no                        error
//   otherwise                  finish        no                        next
//
// A reservation is cancelled by its destruction, so every exit gives it up.
// Listing errors end the call before any reservation is made.
//
// The stop signal is a watch of a bool: true asks to stop, and a sender that
// is gone counts as stop while rows are loaded. It is read before each
// generation and before each row.
//
// Thread-safety: runs on its caller's thread and starts no thread; no lock is
// held across storage reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/search/vector/memory_registry.h"
#include "db/search/vector/memory_store.h"
#include "db/search/vector/row_scans.h"
#include "runtime/watch.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db::search::vector {

inline constexpr std::string_view kHydrationLogTarget = "db::search::vector::hydration";
inline constexpr std::string_view kSkippingUnavailableHydration = "skipping unavailable vector cache hydration";

// `total` split over `parts`: the part at `position` (from 0) gets total /
// parts, plus 1 when position < total % parts. None (no limit) when `total`
// is none. REQUIRES: position < parts.
std::optional<std::uint64_t> split_vector_memory_budget(std::optional<std::uint64_t> total, std::uint64_t parts,
                                                         std::uint64_t position);
// The budget of the loaded scope at `position` of `scopes`, out of the
// handle's total vector memory budget; a total of 0 means no limit.
std::optional<std::uint64_t> vector_memory_scope_budget(std::uint64_t total, std::uint64_t scopes,
                                                         std::uint64_t position);

// Admits one scanned hot-lane row into `store`: skips forms that are not
// cached, fails on a malformed key or SimHash or on overflow, and ends with
// BudgetExhausted (admitting nothing) when its charge would take `bytes`
// past `share`. Updates `entries` and `bytes` on admission.
std::expected<std::optional<VectorMemoryLoadEnd>, QuarnDbError> admit_hot_lane_row(
    VectorMemoryStore& store, const base::Bytes& key, const base::Bytes& value, std::optional<std::uint64_t> share,
    std::uint64_t& entries, std::uint64_t& bytes);

// Whether the stop signal asks the load to stop: true, or its sender gone.
bool vector_load_stop_requested(const runtime::WatchReceiver<bool>* stop);

// The load loop of `VectorMemoryStore::load_from_read_inner` over any row
// iterator of the store's hot lane.
template <VectorRowIterator I>
std::expected<VectorMemoryLoadOutcome, QuarnDbError> load_hot_lane_rows(VectorMemoryStore& store, I& iterator,
                                                                        std::optional<std::uint64_t> share,
                                                                        const runtime::WatchReceiver<bool>* stop) {
  VectorMemoryLoadOutcome outcome;
  while (true) {
    if (vector_load_stop_requested(stop)) {
      outcome.end = VectorMemoryLoadEnd::Stopped;
      break;
    }
    auto row = iterator.next();
    if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
    if (!*row) {
      outcome.end = VectorMemoryLoadEnd::Complete;
      break;
    }
    auto admitted = admit_hot_lane_row(store, (*row)->key, (*row)->value, share, outcome.entries, outcome.bytes);
    if (!admitted) return std::unexpected(std::move(admitted).error());
    if (*admitted) {
      outcome.end = **admitted;
      break;
    }
  }
  store.set_estimated_bytes(outcome.bytes);
  return outcome;
}

// Hydrates or refreshes the memory cache of every active vector generation
// among `handles` (one scope's), within `scope_budget` bytes (none: no
// limit). `stop` may be null.
std::expected<void, QuarnDbError> hydrate_active_generations(const voreldb::Db& storage,
                                                             VectorCacheRegistry& registry,
                                                             std::vector<index_v2::catalog::ActiveIndexHandle> handles,
                                                             std::optional<std::uint64_t> scope_budget,
                                                             const runtime::WatchReceiver<bool>* stop);

}  // namespace quarn::db::search::vector
