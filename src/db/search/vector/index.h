// The handle of one physical vector index generation for one metric.
//
// Every vector operation starts by building one from a validated generation
// (`from_generation`) and the builder steps of its kind:
//
//   write path  from_generation, with_simhasher_registry, with_simhash_identity,
//               with_dirty_row_tracking               -> memory access Write
//   query path  from_generation, with_simhasher_registry, with_simhash_identity,
//               with_managed_read_cache when leased   -> Read, else Disabled
//   build       from_generation, with_simhasher_registry -> Disabled
//
// The handle carries no settings: its dimension is remembered from the
// metadata row or a vector on first use, and its SimHash cache is made once
// from its registry. Both are set-once cells: once set through a shared
// reference they never change; only the builder steps, which take the handle
// by value, empty the SimHash cell.
//
// Thread-safety: builder steps need the handle exclusively (they take it by
// value). `remember_dimension`, `simhash_cache` and the accessors may run
// concurrently; at most one setter runs per cell and readers never see a
// partly set value.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/program_fault.h"
#include "db/error.h"
#include "db/search/vector/distance.h"
#include "db/search/vector/generation_handle.h"
#include "db/search/vector/memory_access.h"
#include "db/search/vector/memory_dirty_rows.h"
#include "db/search/vector/memory_store.h"
#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/simhash_cache.h"
#include "db/search/vector/simhash_registry.h"

namespace quarn::db::search::vector {

inline constexpr std::string_view kDimensionInitialized = "dimension is initialized by this method";
inline constexpr std::string_view kSimHashCacheInitialized =
    "this call or a concurrent call initialized the SimHash cache";

namespace detail {

// The two set-once cells of a vector index. Readers take one acquire load;
// setters run one at a time under the mutex.
class VectorIndexCells {
 public:
  std::optional<std::uint64_t> dimension() const {
    if (!dimension_set_.load(std::memory_order_acquire)) return std::nullopt;
    return dimension_;
  }
  const SimHashCache* simhash_cache() const { return simhash_cache_ptr_.load(std::memory_order_acquire); }

  // Offers `dimension`; the cell's value afterwards.
  std::optional<std::uint64_t> offer_dimension(std::uint64_t dimension) {
    std::lock_guard lock(mutex_);
    if (!dimension_set_.load(std::memory_order_relaxed)) {
      dimension_ = dimension;
      dimension_set_.store(true, std::memory_order_release);
    }
    return this->dimension();
  }
  // Offers `cache`; the cell's cache afterwards (a losing offer is dropped).
  const SimHashCache* offer_simhash_cache(SimHashCache cache) {
    std::lock_guard lock(mutex_);
    if (simhash_cache_ptr_.load(std::memory_order_relaxed) == nullptr) {
      simhash_cache_.emplace(std::move(cache));
      simhash_cache_ptr_.store(&*simhash_cache_, std::memory_order_release);
    }
    return simhash_cache();
  }
  // Only through exclusive access (a builder step).
  void clear_simhash_cache() {
    simhash_cache_ptr_.store(nullptr, std::memory_order_relaxed);
    simhash_cache_.reset();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> dimension_set_{false};
  std::uint64_t dimension_ = 0;
  std::atomic<const SimHashCache*> simhash_cache_ptr_{nullptr};
  std::optional<SimHashCache> simhash_cache_;
};

// "vector index '{}' dimension changed within one handle: {} -> {}".
QuarnDbError dimension_changed(const VectorRowKeyspace& keyspace, std::uint64_t remembered, std::uint64_t given);
// "descriptor SimHash dimension {} disagrees with metadata dimension {}".
QuarnDbError simhash_dimension_disagrees(std::uint64_t identity, std::uint64_t given);
// "Invalid vector configuration: vector dimension must be non-zero".
QuarnDbError zero_dimension();

}  // namespace detail

template <Distance D>
class VectorIndex {
 public:
  using Metric = D;

  // Storage reads only, with a registry of its own (default limits) and the
  // generation's SimHash identity.
  static VectorIndex from_generation(const ValidatedVectorGenerationHandle& generation) {
    return VectorIndex(VectorRowKeyspace(generation.scope(), generation.index_name(),
                                         generation.physical_index_id().value()),
                       SimHasherRegistry::make_default(), generation.simhash_identity());
  }

  VectorIndex(VectorIndex&&) noexcept = default;
  VectorIndex& operator=(VectorIndex&&) noexcept = default;

