// How one vector index reaches the memory cache of its generation.
//
// `Disabled` never looks at memory. `Read` (a query handle holding a lease)
// takes a row from the leased store only when no commit in flight changes it
// and the store holds it. `Write` (document upkeep) never reads memory but
// records the rows its writes dirty, for the commit to evict. The mode is
// fixed when the index is built.
//
// Memory rule: a row comes from memory only when the access is `Read`, the
// row is clean and the store holds it; otherwise it is read through the
// given storage view. A memory miss is never an absent row, and nothing read
// from storage is written into memory. A bad memory copy of a neighbour row
// is an encoding error, as from storage; there is no fallback.
//
// Thread-safety: the access is an immutable value; the shared store, dirty
// rows and pending counts are safe for concurrent access. No lock is held
// across a storage read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "db/encoding/v1/values/vector_values.h"
#include "db/error.h"
#include "db/search/vector/memory_dirty_rows.h"
#include "db/search/vector/memory_store.h"
#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/row_reader.h"
#include "db/search/vector/simhash.h"

namespace quarn::db::search::vector {

inline constexpr std::string_view kVectorMemoryStoreIdentityMismatch =
    "vector memory store identity does not match the bound row keyspace";

// A caller's SimHashes: present for a node's SimHash, empty for a node
// without a SimHash row.
using SimHashMap = std::unordered_map<std::uint64_t, std::optional<SimHash>>;

// What a fill sent to storage: the nodes of its one batch (repeats counted),
// 1 when it read, and in the timed form the nanoseconds of that phase.
struct SimHashFillCounts {
  std::uint64_t storage_nodes = 0;
  std::uint64_t storage_batches = 0;
  std::uint64_t storage_nanos = 0;
  friend bool operator==(const SimHashFillCounts&, const SimHashFillCounts&) = default;
};

std::string invalid_simhash_row_message(std::uint64_t node, std::uint64_t index_id, std::string_view context);

class VectorMemoryAccess {
 public:
  enum class Mode : std::uint8_t { Disabled, Read, Write };

  static VectorMemoryAccess disabled() { return VectorMemoryAccess(DisabledMode{}); }
  static VectorMemoryAccess write(std::shared_ptr<VectorMemoryDirtyRows> dirty) {
    return VectorMemoryAccess(WriteMode{std::move(dirty)});
  }
  // Refused with kVectorMemoryStoreIdentityMismatch when the store's data
  // scope or physical index id is not the keyspace's.
  static std::expected<VectorMemoryAccess, std::string_view> read(
      std::shared_ptr<VectorMemoryStore> store, std::shared_ptr<VectorMemoryPendingDirtyRows> pending,
      const VectorRowKeyspace& keyspace);

  Mode mode() const { return static_cast<Mode>(mode_.index()); }

  // True when the node's memory rows must not be used.
  bool is_node_dirty(std::uint64_t node) const;
  // True when the memory copy of the node's neighbour row on `layer` must
  // not be used.
  bool is_upper_neighbors_dirty(std::uint16_t layer, std::uint64_t node) const;
  // Record changed rows in `Write` mode; ignored otherwise.
  void mark_node_dirty(std::uint64_t node) const;
  void mark_upper_neighbors_dirty(std::uint16_t layer, std::uint64_t node) const;

  // The node's neighbour ids on `layer` in stored order; none without a row.
  template <VectorStorageView V>
  std::expected<std::optional<std::vector<std::uint64_t>>, QuarnDbError> read_upper_neighbors(
      const VectorRows<V>& rows, std::uint16_t layer, std::uint64_t node) const {
    if (const auto* read = std::get_if<ReadMode>(&mode_); read != nullptr && !is_upper_neighbors_dirty(layer, node)) {
      if (auto bytes = read->store->get_upper_neighbors_bytes(layer, node)) {
        auto ids = encoding::v1::decode_upper_neighbors(bytes->view());
        if (!ids) return std::unexpected(QuarnDbError(std::move(ids).error()));
        return std::move(*ids);
      }
    }
    return rows.upper_neighbors(layer, node);
  }

