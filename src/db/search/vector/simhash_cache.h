// One vector index's binding to its SimHasher: computes a vector's
// fingerprint and stages the node's SimHash row in a measured write
// transaction.
//
// Thread-safety: immutable after construction; the hasher is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/search/vector/simhash.h"
#include "db/search/vector/simhash_registry.h"
#include "db/search/vector/write_transaction.h"

namespace quarn::db::search::vector {

class SimHashCache {
 public:
  // The identity (dimension, seed 42, version 1); dimension 0 is refused
  // without asking the registry.
  static std::expected<SimHashCache, SimHasherRegistryError> try_new_scoped_in(std::uint64_t index_id,
                                                                               std::uint64_t dimension,
                                                                               encoding::v1::DataScope scope,
                                                                               SimHasherRegistry& registry);
  static std::expected<SimHashCache, SimHasherRegistryError> try_new_scoped_with_identity(
      std::uint64_t index_id, encoding::v1::DataScope scope, const SimHashIdentity& identity,
      SimHasherRegistry& registry);

  const encoding::v1::DataScope& scope() const { return scope_; }
  const SimHasher& hasher() const { return *hasher_; }
  std::uint64_t index_id() const { return index_id_; }

  // The fingerprint of `vector`, after staging the node's SimHash row (8
  // bytes little-endian) through `put_bytes`. A vector of another length
  // fails with "Invalid vector dimension: expected {}, got {}" and stages
  // nothing.
  std::expected<SimHash, QuarnDbError> compute_and_cache_measured(const MeasuredVectorTransaction& tx,
                                                                  std::uint64_t node,
                                                                  std::span<const float> vector) const;

 private:
  SimHashCache(encoding::v1::DataScope scope, std::shared_ptr<const SimHasher> hasher, std::uint64_t index_id)
      : scope_(scope), hasher_(std::move(hasher)), index_id_(index_id) {}

  encoding::v1::DataScope scope_;
  std::shared_ptr<const SimHasher> hasher_;
  std::uint64_t index_id_;
};

}  // namespace quarn::db::search::vector
