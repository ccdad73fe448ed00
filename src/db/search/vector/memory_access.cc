#include "db/search/vector/memory_access.h"

#include <fmt/format.h>

namespace quarn::db::search::vector {

std::string invalid_simhash_row_message(std::uint64_t node, std::uint64_t index_id, std::string_view context) {
  return fmt::format("invalid simhash row for node {} in index {} while {}", node, index_id, context);
}

std::expected<VectorMemoryAccess, std::string_view> VectorMemoryAccess::read(
    std::shared_ptr<VectorMemoryStore> store, std::shared_ptr<VectorMemoryPendingDirtyRows> pending,
    const VectorRowKeyspace& keyspace) {
  if (!(store->scope() == keyspace.data_scope()) || store->physical_index_id() != keyspace.index_id()) {
    return std::unexpected(kVectorMemoryStoreIdentityMismatch);
  }
  return VectorMemoryAccess(ReadMode{std::move(store), std::move(pending)});
}

bool VectorMemoryAccess::is_node_dirty(std::uint64_t node) const {
  if (const auto* read = std::get_if<ReadMode>(&mode_)) {
    return read->pending->all_dirty() != 0 || read->pending->has_pending_node(node);
  }
  if (const auto* write = std::get_if<WriteMode>(&mode_)) return write->dirty->has_node(node);
  return false;
}

bool VectorMemoryAccess::is_upper_neighbors_dirty(std::uint16_t layer, std::uint64_t node) const {
  if (const auto* read = std::get_if<ReadMode>(&mode_)) {
    return read->pending->all_dirty() != 0 || read->pending->has_pending_node(node) ||
           read->pending->has_pending_upper_neighbors(layer, node);
  }
  if (const auto* write = std::get_if<WriteMode>(&mode_)) {
    return write->dirty->has_node(node) || write->dirty->has_upper_neighbors(layer, node);
  }
  return false;
}

void VectorMemoryAccess::mark_node_dirty(std::uint64_t node) const {
  if (const auto* write = std::get_if<WriteMode>(&mode_)) write->dirty->mark_node(node);
}

void VectorMemoryAccess::mark_upper_neighbors_dirty(std::uint16_t layer, std::uint64_t node) const {
  if (const auto* write = std::get_if<WriteMode>(&mode_)) write->dirty->mark_upper_neighbors(layer, node);
}

std::uint64_t VectorMemoryAccess::elapsed_nanos(const base::Clock& clock, base::Instant start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.monotonic_now() - start).count();
  return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

}  // namespace quarn::db::search::vector
