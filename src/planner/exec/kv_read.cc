#include "planner/exec/kv_read.h"

#include <algorithm>
#include <set>

#include "base/try.h"
#include "planner/debug_form.h"

namespace quarn::planner {

KvKey KvKey::from_id(ElementKeyspace keyspace, std::uint64_t id) {
  KvKeyBytes bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id & 0xff);
    id >>= 8;
  }
  return KvKey(keyspace, bytes);
}

std::uint64_t KvKey::id() const {
  std::uint64_t id = 0;
  for (const std::uint8_t byte : bytes_) id = (id << 8) | byte;
  return id;
}

void write_canonical(CanonicalSink& sink, const KvKey& key) {
  CanonicalRecord(sink).member("keyspace", key.keyspace()).member("bytes", key.bytes());
}

void append_debug(std::string& out, const KvKey& key) {
  DebugRecord(out, "KvKey").field("keyspace", key.keyspace()).field("id", key.id());
}

void write_canonical(CanonicalSink& sink, const KvKeyBound& bound) {
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, KvKeyBound::Unbounded>) {
          write_unit_variant(sink, "unbounded");
        } else if constexpr (std::is_same_v<B, KvKeyBound::Included>) {
          CanonicalVariantRecord(sink, "included").member("bytes", b.bytes);
        } else {
          CanonicalVariantRecord(sink, "excluded").member("bytes", b.bytes);
        }
      },
      bound.form());
}

std::expected<IndexedKvKeys, ExecPlanError> IndexedKvKeys::try_from_indexed(std::vector<IndexedKvKey> keys) {
  if (keys.empty()) return std::unexpected(ExecPlanError::EmptyMultiGet{});
  QUARN_TRY(ensure_unique_original_positions(keys));
  return IndexedKvKeys(std::move(keys));
}

std::expected<void, ExecPlanError> IndexedKvKeys::ensure_unique_original_positions(
    std::span<const IndexedKvKey> keys) {
  std::set<std::uint64_t> seen;
  for (const IndexedKvKey& key : keys) {
    if (!seen.insert(key.original_position).second) {
      return std::unexpected(ExecPlanError::RepeatedOriginalPosition{key.original_position});
    }
  }
  return {};
}

KvMultiGetPlan KvMultiGetPlan::sorted(std::vector<IndexedKvKey> keys, KeyLocality locality,
                                      std::uint64_t max_batch_size) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const IndexedKvKey& a, const IndexedKvKey& b) { return key_bytes_less(a.key, b.key); });
  const ElementKeyspace keyspace = keys.front().key.keyspace();
  std::vector<KvKey> sorted_keys;
  OriginalPositions positions;
  sorted_keys.reserve(keys.size());
  positions.reserve(keys.size());
  for (const IndexedKvKey& key : keys) {
    sorted_keys.push_back(key.key);
    positions.push_back(key.original_position);
  }
  return KvMultiGetPlan(keyspace, *AtLeast<KvKey, 1>::try_from_vec(std::move(sorted_keys)), std::move(positions),
                        locality, max_batch_size);
}

std::expected<KvMultiGetPlan, ExecPlanError> KvMultiGetPlan::from_indexed_keys(IndexedKvKeys keys,
                                                                               KeyLocality locality,
                                                                               std::uint64_t max_batch_size) {
  const std::vector<IndexedKvKey>& items = keys.items();
  const ElementKeyspace expected = items.front().key.keyspace();
  for (const IndexedKvKey& key : items) {
    if (key.key.keyspace() != expected) {
      return std::unexpected(ExecPlanError::KeyspaceMismatch{expected, key.key.keyspace()});
    }
  }
  if (items.size() > max_batch_size) {
    return std::unexpected(ExecPlanError::BatchTooLarge{items.size(), max_batch_size});
  }
  return sorted(std::move(keys).into_items(), locality, max_batch_size);
}

KvMultiGetPlan KvMultiGetPlan::from_keys(KvMultiGetKeys keys, KeyLocality locality) {
  return sorted(keys.keys.items(), locality, keys.max_batch_size);
}

