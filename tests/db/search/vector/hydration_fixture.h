// A real storage engine on the in-memory store with the vector rows of
// generations written by the row writers, partition mapping rows, and the
// cache registry the hydration fills.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/index_v2/repository/allocation.h"
#include "db/index_v2/work/partition.h"
#include "db/search/vector/hydration.h"
#include "db/search/vector/index.h"
#include "db/search/vector/row_writer.h"
#include "db/search/vector/write_transaction.h"
#include "execution/test_host.h"
#include "search/vector/generation_fixtures.h"

namespace quarn::db::search::vector::testing {

// The charges of the rows `populate` writes for one node of an unscoped
// index: full key length + payload + 64.
inline constexpr std::uint64_t kUpperRowCharge = 20 + (4 + 8) + 64;  // layer-1 list of one id
inline constexpr std::uint64_t kSimHashRowCharge = 18 + 8 + 64;
inline constexpr std::uint64_t kUpperVectorRowCharge = 18 + (4 + 16) + 64;  // header and 4 components
inline constexpr std::uint64_t kNodeCharge = kUpperRowCharge + kSimHashRowCharge + kUpperVectorRowCharge;

inline std::vector<float> vector_of(std::uint64_t node) {
  return {static_cast<float>(node), 1.0f, -2.0f, 0.5f};
}

// A Euclidean item: a zero header, then the components little-endian.
inline base::Bytes item_of(std::uint64_t node) {
  std::vector<std::uint8_t> out(4, 0);
  for (const float x : vector_of(node)) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return base::Bytes(std::move(out));
}

inline index_v2::work::VectorTenantPartition partition_of(std::string_view tenant) {
  auto partition = index_v2::work::VectorTenantPartition::try_new(base::Bytes::from_string(tenant));
  if (!partition) std::abort();
  return *partition;
}

class HydrationRig {
 public:
  const model::ValidatedVectorIndexDefinition unpartitioned = vector_definition_of(Metric::Euclidean, 4);
  const model::ValidatedVectorIndexDefinition partitioned = vector_definition_of(Metric::Euclidean, 4, "tenant");
  VectorCacheRegistry registry;

  execution::testing::TestHost& host() { return host_; }
  voreldb::Db& db() { return host_.db(); }

  ActiveIndexHandle handle(std::uint64_t index_id, std::uint64_t physical) const {
    return active_vector(unpartitioned, parts().with_index(index_id).with_physical(physical));
  }
  ActiveIndexHandle partitioned_handle(std::uint64_t index_id) const {
    return active_vector(partitioned, parts().with_index(index_id));
  }
  static ValidatedVectorGenerationHandle generation(const ActiveIndexHandle& handle, std::uint64_t physical) {
    auto generation =
        ValidatedVectorGenerationHandle::try_from_active_current(handle, model::VectorPhysicalIndexId(physical));
    if (!generation) std::abort();
    return *generation;
  }

  // Commits, for every node, its layer-1 neighbour list [node + 1], its
  // SimHash, its upper-layer item and its layer-0 list, through the row
  // writers of a write index; returns the commit's sequence number.
  std::uint64_t populate(const ValidatedVectorGenerationHandle& generation, const std::vector<std::uint64_t>& nodes) {
    auto tx = begin();
    const MeasuredVectorTransaction measured(*tx);
    const auto index = VectorIndex<Euclidean>::from_generation(generation);
    const VectorWriteRows rows(measured, index.row_keyspace());
    const auto cache = index.simhash_cache(4);
    EXPECT_TRUE(cache.has_value());
    for (const auto node : nodes) {
      const std::vector<std::uint64_t> upper = {node + 1};
      EXPECT_TRUE(rows.put_upper_neighbors(1, node, upper).has_value());
      const auto components = vector_of(node);
      EXPECT_TRUE(cache->get().compute_and_cache_measured(measured, node, components).has_value());
      EXPECT_TRUE(rows.put_upper_vector(node, item_of(node)).has_value());
      EXPECT_TRUE(rows.put_layer0_neighbors(node, upper).has_value());
    }
    return commit(std::move(tx));
  }

  // Index 10 on physical index 5 with nodes 1 and 2, and index 20
  // partitioned over "acme" (physical 6, node 3) and "globex" (physical 7,
  // nodes 4 and 5). The last commit's sequence number.
  struct TwoIndexes {
    ActiveIndexHandle plain;
    ActiveIndexHandle split;
    std::uint64_t sequence;
  };
  TwoIndexes populate_two_indexes() {
    TwoIndexes out{handle(10, 5), partitioned_handle(20), 0};
    map_partition(20, "acme", 6);
    map_partition(20, "globex", 7);
    populate(generation(out.plain, 5), {1, 2});
    populate(generation(out.split, 6), {3});
    out.sequence = populate(generation(out.split, 7), {4, 5});
    return out;
  }

  // A partition mapping row: `key_*` name the key, `value` the stored value.
  void map_partition(std::uint64_t key_index, std::uint64_t key_generation, std::string_view key_tenant,
                     const encoding::v1::values::index_v2::IndexV2WorkValue& value) {
    const auto key = index_v2::repository::detail::vector_partition_mapping_key(
        encoding::v1::DataScope::legacy_unscoped(), model::IndexId(key_index), model::IndexGenerationId(key_generation),
        partition_of(key_tenant));
    host_.write({{key, encoding::v1::values::index_v2::encode_work_value(value)}});
  }
  // A mapping row of `tenant` to `physical` that agrees with its key.
  void map_partition(std::uint64_t index_id, std::string_view tenant, std::uint64_t physical) {
    map_partition(index_id, 3, tenant, mapping_value(index_id, 3, tenant, physical));
  }
  static encoding::v1::values::index_v2::IndexV2WorkValue mapping_value(std::uint64_t index_id,
                                                                        std::uint64_t generation,
                                                                        std::string_view tenant,
                                                                        std::uint64_t physical) {
    return encoding::v1::values::index_v2::IndexV2WorkValue::VectorPartitionMapping{
        model::IndexId(index_id), model::IndexGenerationId(generation), partition_of(tenant),
        model::VectorPhysicalIndexId(physical)};
  }

  std::expected<void, QuarnDbError> hydrate(std::vector<ActiveIndexHandle> handles,
                                            std::optional<std::uint64_t> budget,
                                            const runtime::WatchReceiver<bool>* stop = nullptr) {
    return hydrate_active_generations(db(), registry, std::move(handles), budget, stop);
  }

  // The resident store of a generation's entry; null without one.
  std::shared_ptr<VectorMemoryStore> resident(const ValidatedVectorGenerationHandle& generation) const {
    const auto entry = registry.entry(generation.cache_identity());
    return entry == nullptr ? nullptr : entry->resident_store();
  }

  std::unique_ptr<voreldb::DbTransaction> begin() {
    auto tx = host_.db().begin(voreldb::IsolationMode::Snapshot);
    if (!tx) std::abort();
    return std::move(*tx);
  }
  static std::uint64_t commit(std::unique_ptr<voreldb::DbTransaction> tx) {
    auto committed = voreldb::DbTransaction::commit(std::move(tx));
    EXPECT_TRUE(committed.has_value());
    if (!committed || !*committed) return 0;
    return (*committed)->seq;
  }

 private:
  execution::testing::TestHost host_;
};

}  // namespace quarn::db::search::vector::testing
