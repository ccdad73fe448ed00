#include "db/search/vector/hydration.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/keys/vector_key.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/encoding/v1/values/vector_values.h"
#include "db/search/vector/generation_handle.h"
#include "runtime/sharded_map.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::search::vector {

namespace v1 = encoding::v1;
namespace model = index_v2::model;
using index_v2::catalog::ActiveIndexHandle;

std::string_view to_string(VectorMemoryLoadEnd end) {
  switch (end) {
    case VectorMemoryLoadEnd::Complete:
      return "Complete";
    case VectorMemoryLoadEnd::BudgetExhausted:
      return "BudgetExhausted";
    case VectorMemoryLoadEnd::Stopped:
      return "Stopped";
  }
  return {};
}

std::optional<std::uint64_t> split_vector_memory_budget(std::optional<std::uint64_t> total, std::uint64_t parts,
                                                         std::uint64_t position) {
  base::check_invariant(position < parts, "a budget share is taken by one of its parts");
  if (!total) return std::nullopt;
  return *total / parts + (position < *total % parts ? 1 : 0);
}

std::optional<std::uint64_t> vector_memory_scope_budget(std::uint64_t total, std::uint64_t scopes,
                                                         std::uint64_t position) {
  if (total == 0) return std::nullopt;
  return split_vector_memory_budget(total, scopes, position);
}

bool vector_load_stop_requested(const runtime::WatchReceiver<bool>* stop) {
  return stop != nullptr && (stop->get() || !stop->sender_alive());
}

std::expected<std::optional<VectorMemoryLoadEnd>, QuarnDbError> admit_hot_lane_row(
    VectorMemoryStore& store, const base::Bytes& key, const base::Bytes& value, std::optional<std::uint64_t> share,
    std::uint64_t& entries, std::uint64_t& bytes) {
  const auto stripped = store.scope().strip_key(key.view());
  if (!stripped) {
    return std::unexpected(QuarnDbError::storage_invariant_violated("vector memory scan returned key outside data scope"));
  }
  const auto parsed = v1::VectorKey::parse_from_slice(*stripped);
  if (!parsed) {
    return std::unexpected(QuarnDbError::storage_invariant_violated(
        fmt::format("descriptor-bound vector cache hydration found malformed key: {}", parsed.error().to_string())));
  }
  std::optional<VectorMemoryHydrationRow> row;
  if (const auto* upper = std::get_if<v1::VectorUpperNeighborsKey>(&parsed->get())) {
    row.emplace(VectorMemoryHydrationRow{VectorMemoryHydrationRow::UpperNeighbors{upper->layer, upper->node_id, value}});
  } else if (const auto* simhash = std::get_if<v1::VectorSimHashKey>(&parsed->get())) {
    const auto decoded = v1::decode_simhash(value.view());
    if (!decoded) {
      return std::unexpected(QuarnDbError::storage_invariant_violated(fmt::format(
          "descriptor-bound vector cache hydration found malformed SimHash: {}", decoded.error().to_string())));
    }
    row.emplace(VectorMemoryHydrationRow{VectorMemoryHydrationRow::NodeSimHash{simhash->node_id, *decoded}});
  } else if (const auto* vector = std::get_if<v1::VectorUpperVectorKey>(&parsed->get())) {
    row.emplace(VectorMemoryHydrationRow{VectorMemoryHydrationRow::UpperVector{vector->node_id, value}});
  } else {
    return std::nullopt;  // layer-0 neighbour rows are read and skipped
  }
  const auto charge = estimated_entry_bytes(key.view(), *row);
  if (!charge) return std::unexpected(charge.error());
  if (*charge > std::numeric_limits<std::uint64_t>::max() - bytes) {
    return std::unexpected(QuarnDbError::storage_invariant_violated("vector memory admission byte count overflowed"));
  }
  const std::uint64_t candidate = bytes + *charge;
  if (share && candidate > *share) return VectorMemoryLoadEnd::BudgetExhausted;
  row->insert_into(store);
  if (entries == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(QuarnDbError::storage_invariant_violated("vector memory admitted entry count overflowed"));
  }
  ++entries;
  bytes = candidate;
  return std::nullopt;
}

std::expected<VectorMemoryLoadOutcome, QuarnDbError> VectorMemoryStore::load_from_read_inner(
    const voreldb::DbSnapshot& snapshot, std::optional<std::uint64_t> share,
    const runtime::WatchReceiver<bool>* stop) {
  const base::Bytes prefix =
      v1::Key::data(scope_, v1::VectorKey(v1::VectorHotLanePrefixKey{physical_index_id_})).to_bytes();
  voreldb::ScanOptions options;
  options.max_fetch_tasks = 4;
  auto iterator = snapshot.scan_prefix_with_options(prefix.view(), voreldb::BytesRange::Bound::unbounded(),
                                                    voreldb::BytesRange::Bound::unbounded(), options);
  if (!iterator) return std::unexpected(QuarnDbError(std::move(iterator).error()));
  return load_hot_lane_rows(*this, *iterator, share, stop);
}