std::vector<std::pair<KvKey, std::uint64_t>> KvMultiGetPlan::keyed_original_positions() const {
  const std::size_t n = std::min(keys_.size(), original_positions_.size());
  std::vector<std::pair<KvKey, std::uint64_t>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(keys_[i], original_positions_[i]);
  return pairs;
}

std::expected<KvMultiGetPlan, ExecPlanError> KvMultiGetPlan::prefix_by_original_position(
    std::uint64_t limit) const {
  if (limit >= keys_.size()) return *this;
  std::vector<IndexedKvKey> kept;
  for (auto& [key, position] : keyed_original_positions()) {
    if (position < limit) kept.push_back(IndexedKvKey{position, key});
  }
  IndexedKvKeys indexed = QUARN_TRY(IndexedKvKeys::try_from_indexed(std::move(kept)));
  return from_indexed_keys(std::move(indexed), locality_, max_batch_size_);
}

void write_canonical(CanonicalSink& sink, const KvMultiGetPlan& plan) {
  CanonicalRecord(sink)
      .member("keyspace", plan.keyspace())
      .member("keys", plan.keys())
      .member("original_positions", plan.original_positions())
      .member("locality", plan.locality())
      .member("max_batch_size", plan.max_batch_size());
}

void write_canonical(CanonicalSink& sink, const KvReadPlan& plan) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, KvReadPlan::Get>) {
          CanonicalVariantRecord(sink, "get").member("key", p.key);
        } else if constexpr (std::is_same_v<P, KvMultiGetPlan>) {
          write_tagged_variant(sink, "multi_get", p);
        } else if constexpr (std::is_same_v<P, KvReadPlan::RangeScan>) {
          CanonicalVariantRecord(sink, "range_scan")
              .member("keyspace", p.keyspace)
              .member("start", p.start)
              .member("end", p.end)
              .member("limit", p.limit);
        } else {
          CanonicalVariantRecord(sink, "prefix_scan")
              .member("keyspace", p.keyspace)
              .member("prefix", p.prefix)
              .member("limit", p.limit);
        }
      },
      plan.form());
}

std::expected<std::vector<KvMultiGetPlan>, ExecPlanError> coalesce_multi_get_batches(
    std::span<const KvKey> keys, KeyLocality locality, const StorageCostProfile& profile) {
  std::vector<KvMultiGetPlan> batches;
  if (keys.empty()) return batches;
  const std::uint64_t max_batch_size =
      locality == KeyLocality::Close ? profile.max_multi_get_batch : profile.point_read_batch;

  // Groups in keyspace order; keys keep input order inside a group.
  std::array<std::vector<IndexedKvKey>, 2> groups;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    groups[static_cast<std::size_t>(keys[i].keyspace())].push_back(IndexedKvKey{i, keys[i]});
  }
  for (std::vector<IndexedKvKey>& group : groups) {
    if (group.empty()) continue;
    // A batch size of 0 can hold nothing: the whole group is too large,
    // instead of being cut into chunks forever.
    if (max_batch_size == 0) return std::unexpected(ExecPlanError::BatchTooLarge{group.size(), 0});
    for (std::size_t start = 0; start < group.size(); start += max_batch_size) {
      const std::size_t end = start + std::min<std::uint64_t>(max_batch_size, group.size() - start);
      std::vector<IndexedKvKey> chunk(group.begin() + static_cast<std::ptrdiff_t>(start),
                                      group.begin() + static_cast<std::ptrdiff_t>(end));
      IndexedKvKeys indexed = QUARN_TRY(IndexedKvKeys::try_from_indexed(std::move(chunk)));
      KvMultiGetPlan batch = QUARN_TRY(KvMultiGetPlan::from_indexed_keys(std::move(indexed), locality, max_batch_size));
      batches.push_back(std::move(batch));
    }
  }
  return batches;
}

}  // namespace quarn::planner
