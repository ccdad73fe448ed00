// The bookkeeping that keeps stale rows out of the vector memory cache.
//
// `VectorMemoryDirtyRows` collects the rows one write transaction changed
// for one cache identity, at two grains: a whole node (its SimHash, upper
// vector and every upper neighbour row) or one (layer, node) neighbour row.
//
// `VectorMemoryPendingDirtyRows`, one per cache entry, counts the rows that
// commits in flight are changing (a key is present exactly while its count
// is at least 1), plus an all-dirty count that hides every row, a generation
// that each completed eviction advances, and the publish lock that
// serialises evictions, publications and the retirement close in arrival
// order. `VectorMemoryPendingDirtyGuard` holds one raise of the counts and
// takes it back when destroyed.
//
// Thread-safety: safe for concurrent access. The counts and sets lock one
// shard at a time; the all-dirty count and the generation are atomics. The
// publish lock is the only lock here that may be held while waiting; take it
// before an entry's mutex and never under the registry lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/gate.h"
#include "runtime/sharded_map.h"

namespace quarn::db::search::vector {

using LayerNode = std::pair<std::uint16_t, std::uint64_t>;

class VectorMemoryDirtyRows {
 public:
  VectorMemoryDirtyRows() = default;
  VectorMemoryDirtyRows(const VectorMemoryDirtyRows&) = delete;
  VectorMemoryDirtyRows& operator=(const VectorMemoryDirtyRows&) = delete;

  void mark_node(std::uint64_t node) { nodes_.insert(node); }
  void mark_upper_neighbors(std::uint16_t layer, std::uint64_t node) { upper_neighbors_.insert({layer, node}); }
  bool has_node(std::uint64_t node) const { return nodes_.contains(node); }
  bool has_upper_neighbors(std::uint16_t layer, std::uint64_t node) const {
    return upper_neighbors_.contains({layer, node});
  }

  // In set iteration order, which carries no meaning.
  std::vector<std::uint64_t> dirty_nodes() const { return nodes_.to_vector(); }
  std::vector<LayerNode> dirty_upper_neighbors() const { return upper_neighbors_.to_vector(); }
  bool is_empty() const { return nodes_.empty() && upper_neighbors_.empty(); }

 private:
  runtime::ShardedSet<std::uint64_t> nodes_;
  runtime::ShardedSet<LayerNode> upper_neighbors_;
};

class VectorMemoryPendingDirtyRows;

// One raise of a pending rows' counts; destruction takes it back.
class [[nodiscard]] VectorMemoryPendingDirtyGuard {
 public:
  VectorMemoryPendingDirtyGuard(VectorMemoryPendingDirtyGuard&& other) noexcept = default;
  VectorMemoryPendingDirtyGuard& operator=(VectorMemoryPendingDirtyGuard&& other) noexcept;
  ~VectorMemoryPendingDirtyGuard() { release(); }

  const std::vector<std::uint64_t>& nodes() const { return nodes_; }
  const std::vector<LayerNode>& upper_neighbors() const { return upper_neighbors_; }
  bool counts_all() const { return counts_all_; }

 private:
  friend class VectorMemoryPendingDirtyRows;
  VectorMemoryPendingDirtyGuard(std::shared_ptr<VectorMemoryPendingDirtyRows> pending,
                                std::vector<std::uint64_t> nodes, std::vector<LayerNode> upper_neighbors,
                                bool counts_all)
      : pending_(std::move(pending)),
        nodes_(std::move(nodes)),
        upper_neighbors_(std::move(upper_neighbors)),
        counts_all_(counts_all) {}
  void release();

  std::shared_ptr<VectorMemoryPendingDirtyRows> pending_;
  std::vector<std::uint64_t> nodes_;
  std::vector<LayerNode> upper_neighbors_;
  bool counts_all_ = false;
};

class VectorMemoryPendingDirtyRows {
 public:
  using PublishGuard = runtime::Gate::ExclusiveGuard;

  VectorMemoryPendingDirtyRows() = default;
  VectorMemoryPendingDirtyRows(const VectorMemoryPendingDirtyRows&) = delete;
  VectorMemoryPendingDirtyRows& operator=(const VectorMemoryPendingDirtyRows&) = delete;

  // Raises the count of every row of `dirty` by one.
  static VectorMemoryPendingDirtyGuard acquire(const std::shared_ptr<VectorMemoryPendingDirtyRows>& pending,
                                               const VectorMemoryDirtyRows& dirty);
  // Raises the all-dirty count by one.
  static VectorMemoryPendingDirtyGuard acquire_all(const std::shared_ptr<VectorMemoryPendingDirtyRows>& pending);

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // REQUIRES: the publish lock is held.
  void advance_generation() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  std::uint64_t all_dirty() const { return all_dirty_.load(std::memory_order_acquire); }
  // None when no commit in flight changes the row.
  std::optional<std::size_t> pending_node_count(std::uint64_t node) const { return pending_nodes_.get(node); }
  std::optional<std::size_t> pending_upper_neighbors_count(std::uint16_t layer, std::uint64_t node) const {
    return pending_upper_neighbors_.get({layer, node});
  }
  bool has_pending_node(std::uint64_t node) const { return pending_nodes_.contains(node); }
  bool has_pending_upper_neighbors(std::uint16_t layer, std::uint64_t node) const {
    return pending_upper_neighbors_.contains({layer, node});
  }

  // Waits in arrival order; fails only when `stop` is requested first.
  std::expected<PublishGuard, runtime::WaitError> lock_publish(std::stop_token stop = {}) {
    return publish_.lock(std::move(stop));
  }
  // Whether some thread holds or waits for the publish lock.
  bool publish_busy() const { return publish_.exclusive_held() || publish_.waiting() != 0; }

 private:
  friend class VectorMemoryPendingDirtyGuard;
  template <class K>
  static void raise(runtime::ShardedMap<K, std::size_t>& counts, const K& key);
  template <class K>
  static void lower(runtime::ShardedMap<K, std::size_t>& counts, const K& key);

  runtime::ShardedMap<std::uint64_t, std::size_t> pending_nodes_;
  runtime::ShardedMap<LayerNode, std::size_t> pending_upper_neighbors_;
  std::atomic<std::uint64_t> all_dirty_{0};
  std::atomic<std::uint64_t> generation_{0};
  runtime::Gate publish_;
};

}  // namespace quarn::db::search::vector
