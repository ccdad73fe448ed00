// The managed vector indexes of a running database: a generation handle
// wired to the handle's shared SimHasher registry and vector memory cache.
//
// `managed_vector_write_index` serves vector document upkeep inside one
// write transaction and records the rows it changes in the transaction's
// dirty rows of the generation. `ValidatedVectorReadIndex::managed` serves
// one vector search: when the request reads exactly the snapshot the
// generation's memory cache was loaded from, it holds a lease on that cache
// entry and reads upper-layer rows and SimHashes from memory first;
// otherwise it reads storage only. A missing, unready or stale cache entry
// is not an error.
//
// Both refuse a generation proven for another kernel. Every shared reference
// handed in is either kept in the result or released, on every path.
//
// Thread-safety: the factories take no lock of their own; a read index holds
// shared references only and may be read from several threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "db/search/vector/generation_handle.h"
#include "db/search/vector/index.h"
#include "db/search/vector/memory_registry.h"

namespace quarn::db::search::vector {

namespace detail {

// from_generation, the shared registry and the generation's SimHash identity.
template <Distance D>
VectorIndex<D> managed_base_index(const ValidatedVectorGenerationHandle& generation,
                                  std::shared_ptr<SimHasherRegistry> simhashers) {
  return VectorIndex<D>::from_generation(generation)
      .with_simhasher_registry(std::move(simhashers))
      .with_simhash_identity(generation.simhash_identity());
}

}  // namespace detail

// The write-side index of `generation`, marking rows in `dirty`.
template <Distance D>
std::expected<VectorIndex<D>, VectorGenerationValidationError> managed_vector_write_index(
    const ValidatedVectorGenerationHandle& generation, std::shared_ptr<VectorMemoryDirtyRows> dirty,
    std::shared_ptr<SimHasherRegistry> simhashers) {
  if (generation.metric_tag() != D::kTag) return std::unexpected(VectorGenerationValidationError::Kind::KernelMismatch);
  return detail::managed_base_index<D>(generation, std::move(simhashers)).with_dirty_row_tracking(std::move(dirty));
}

template <Distance D>
class ValidatedVectorReadIndex {
 public:
  // The query handle of `generation`. With `expected_sequence`, a lease is
  // taken on the generation's `Ready` cache entry and kept only when its
  // store was loaded at exactly that sequence; without one, or without such
  // an entry, the index reads storage only.
  static std::expected<ValidatedVectorReadIndex, VectorGenerationValidationError> managed(
      const ValidatedVectorGenerationHandle& generation, VectorCacheRegistry& cache,
      std::shared_ptr<SimHasherRegistry> simhashers, std::optional<std::uint64_t> expected_sequence) {
    if (generation.metric_tag() != D::kTag) {
      return std::unexpected(VectorGenerationValidationError::Kind::KernelMismatch);
    }
    auto index = detail::managed_base_index<D>(generation, std::move(simhashers));
    if (!expected_sequence) return ValidatedVectorReadIndex(std::move(index), std::nullopt);
    auto outcome = cache.lease_for(generation);
    auto* lease = std::get_if<VectorCacheLease>(&outcome);
    if (lease == nullptr || lease->store()->loaded_sequence() != *expected_sequence) {
      return ValidatedVectorReadIndex(std::move(index), std::nullopt);
    }
    auto bound = std::move(index).with_managed_read_cache(lease->store(), lease->entry()->pending());
    if (!bound) return std::unexpected(std::move(bound).error());
    return ValidatedVectorReadIndex(std::move(*bound), std::move(*lease));
  }

  const VectorIndex<D>& index() const { return index_; }
  // The lease, present exactly when the index reads through memory.
  const std::optional<VectorCacheLease>& lease() const { return lease_; }

 private:
  ValidatedVectorReadIndex(VectorIndex<D> index, std::optional<VectorCacheLease> lease)
      : lease_(std::move(lease)), index_(std::move(index)) {}

  // Declared first so it is destroyed last: the index goes before its lease.
  std::optional<VectorCacheLease> lease_;
  VectorIndex<D> index_;
};

}  // namespace quarn::db::search::vector