namespace {

QuarnDbError corruption(std::string_view message) { return QuarnDbError::index_catalog_corruption(std::string(message)); }

// One physical index of a scope, for the duplicate check of the listing.
struct ScopedPhysicalId {
  v1::DataScope scope;
  std::uint64_t physical_index_id = 0;
  friend bool operator==(const ScopedPhysicalId&, const ScopedPhysicalId&) = default;
};

void hash_feed(base::SipHash13& hash, const ScopedPhysicalId& id) {
  vector::hash_feed(hash, id.scope);
  runtime::hash_feed(hash, id.physical_index_id);
}

using SeenPhysicalIds = std::unordered_set<ScopedPhysicalId, runtime::RandomKeyedHasher>;

std::expected<ValidatedVectorGenerationHandle, QuarnDbError> current_generation(const ActiveIndexHandle& handle,
                                                                                std::uint64_t physical_index_id) {
  auto generation =
      ValidatedVectorGenerationHandle::try_from_active_current(handle, model::VectorPhysicalIndexId(physical_index_id));
  if (!generation) return std::unexpected(corruption(generation.error().to_string()));
  return std::move(*generation);
}

// The generations of the partition mapping rows of a partitioned handle, in
// key order.
std::expected<void, QuarnDbError> list_partitions(const voreldb::DbSnapshot& listing, const ActiveIndexHandle& handle,
                                                  SeenPhysicalIds& seen,
                                                  std::vector<ValidatedVectorGenerationHandle>& generations) {
  using v1::IndexV2Key;
  using v1::values::index_v2::IndexV2WorkValue;
  const auto& scope = handle.scope();
  const base::Bytes prefix = v1::Key::data_prefix(
      scope, IndexV2Key::generation_prefix(v1::IndexV2RecordKind::VectorPartitionMapping, handle.index_id(),
                                           handle.generation()));
  auto iterator = listing.scan_prefix(prefix.view());
  if (!iterator) return std::unexpected(QuarnDbError(std::move(iterator).error()));
  while (true) {
    auto row = iterator->next();
    if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
    if (!*row) return {};
    auto key = v1::Key::parse_from_slice(scope, (*row)->key.view());
    if (!key) return std::unexpected(QuarnDbError(std::move(key).error()));
    const IndexV2Key::VectorPartitionMapping* mapping_key = nullptr;
    if (const auto* data = std::get_if<v1::Key::Data>(&key->get())) {
      if (const auto* index_key = std::get_if<IndexV2Key>(&data->kind.get())) {
        mapping_key = std::get_if<IndexV2Key::VectorPartitionMapping>(&index_key->get());
      }
    }
    if (mapping_key == nullptr) return std::unexpected(corruption("vector partition prefix yielded another key kind"));
    auto value = v1::values::index_v2::decode_work_value((*row)->value.view());
    if (!value) return std::unexpected(QuarnDbError(std::move(value).error()));
    const auto* mapping = std::get_if<IndexV2WorkValue::VectorPartitionMapping>(&value->variant());
    if (mapping == nullptr) return std::unexpected(corruption("vector partition mapping contains another value kind"));
    if (mapping_key->index_id != handle.index_id() || mapping_key->generation != handle.generation() ||
        mapping->index_id != mapping_key->index_id || mapping->generation != handle.generation() ||
        mapping->partition.fingerprint() != mapping_key->partition) {
      return std::unexpected(corruption("vector partition mapping key and value disagree"));
    }
    const std::uint64_t physical = mapping->physical_index_id.value();
    if (!seen.insert({scope, physical}).second) {
      return std::unexpected(corruption("two Active vector partitions in one scope own the same physical index ID"));
    }
    auto generation = current_generation(handle, physical);
    if (!generation) return std::unexpected(std::move(generation).error());
    generations.push_back(std::move(*generation));
  }
}

// Every active vector generation among `handles`, one per physical index.
std::expected<std::vector<ValidatedVectorGenerationHandle>, QuarnDbError> list_generations(
    const voreldb::DbSnapshot& listing, std::vector<ActiveIndexHandle> handles) {
  std::vector<ValidatedVectorGenerationHandle> generations;
  SeenPhysicalIds seen;
  for (auto& handle : handles) {
    const auto* vector = std::get_if<ActiveIndexHandle::Vector>(&handle.variant());
    if (vector == nullptr) continue;
    if (vector->physical_index_id) {
      const std::uint64_t physical = vector->physical_index_id->value();
      if (!seen.insert({handle.scope(), physical}).second) {
        return std::unexpected(
            corruption("two Active vector generations in one scope own the same physical index ID"));
      }
      auto generation = current_generation(handle, physical);
      if (!generation) return std::unexpected(std::move(generation).error());
      generations.push_back(std::move(*generation));
    } else if (auto listed = list_partitions(listing, handle, seen, generations); !listed) {
      return std::unexpected(std::move(listed).error());
    }
  }
  return generations;
}

auto sort_key(const ValidatedVectorGenerationHandle& generation) {
  return std::make_tuple(generation.scope().tenant_id(), generation.index_id().value(),
                         generation.generation().value(), generation.physical_index_id().value(),
                         generation.revision());
}

std::expected<std::shared_ptr<const voreldb::DbSnapshot>, QuarnDbError> take_snapshot(const voreldb::Db& storage) {
  if (auto open = storage.check_closed(); !open) return std::unexpected(QuarnDbError(std::move(open).error()));
  auto snapshot = storage.snapshot();
  if (!snapshot) return std::unexpected(QuarnDbError(std::move(snapshot).error()));
  return std::move(*snapshot);
}

enum class GenerationStep : std::uint8_t { Next, Stop };

// Loads one generation whose entry `reservation` holds; the reservation is
// given up by its destruction on every path that does not finish it.
template <class Reservation>
std::expected<GenerationStep, QuarnDbError> load_generation(const voreldb::Db& storage, VectorCacheRegistry& registry,
                                                            const ValidatedVectorGenerationHandle& generation,
                                                            Reservation reservation, bool initial,
                                                            std::optional<std::uint64_t> share,
                                                            std::optional<std::uint64_t> scope_budget,
                                                            std::uint64_t& admitted,
                                                            const runtime::WatchReceiver<bool>* stop) {
  auto give_up = [&](Reservation cancelled) {
    { [[maybe_unused]] const Reservation dropped = std::move(cancelled); }
    registry.forget_validated_closed(generation);
  };
  if (share == std::optional<std::uint64_t>(0)) {
    give_up(std::move(reservation));
    return GenerationStep::Next;
  }
  auto snapshot = take_snapshot(storage);
  if (!snapshot) return std::unexpected(std::move(snapshot).error());
  auto store = std::make_shared<VectorMemoryStore>(generation.scope(), generation.physical_index_id().value(),
                                                   (*snapshot)->seq());
  auto loaded = store->load_from_read_inner(**snapshot, share, stop);
  if (!loaded) {
    give_up(std::move(reservation));
    return std::unexpected(std::move(loaded).error());
  }
  if (loaded->end == VectorMemoryLoadEnd::Stopped) {
    give_up(std::move(reservation));
    return GenerationStep::Stop;
  }
  if (initial && loaded->entries == 0) {
    give_up(std::move(reservation));
    return GenerationStep::Next;
  }
  if (loaded->bytes > std::numeric_limits<std::uint64_t>::max() - admitted) {
    return std::unexpected(QuarnDbError::storage_invariant_violated("vector cache admitted byte count overflowed u64"));
  }
  admitted += loaded->bytes;
  if (scope_budget && admitted > *scope_budget) {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated("vector cache hydration exceeded its configured budget"));
  }
  std::move(reservation).finish(std::move(store));
  return GenerationStep::Next;
}

}  // namespace