  // Shares `registry` instead of the current one; the SimHash cache is made
  // again from it on first use.
  VectorIndex with_simhasher_registry(std::shared_ptr<SimHasherRegistry> registry) && {
    simhasher_registry_ = std::move(registry);
    cells_->clear_simhash_cache();
    return std::move(*this);
  }
  VectorIndex with_simhash_identity(SimHashIdentity identity) && {
    simhash_identity_ = identity;
    cells_->clear_simhash_cache();
    return std::move(*this);
  }
  // Reads memory first through `store` and `pending`. A store of another
  // scope or physical index id is refused (MemoryStoreMismatch); the handle
  // and both shares are then released.
  std::expected<VectorIndex, VectorGenerationValidationError> with_managed_read_cache(
      std::shared_ptr<VectorMemoryStore> store, std::shared_ptr<VectorMemoryPendingDirtyRows> pending) && {
    auto access = VectorMemoryAccess::read(std::move(store), std::move(pending), row_keyspace_);
    if (!access) {
      [[maybe_unused]] const VectorIndex dropped = std::move(*this);
      return std::unexpected(VectorGenerationValidationError::Kind::MemoryStoreMismatch);
    }
    memory_access_ = std::move(*access);
    return std::move(*this);
  }
  // Records every row the index writes in `dirty`.
  VectorIndex with_dirty_row_tracking(std::shared_ptr<VectorMemoryDirtyRows> dirty) && {
    memory_access_ = VectorMemoryAccess::write(std::move(dirty));
    return std::move(*this);
  }

  // Remembers the index's dimension on first use; the same dimension again
  // returns it, another one is a broken invariant. 0 is refused untouched.
  std::expected<std::uint64_t, QuarnDbError> remember_dimension(std::uint64_t dimension) const {
    if (dimension == 0) return std::unexpected(detail::zero_dimension());
    if (const auto remembered = cells_->dimension()) {
      if (*remembered == dimension) return *remembered;
      return std::unexpected(detail::dimension_changed(row_keyspace_, *remembered, dimension));
    }
    const auto set = cells_->offer_dimension(dimension);
    if (!set) base::program_fault(kDimensionInitialized);
    return *set;
  }

  // The index's SimHash cache for vectors of `dimension`, made once from the
  // registry. The reference lives as long as the handle is borrowed.
  std::expected<std::reference_wrapper<const SimHashCache>, QuarnDbError> simhash_cache(
      std::uint64_t dimension) const {
    if (simhash_identity_ && simhash_identity_->dimension != dimension) {
      return std::unexpected(detail::simhash_dimension_disagrees(simhash_identity_->dimension, dimension));
    }
    if (auto remembered = remember_dimension(dimension); !remembered) {
      return std::unexpected(std::move(remembered).error());
    }
    if (const auto* cache = cells_->simhash_cache()) return std::cref(*cache);
    auto made = simhash_identity_
                    ? SimHashCache::try_new_scoped_with_identity(row_keyspace_.index_id(), row_keyspace_.data_scope(),
                                                                 *simhash_identity_, *simhasher_registry_)
                    : SimHashCache::try_new_scoped_in(row_keyspace_.index_id(), dimension,
                                                      row_keyspace_.data_scope(), *simhasher_registry_);
    if (!made) return std::unexpected(QuarnDbError::configuration(made.error().to_string()));
    const auto* cache = cells_->offer_simhash_cache(std::move(*made));
    if (cache == nullptr) base::program_fault(kSimHashCacheInitialized);
    return std::cref(*cache);
  }

  const VectorRowKeyspace& row_keyspace() const { return row_keyspace_; }
  const VectorMemoryAccess& memory_access() const { return memory_access_; }
  const std::optional<SimHashIdentity>& simhash_identity() const { return simhash_identity_; }
  const std::shared_ptr<SimHasherRegistry>& simhasher_registry() const { return simhasher_registry_; }
  // The remembered dimension; none while the cell is empty.
  std::optional<std::uint64_t> dimension() const { return cells_->dimension(); }
  // Whether the SimHash cache cell is set.
  bool has_simhash_cache() const { return cells_->simhash_cache() != nullptr; }

 private:
  VectorIndex(VectorRowKeyspace keyspace, std::shared_ptr<SimHasherRegistry> registry,
              std::optional<SimHashIdentity> identity)
      : row_keyspace_(std::move(keyspace)),
        simhasher_registry_(std::move(registry)),
        simhash_identity_(identity),
        memory_access_(VectorMemoryAccess::disabled()),
        cells_(std::make_unique<detail::VectorIndexCells>()) {}

  VectorRowKeyspace row_keyspace_;
  std::shared_ptr<SimHasherRegistry> simhasher_registry_;
  std::optional<SimHashIdentity> simhash_identity_;
  VectorMemoryAccess memory_access_;
  std::unique_ptr<detail::VectorIndexCells> cells_;
};

}  // namespace quarn::db::search::vector