  // One entry per requested node, in request order; the bytes as stored.
  // At most one storage read, a batch of every node memory did not serve.
  template <VectorStorageView V>
  std::expected<std::vector<std::optional<base::Bytes>>, QuarnDbError> read_upper_vector_rows(
      const VectorRows<V>& rows, std::span<const std::uint64_t> nodes) const {
    std::vector<std::optional<base::Bytes>> result(nodes.size());
    std::vector<std::size_t> missing_positions;
    std::vector<std::uint64_t> missing_nodes;
    const auto* read = std::get_if<ReadMode>(&mode_);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (read != nullptr && !is_node_dirty(nodes[i])) {
        if (auto bytes = read->store->get_upper_vector(nodes[i])) {
          result[i] = std::move(bytes);
          continue;
        }
      }
      missing_positions.push_back(i);
      missing_nodes.push_back(nodes[i]);
    }
    if (missing_nodes.empty()) return result;
    auto values = rows.upper_vector_rows(missing_nodes);
    if (!values) return std::unexpected(std::move(values).error());
    for (std::size_t i = 0; i < missing_positions.size(); ++i) result[missing_positions[i]] = std::move((*values)[i]);
    return result;
  }

  template <VectorStorageView V>
  std::expected<std::optional<base::Bytes>, QuarnDbError> read_upper_vector_row(const VectorRows<V>& rows,
                                                                                std::uint64_t node) const {
    auto values = read_upper_vector_rows(rows, std::span<const std::uint64_t>(&node, 1));
    if (!values) return std::unexpected(std::move(values).error());
    return std::move(values->front());
  }

  // Gives every node of `nodes` an entry in `map`: nodes already there are
  // skipped, clean nodes the `Read` store holds come from memory, and the
  // rest are read in one batch through `view`. `context` names the caller's
  // work in the invalid-row error. The untimed form reads no clock.
  template <VectorStorageView V>
  std::expected<SimHashFillCounts, QuarnDbError> fill_simhash_cache(const VectorRowKeyspace& keyspace,
                                                                    const V& view,
                                                                    std::span<const std::uint64_t> nodes,
                                                                    SimHashMap& map,
                                                                    std::string_view context) const {
    return fill(nullptr, keyspace, view, nodes, map, context);
  }
  // The timed form: `storage_nanos` is the time of the storage phase on
  // `clock`'s monotonic line, read only when storage is read.
  template <VectorStorageView V>
  std::expected<SimHashFillCounts, QuarnDbError> fill_simhash_cache_timed(const base::Clock& clock,
                                                                          const VectorRowKeyspace& keyspace,
                                                                          const V& view,
                                                                          std::span<const std::uint64_t> nodes,
                                                                          SimHashMap& map,
                                                                          std::string_view context) const {
    return fill(&clock, keyspace, view, nodes, map, context);
  }

 private:
  struct DisabledMode {};
  struct ReadMode {
    std::shared_ptr<VectorMemoryStore> store;
    std::shared_ptr<VectorMemoryPendingDirtyRows> pending;
  };
  struct WriteMode {
    std::shared_ptr<VectorMemoryDirtyRows> dirty;
  };
  using Form = std::variant<DisabledMode, ReadMode, WriteMode>;
  explicit VectorMemoryAccess(Form mode) : mode_(std::move(mode)) {}

  static std::uint64_t elapsed_nanos(const base::Clock& clock, base::Instant start);

  template <VectorStorageView V>
  std::expected<SimHashFillCounts, QuarnDbError> fill(const base::Clock* clock, const VectorRowKeyspace& keyspace,
                                                      const V& view, std::span<const std::uint64_t> nodes,
                                                      SimHashMap& map, std::string_view context) const {
    SimHashFillCounts counts;
    std::vector<std::uint64_t> missing;
    const auto* read = std::get_if<ReadMode>(&mode_);
    for (const auto node : nodes) {
      if (map.contains(node)) continue;
      if (read != nullptr && !is_node_dirty(node)) {
        if (const auto simhash = read->store->get_simhash(node)) {
          map.emplace(node, *simhash);
          continue;
        }
      }
      missing.push_back(node);
    }
    if (missing.empty()) return counts;
    const base::Instant start = clock != nullptr ? clock->monotonic_now() : base::Instant{};
    auto rows = VectorRows<V>(view, keyspace).simhash_rows(missing);
    if (!rows) return std::unexpected(std::move(rows).error());
    counts.storage_nodes = missing.size();
    counts.storage_batches = 1;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      const auto& row = (*rows)[i];
      switch (row.kind) {
        case SimHashRow::Kind::NoRow:
          map.insert_or_assign(missing[i], std::nullopt);
          break;
        case SimHashRow::Kind::Value:
          map.insert_or_assign(missing[i], row.value);
          break;
        case SimHashRow::Kind::Invalid:
          return std::unexpected(QuarnDbError::storage_invariant_violated(
              invalid_simhash_row_message(missing[i], keyspace.index_id(), context)));
      }
    }
    if (clock != nullptr) counts.storage_nanos = elapsed_nanos(*clock, start);
    return counts;
  }

  Form mode_;
};

}  // namespace quarn::db::search::vector