std::expected<void, QuarnDbError> hydrate_active_generations(const voreldb::Db& storage,
                                                             VectorCacheRegistry& registry,
                                                             std::vector<ActiveIndexHandle> handles,
                                                             std::optional<std::uint64_t> scope_budget,
                                                             const runtime::WatchReceiver<bool>* stop) {
  auto listing = take_snapshot(storage);
  if (!listing) return std::unexpected(std::move(listing).error());
  auto generations = list_generations(**listing, std::move(handles));
  if (!generations) return std::unexpected(std::move(generations).error());
  std::sort(generations->begin(), generations->end(),
            [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });

  std::uint64_t admitted = 0;
  const std::uint64_t count = generations->size();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (stop != nullptr && stop->get()) return {};
    const auto& generation = (*generations)[i];
    const auto share = split_vector_memory_budget(scope_budget, count, i);
    auto reservation = registry.prepare_hydration(generation);
    std::expected<GenerationStep, QuarnDbError> step = GenerationStep::Next;
    if (auto* initial = std::get_if<VectorCacheInitialHydration>(&reservation)) {
      step = load_generation(storage, registry, generation, std::move(*initial), true, share, scope_budget, admitted,
                             stop);
    } else if (auto* refresh = std::get_if<VectorCacheRefresh>(&reservation)) {
      step = load_generation(storage, registry, generation, std::move(*refresh), false, share, scope_budget, admitted,
                             stop);
    } else {
      base::logger(kHydrationLogTarget)
          .debug("{} [lifecycle={} physical_index_id={}]", kSkippingUnavailableHydration,
                 to_string(std::get<VectorCacheLifecycle>(reservation)), generation.physical_index_id().value());
    }
    if (!step) return std::unexpected(std::move(step).error());
    if (*step == GenerationStep::Stop) return {};
  }
  return {};
}

}  // namespace quarn::db::search::vector
