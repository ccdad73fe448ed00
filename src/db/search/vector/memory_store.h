// The in-memory rows of one active vector index generation: each node's
// SimHash, the upper-layer copy of its vector, and its neighbour list on
// every upper layer. Layer-0 rows and canonical items are never held here.
//
// Row values stay in their stored form (the neighbour list's u32 count and
// u64 ids big-endian; the stored item) and are never decoded here. Gets hand
// out another handle of the same shared buffer, inserts keep the caller's.
//
// The store is a passive container: it neither reads storage nor tracks
// staleness. Hydration fills it before publication; after that only commit
// invalidation removes rows from it.
//
// Thread-safety: safe for concurrent access. Each operation locks one shard
// of one map at a time; `remove_node` and `clear` go map by map and are not
// atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "runtime/sharded_map.h"

namespace voreldb {
class DbSnapshot;
}  // namespace voreldb

namespace quarn::runtime {
template <class T>
class WatchReceiver;
}  // namespace quarn::runtime

namespace quarn::db::search::vector {

// How a load of a store's rows ended.
enum class VectorMemoryLoadEnd : std::uint8_t {
  Complete,         // the scan reached the end of the hot lane
  BudgetExhausted,  // the next row did not fit the share
  Stopped,          // the stop signal asked to stop, or its sender is gone
};
// "Complete", "BudgetExhausted", "Stopped".
std::string_view to_string(VectorMemoryLoadEnd end);

// A successful load: the rows admitted and the sum of their charges.
struct VectorMemoryLoadOutcome {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  VectorMemoryLoadEnd end = VectorMemoryLoadEnd::Complete;
  friend bool operator==(const VectorMemoryLoadOutcome&, const VectorMemoryLoadOutcome&) = default;
};

class VectorMemoryStore {
 public:
  VectorMemoryStore(encoding::v1::DataScope scope, std::uint64_t physical_index_id, std::uint64_t loaded_sequence)
      : scope_(scope), physical_index_id_(physical_index_id), loaded_sequence_(loaded_sequence) {}
  VectorMemoryStore(const VectorMemoryStore&) = delete;
  VectorMemoryStore& operator=(const VectorMemoryStore&) = delete;

  const encoding::v1::DataScope& scope() const { return scope_; }
  std::uint64_t physical_index_id() const { return physical_index_id_; }
  // The committed sequence number of the snapshot the rows came from.
  std::uint64_t loaded_sequence() const { return loaded_sequence_; }
  // The figure of the last completed load; removals do not lower it.
  std::uint64_t estimated_bytes() const { return estimated_bytes_.load(std::memory_order_relaxed); }
  void set_estimated_bytes(std::uint64_t bytes) { estimated_bytes_.store(bytes, std::memory_order_relaxed); }

  std::optional<std::uint64_t> get_simhash(std::uint64_t node) const { return simhashes_.get(node); }
  std::optional<base::Bytes> get_upper_vector(std::uint64_t node) const { return upper_vectors_.get(node); }
  // None also when the node holds other layers only.
  std::optional<base::Bytes> get_upper_neighbors_bytes(std::uint16_t layer, std::uint64_t node) const;

  void insert_simhash(std::uint64_t node, std::uint64_t simhash) { simhashes_.insert(node, simhash); }
  void insert_upper_vector(std::uint64_t node, base::Bytes bytes) { upper_vectors_.insert(node, std::move(bytes)); }
  void insert_upper_neighbors_bytes(std::uint16_t layer, std::uint64_t node, base::Bytes bytes);

  // Removes one layer; the node's entry goes with its last layer.
  void remove_upper_neighbors(std::uint16_t layer, std::uint64_t node);
  // Removes the node's SimHash, upper vector and every upper layer.
  void remove_node(std::uint64_t node);
  // Empties the three maps and zeroes the estimate; the identity stays.
  void clear();

  // Fills this empty store from the hot lane of its physical index as
  // `snapshot` sees it, admitting rows in key order while their charges fit
  // `share` (no limit when absent) and `stop` (if given) reads false with its
  // sender alive. Sets `estimated_bytes` on success; on failure the rows
  // admitted so far stay. Defined with the hydration driver (hydration.cc).
  std::expected<VectorMemoryLoadOutcome, QuarnDbError> load_from_read_inner(
      const voreldb::DbSnapshot& snapshot, std::optional<std::uint64_t> share,
      const runtime::WatchReceiver<bool>* stop);

 private:
  using Layers = std::map<std::uint16_t, base::Bytes>;

  const encoding::v1::DataScope scope_;
  const std::uint64_t physical_index_id_;
  const std::uint64_t loaded_sequence_;
  std::atomic<std::uint64_t> estimated_bytes_{0};
  runtime::ShardedMap<std::uint64_t, std::uint64_t> simhashes_;
  runtime::ShardedMap<std::uint64_t, Layers> upper_neighbors_;
  runtime::ShardedMap<std::uint64_t, base::Bytes> upper_vectors_;
};

// One loaded row ready to enter a store.
struct VectorMemoryHydrationRow {
  struct UpperNeighbors {
    std::uint16_t layer = 0;
    std::uint64_t node = 0;
    base::Bytes bytes;
  };
  struct NodeSimHash {
    std::uint64_t node = 0;
    std::uint64_t simhash = 0;
  };
  struct UpperVector {
    std::uint64_t node = 0;
    base::Bytes bytes;
  };
  std::variant<UpperNeighbors, NodeSimHash, UpperVector> row;

  // Replaces an earlier row of the same place.
  void insert_into(VectorMemoryStore& store) const;
};

inline constexpr std::uint64_t kVectorMemoryEntryOverhead = 64;
inline constexpr std::string_view kVectorMemoryEstimateOverflow = "vector memory entry byte estimate overflowed";

// The memory charged for admitting one row: its payload (the buffer's
// length; 8 for a SimHash), the full stored key's length and a flat 64.
std::expected<std::uint64_t, QuarnDbError> estimated_entry_bytes(base::ByteView key,
                                                                 const VectorMemoryHydrationRow& row);
// The same sum over lengths; fails with "Storage invariant violated: vector
// memory entry byte estimate overflowed" past the u64 range.
std::expected<std::uint64_t, QuarnDbError> estimated_entry_bytes_of(std::uint64_t key_length,
                                                                    std::uint64_t payload_length);

}  // namespace quarn::db::search::vector
