#include "db/search/vector/memory_store.h"

#include <string>

#include "base/overloaded.h"

namespace quarn::db::search::vector {

std::optional<base::Bytes> VectorMemoryStore::get_upper_neighbors_bytes(std::uint16_t layer,
                                                                       std::uint64_t node) const {
  return upper_neighbors_.read(node, [layer](const Layers* layers) -> std::optional<base::Bytes> {
    if (layers == nullptr) return std::nullopt;
    const auto found = layers->find(layer);
    if (found == layers->end()) return std::nullopt;
    return found->second;
  });
}

void VectorMemoryStore::insert_upper_neighbors_bytes(std::uint16_t layer, std::uint64_t node, base::Bytes bytes) {
  std::optional<base::Bytes> replaced;  // released after the shard lock
  upper_neighbors_.alter(node, [&](std::optional<Layers>& layers) {
    if (!layers) layers.emplace();
    auto [it, inserted] = layers->try_emplace(layer, bytes);
    if (!inserted) replaced.emplace(std::exchange(it->second, std::move(bytes)));
  });
}

void VectorMemoryStore::remove_upper_neighbors(std::uint16_t layer, std::uint64_t node) {
  std::optional<base::Bytes> removed;
  upper_neighbors_.alter(node, [&](std::optional<Layers>& layers) {
    if (!layers) return;
    const auto found = layers->find(layer);
    if (found == layers->end()) return;
    removed.emplace(std::move(found->second));
    layers->erase(found);
    if (layers->empty()) layers.reset();
  });
}

void VectorMemoryStore::remove_node(std::uint64_t node) {
  simhashes_.erase(node);
  upper_vectors_.erase(node);
  upper_neighbors_.erase(node);
}

void VectorMemoryStore::clear() {
  simhashes_.clear();
  upper_vectors_.clear();
  upper_neighbors_.clear();
  set_estimated_bytes(0);
}

void VectorMemoryHydrationRow::insert_into(VectorMemoryStore& store) const {
  std::visit(base::Overloaded{
                 [&](const UpperNeighbors& r) { store.insert_upper_neighbors_bytes(r.layer, r.node, r.bytes); },
                 [&](const NodeSimHash& r) { store.insert_simhash(r.node, r.simhash); },
                 [&](const UpperVector& r) { store.insert_upper_vector(r.node, r.bytes); },
             },
             row);
}

std::expected<std::uint64_t, QuarnDbError> estimated_entry_bytes_of(std::uint64_t key_length,
                                                                    std::uint64_t payload_length) {
  std::uint64_t estimate = 0;
  if (__builtin_add_overflow(payload_length, key_length, &estimate) ||
      __builtin_add_overflow(estimate, kVectorMemoryEntryOverhead, &estimate)) {
    return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(kVectorMemoryEstimateOverflow)));
  }
  return estimate;
}

std::expected<std::uint64_t, QuarnDbError> estimated_entry_bytes(base::ByteView key,
                                                                 const VectorMemoryHydrationRow& row) {
  const std::uint64_t payload = std::visit(base::Overloaded{
                                               [](const VectorMemoryHydrationRow::UpperNeighbors& r) -> std::uint64_t { return r.bytes.size(); },
                                               [](const VectorMemoryHydrationRow::NodeSimHash&) -> std::uint64_t { return 8; },
                                               [](const VectorMemoryHydrationRow::UpperVector& r) -> std::uint64_t { return r.bytes.size(); },
                                           },
                                           row.row);
  return estimated_entry_bytes_of(key.size(), payload);
}

}  // namespace quarn::db::search::vector
