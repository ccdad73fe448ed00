#include "db/search/vector/memory_dirty_rows.h"

#include <limits>

#include "base/program_fault.h"

namespace quarn::db::search::vector {

VectorMemoryPendingDirtyGuard& VectorMemoryPendingDirtyGuard::operator=(
    VectorMemoryPendingDirtyGuard&& other) noexcept {
  if (this != &other) {
    release();
    pending_ = std::move(other.pending_);
    nodes_ = std::move(other.nodes_);
    upper_neighbors_ = std::move(other.upper_neighbors_);
    counts_all_ = other.counts_all_;
  }
  return *this;
}

void VectorMemoryPendingDirtyGuard::release() {
  const auto pending = std::move(pending_);
  if (pending == nullptr) return;
  if (counts_all_) pending->all_dirty_.fetch_sub(1, std::memory_order_acq_rel);
  for (const auto node : nodes_) VectorMemoryPendingDirtyRows::lower(pending->pending_nodes_, node);
  for (const auto& pair : upper_neighbors_) VectorMemoryPendingDirtyRows::lower(pending->pending_upper_neighbors_, pair);
  nodes_.clear();
  upper_neighbors_.clear();
}

template <class K>
void VectorMemoryPendingDirtyRows::raise(runtime::ShardedMap<K, std::size_t>& counts, const K& key) {
  counts.alter(key, [](std::optional<std::size_t>& count) {
    base::check_invariant(count.value_or(0) != std::numeric_limits<std::size_t>::max(),
                          "pending vector cache row count cannot overflow");
    count = count.value_or(0) + 1;
  });
}

template <class K>
void VectorMemoryPendingDirtyRows::lower(runtime::ShardedMap<K, std::size_t>& counts, const K& key) {
  counts.alter(key, [](std::optional<std::size_t>& count) {
    if (!count) return;
    if (*count > 1) {
      --*count;
    } else {
      count.reset();
    }
  });
}

VectorMemoryPendingDirtyGuard VectorMemoryPendingDirtyRows::acquire(
    const std::shared_ptr<VectorMemoryPendingDirtyRows>& pending, const VectorMemoryDirtyRows& dirty) {
  auto nodes = dirty.dirty_nodes();
  auto upper_neighbors = dirty.dirty_upper_neighbors();
  // The guard exists before the first raise, so a fault part-way still
  // takes back what was raised.
  VectorMemoryPendingDirtyGuard guard(pending, {}, {}, false);
  guard.nodes_.reserve(nodes.size());
  guard.upper_neighbors_.reserve(upper_neighbors.size());
  for (const auto node : nodes) {
    raise(pending->pending_nodes_, node);
    guard.nodes_.push_back(node);
  }
  for (const auto& pair : upper_neighbors) {
    raise(pending->pending_upper_neighbors_, pair);
    guard.upper_neighbors_.push_back(pair);
  }
  return guard;
}

VectorMemoryPendingDirtyGuard VectorMemoryPendingDirtyRows::acquire_all(
    const std::shared_ptr<VectorMemoryPendingDirtyRows>& pending) {
  pending->all_dirty_.fetch_add(1, std::memory_order_acq_rel);
  return VectorMemoryPendingDirtyGuard(pending, {}, {}, true);
}

}  // namespace quarn::db::search::vector
