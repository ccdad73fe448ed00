#include "db/search/vector/row_writer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/program_fault.h"
#include "db/encoding/v1/values/vector_values.h"

namespace quarn::db::search::vector {

namespace v1 = encoding::v1;

namespace {

std::unexpected<QuarnDbError> invariant(std::string_view message) {
  return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(message)));
}

std::expected<void, QuarnDbError> staged(std::expected<void, voreldb::Error> result) {
  if (!result) return std::unexpected(QuarnDbError(std::move(result).error()));
  return {};
}

void append_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::expected<void, QuarnDbError> VectorWriteRows::put(const v1::VectorKey& form, base::Bytes value) const {
  return staged(tx_->put_bytes(keyspace_->key(form), std::move(value)));
}

std::expected<void, QuarnDbError> VectorWriteRows::remove(const v1::VectorKey& form) const {
  return remove_key(keyspace_->key(form).view());
}

std::expected<void, QuarnDbError> VectorWriteRows::remove_key(base::ByteView key) const {
  return staged(tx_->del(key));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_metadata(const VectorIndexMetadata& metadata) const {
  if (auto valid = metadata.config.validate(); !valid) return std::unexpected(valid.error().to_db_error());
  if (!metadata.entry_point && metadata.max_layer != 0) {
    return std::unexpected(VectorConfigError::max_layer_without_entry_point(metadata.max_layer).to_db_error());
  }
  auto archive = v1::encode_metadata(metadata.to_record());
  if (!archive) return std::unexpected(QuarnDbError(std::move(archive).error()));
  return put(v1::VectorIndexMetadataKey{keyspace_->index_id()}, std::move(*archive));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_upper_vector(std::uint64_t node, base::Bytes item) const {
  return put(v1::VectorUpperVectorKey{keyspace_->index_id(), node}, std::move(item));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_upper_neighbors(std::uint16_t layer, std::uint64_t node,
                                                                       std::span<const std::uint64_t> ids) const {
  auto value = v1::encode_upper_neighbors(std::vector<std::uint64_t>(ids.begin(), ids.end()));
  if (!value) return std::unexpected(QuarnDbError(std::move(value).error()));
  return put(v1::VectorUpperNeighborsKey{keyspace_->index_id(), layer, node}, std::move(*value));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_layer0_neighbors(std::uint64_t node,
                                                                        std::span<const std::uint64_t> ids) const {
  std::vector<std::uint64_t> sorted;
  if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end()) {
    sorted.assign(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    ids = sorted;
  }
  if (ids.size() > std::numeric_limits<std::uint32_t>::max()) {
    base::program_fault("layer-0 neighbor count exceeds u32 count prefix");
  }
  std::vector<std::uint8_t> value;
  value.reserve(5 + 8 * ids.size());
  value.push_back(0x12);
  append_be(value, ids.size(), 4);
  for (const auto id : ids) append_be(value, id, 8);
  return put(v1::VectorLayer0NeighborsKey{keyspace_->index_id(), node}, base::Bytes(std::move(value)));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_canonical_vector(const CanonicalVectorRowKey& token,
                                                                        base::Bytes item) const {
  if (!keyspace_->owns(token)) return invariant("canonical vector row token belongs to another write keyspace");
  return staged(tx_->put_bytes(token.key(), std::move(item)));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_entry_candidate(std::uint64_t node, std::uint16_t layer) const {
  const auto id = keyspace_->index_id();
  if (auto done = put(v1::VectorEntryCandidateKey{id, layer, node}, base::Bytes()); !done) return done;
  std::vector<std::uint8_t> value;
  append_be(value, layer, 2);
  return put(v1::VectorEntryCandidateNodeKey{id, node}, base::Bytes(std::move(value)));
}

std::expected<void, QuarnDbError> VectorWriteRows::put_reverse_locator(std::uint64_t target, std::uint16_t layer,
                                                                       std::uint64_t source) const {
  return put(v1::VectorReverseEdgeKey{keyspace_->index_id(), target, layer, source}, base::Bytes());
}

std::expected<void, QuarnDbError> VectorWriteRows::delete_simhash(std::uint64_t node) const {
  return remove(v1::VectorSimHashKey{keyspace_->index_id(), node});
}
std::expected<void, QuarnDbError> VectorWriteRows::delete_upper_vector(std::uint64_t node) const {
  return remove(v1::VectorUpperVectorKey{keyspace_->index_id(), node});
}
std::expected<void, QuarnDbError> VectorWriteRows::delete_upper_neighbors(std::uint16_t layer,
                                                                          std::uint64_t node) const {
  return remove(v1::VectorUpperNeighborsKey{keyspace_->index_id(), layer, node});
}
std::expected<void, QuarnDbError> VectorWriteRows::delete_layer0_neighbors(std::uint64_t node) const {
  return remove(v1::VectorLayer0NeighborsKey{keyspace_->index_id(), node});
}
std::expected<void, QuarnDbError> VectorWriteRows::delete_entry_candidate_node(std::uint64_t node) const {
  return remove(v1::VectorEntryCandidateNodeKey{keyspace_->index_id(), node});
}
std::expected<void, QuarnDbError> VectorWriteRows::delete_entry_candidate_sorted(std::uint64_t node,
                                                                                 std::uint16_t layer) const {
  return remove(v1::VectorEntryCandidateKey{keyspace_->index_id(), layer, node});
}
std::expected<void, QuarnDbError> VectorWriteRows::delete_reverse_locator(std::uint64_t target, std::uint16_t layer,
                                                                          std::uint64_t source) const {
  return remove(v1::VectorReverseEdgeKey{keyspace_->index_id(), target, layer, source});
}

std::expected<void, QuarnDbError> VectorWriteRows::delete_canonical_vector(const CanonicalVectorRowKey& token) const {
  if (!keyspace_->owns(token)) return invariant("canonical vector row token belongs to another write keyspace");
  return remove_key(token.key().view());
}

std::expected<void, QuarnDbError> VectorWriteRows::delete_scanned_entry_candidate(
    const EntryCandidateScanToken& token) const {
  if (token.keyspace == nullptr || *token.keyspace != *keyspace_) {
    return invariant("entry-candidate scan token belongs to another vector keyspace");
  }
  return remove_key(token.key.view());
}

std::expected<void, QuarnDbError> VectorWriteRows::delete_cleanup_row(const VectorCleanupRow& row) const {
  if (row.keyspace != *keyspace_) return invariant("vector cleanup row belongs to another physical keyspace");
  return remove_key(row.key.view());
}

std::expected<void, QuarnDbError> VectorWriteRows::delete_reverse_sources(const ReverseSourcesForTarget& sources) const {
  if (sources.keyspace() != *keyspace_) return invariant("reverse-source cleanup belongs to another vector keyspace");
  for (const auto& key : sources.keys()) {
    if (auto done = remove_key(key.view()); !done) return done;
  }
  return {};
}

std::expected<bool, QuarnDbError> VectorWriteRows::metadata_exists() const {
  auto value = tx_->get(keyspace_->key(v1::VectorIndexMetadataKey{keyspace_->index_id()}).view());
  if (!value) return std::unexpected(QuarnDbError(std::move(value).error()));
  return value->has_value();
}

}  // namespace quarn::db::search::vector
