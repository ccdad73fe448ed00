#include "db/search/vector/simhash_cache.h"

#include <vector>

#include "db/encoding/v1/keys/key.h"

namespace quarn::db::search::vector {

namespace v1 = encoding::v1;

std::expected<SimHashCache, SimHasherRegistryError> SimHashCache::try_new_scoped_in(std::uint64_t index_id,
                                                                                    std::uint64_t dimension,
                                                                                    v1::DataScope scope,
                                                                                    SimHasherRegistry& registry) {
  if (dimension == 0) return std::unexpected(SimHasherRegistryError::zero_dimension());
  return try_new_scoped_with_identity(index_id, scope, SimHashIdentity::for_dimension(dimension), registry);
}

std::expected<SimHashCache, SimHasherRegistryError> SimHashCache::try_new_scoped_with_identity(
    std::uint64_t index_id, v1::DataScope scope, const SimHashIdentity& identity, SimHasherRegistry& registry) {
  auto hasher = registry.get(identity);
  if (!hasher) return std::unexpected(std::move(hasher).error());
  return SimHashCache(scope, std::move(*hasher), index_id);
}

std::expected<SimHash, QuarnDbError> SimHashCache::compute_and_cache_measured(const MeasuredVectorTransaction& tx,
                                                                              std::uint64_t node,
                                                                              std::span<const float> vector) const {
  if (vector.size() != hasher_->dimension()) {
    return std::unexpected(QuarnDbError::invalid_vector_dimension(hasher_->dimension(), vector.size()));
  }
  const auto simhash = hasher_->hash_from_slice(vector);
  if (!simhash) return std::unexpected(QuarnDbError::invalid_vector_dimension(simhash.error().expected(),
                                                                              simhash.error().got()));
  std::vector<std::uint8_t> value(8);
  for (int i = 0; i < 8; ++i) value[i] = static_cast<std::uint8_t>(*simhash >> (8 * i));
  auto key = v1::Key::data(scope_, v1::VectorKey(v1::VectorSimHashKey{index_id_, node})).to_bytes();
  auto staged = tx.put_bytes(std::move(key), base::Bytes(std::move(value)));
  if (!staged) return std::unexpected(QuarnDbError(std::move(staged).error()));
  return *simhash;
}

}  // namespace quarn::db::search::vector
