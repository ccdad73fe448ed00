// Key-value read plans: single gets, batched multi-gets that remember where
// each key stood in the caller's input, and range and prefix scans of one
// keyspace. A multi-get batch holds its keys sorted by key bytes so storage
// reads them in key order; the interpreter puts the results back in request
// order through `keyed_original_positions`.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "planner/cost/cost.h"
#include "planner/exec/exec_plan_error.h"
#include "planner/ir/contracts.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

using KvKeyBytes = std::array<std::uint8_t, 8>;

// The row key of one element: its keyspace and its id as 8 big-endian bytes,
// so that byte order equals numeric order.
class KvKey {
 public:
  static KvKey from_id(ElementKeyspace keyspace, std::uint64_t id);
  static KvKey from_bytes(ElementKeyspace keyspace, KvKeyBytes bytes) { return KvKey(keyspace, bytes); }

  ElementKeyspace keyspace() const { return keyspace_; }
  const KvKeyBytes& bytes() const { return bytes_; }
  std::uint64_t id() const;

  friend bool operator==(const KvKey&, const KvKey&) = default;

 private:
  KvKey(ElementKeyspace keyspace, KvKeyBytes bytes) : keyspace_(keyspace), bytes_(bytes) {}
  ElementKeyspace keyspace_;
  KvKeyBytes bytes_;
};
// Keys order by their bytes only; the keyspace takes no part.
inline bool key_bytes_less(const KvKey& a, const KvKey& b) { return a.bytes() < b.bytes(); }
// {"keyspace":"node_property","bytes":[0,0,0,0,0,0,0,7]}
void write_canonical(CanonicalSink& sink, const KvKey& key);
void append_debug(std::string& out, const KvKey& key);

// One end of a key range.
class KvKeyBound {
 public:
  struct Unbounded {
    friend bool operator==(const Unbounded&, const Unbounded&) = default;
  };
  struct Included {
    KvKeyBytes bytes;
    friend bool operator==(const Included&, const Included&) = default;
  };
  struct Excluded {
    KvKeyBytes bytes;
    friend bool operator==(const Excluded&, const Excluded&) = default;
  };
  using Form = std::variant<Unbounded, Included, Excluded>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  KvKeyBound(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const KvKeyBound&, const KvKeyBound&) = default;

 private:
  Form form_;
};
// "unbounded", {"included":{"bytes":[...]}}, {"excluded":{"bytes":[...]}}
void write_canonical(CanonicalSink& sink, const KvKeyBound& bound);

// A key and its position in the caller's input.
struct IndexedKvKey {
  std::uint64_t original_position;
  KvKey key;
  friend bool operator==(const IndexedKvKey&, const IndexedKvKey&) = default;
};

// A non-empty list of indexed keys whose positions are pairwise distinct.
class IndexedKvKeys {
 public:
  // Fails on an empty list, then on the first position seen twice.
  static std::expected<IndexedKvKeys, ExecPlanError> try_from_indexed(std::vector<IndexedKvKey> keys);
  // The first position, in input order, that an earlier key already has.
  static std::expected<void, ExecPlanError> ensure_unique_original_positions(std::span<const IndexedKvKey> keys);

  const std::vector<IndexedKvKey>& items() const { return keys_; }
  std::vector<IndexedKvKey> into_items() && { return std::move(keys_); }

 private:
  explicit IndexedKvKeys(std::vector<IndexedKvKey> keys) : keys_(std::move(keys)) {}
  std::vector<IndexedKvKey> keys_;
};

// The original positions of a batch's keys, in the order of its sorted keys.
using OriginalPositions = std::vector<std::uint64_t>;

// Keys prepared by a caller that guarantees one keyspace, no repeated
// position and a count within `max_batch_size`.
struct KvMultiGetKeys {
  AtLeast<IndexedKvKey, 1> keys;
  std::uint64_t max_batch_size;
};

// One batched point read of keys of one keyspace.
class KvMultiGetPlan {
 public:
  // Checks (in this order) one keyspace and the batch size, then sorts the
  // keys stably by their bytes.
  static std::expected<KvMultiGetPlan, ExecPlanError> from_indexed_keys(IndexedKvKeys keys, KeyLocality locality,
                                                                        std::uint64_t max_batch_size);
  // The same without checks. REQUIRES: the guarantees of KvMultiGetKeys.
  static KvMultiGetPlan from_keys(KvMultiGetKeys keys, KeyLocality locality);

  ElementKeyspace keyspace() const { return keyspace_; }
  const AtLeast<KvKey, 1>& keys() const { return keys_; }
  const OriginalPositions& original_positions() const { return original_positions_; }
  KeyLocality locality() const { return locality_; }
  std::uint64_t max_batch_size() const { return max_batch_size_; }

  // (i-th key, i-th original position) in sorted key order.
  std::vector<std::pair<KvKey, std::uint64_t>> keyed_original_positions() const;
  // Only the keys whose original position is below `limit`; fails when none
  // is kept.
  std::expected<KvMultiGetPlan, ExecPlanError> prefix_by_original_position(std::uint64_t limit) const;

  friend bool operator==(const KvMultiGetPlan&, const KvMultiGetPlan&) = default;

 private:
  KvMultiGetPlan(ElementKeyspace keyspace, AtLeast<KvKey, 1> keys, OriginalPositions positions,
                 KeyLocality locality, std::uint64_t max_batch_size)
      : keyspace_(keyspace),
        keys_(std::move(keys)),
        original_positions_(std::move(positions)),
        locality_(locality),
        max_batch_size_(max_batch_size) {}
  static KvMultiGetPlan sorted(std::vector<IndexedKvKey> keys, KeyLocality locality, std::uint64_t max_batch_size);

  ElementKeyspace keyspace_;
  AtLeast<KvKey, 1> keys_;
  OriginalPositions original_positions_;
  KeyLocality locality_;
  std::uint64_t max_batch_size_;
};
// {"keyspace":..,"keys":[...],"original_positions":[...],"locality":..,"max_batch_size":n}
void write_canonical(CanonicalSink& sink, const KvMultiGetPlan& plan);

// The read of a kv_read step.
class KvReadPlan {
 public:
  struct Get {
    KvKey key;
    friend bool operator==(const Get&, const Get&) = default;
  };
  struct RangeScan {
    ElementKeyspace keyspace;
    KvKeyBound start;
    KvKeyBound end;
    std::optional<PositiveUsize> limit;  // absent: no limit
    friend bool operator==(const RangeScan&, const RangeScan&) = default;
  };
  // The prefix is never empty: an empty one would scan a whole keyspace.
  struct PrefixScan {
    ElementKeyspace keyspace;
    AtLeast<std::uint8_t, 1> prefix;
    std::optional<PositiveUsize> limit;  // absent: no limit
    friend bool operator==(const PrefixScan&, const PrefixScan&) = default;
  };
  using Form = std::variant<Get, KvMultiGetPlan, RangeScan, PrefixScan>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  KvReadPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const KvReadPlan&, const KvReadPlan&) = default;

 private:
  Form form_;
};
// {"get":{"key":..}}, {"multi_get":..}, {"range_scan":{"keyspace":..,"start":..,
// "end":..,"limit":n|null}}, {"prefix_scan":{"keyspace":..,"prefix":[..],"limit":..}}
void write_canonical(CanonicalSink& sink, const KvReadPlan& plan);

// Splits keys (in the caller's order) into multi-get batches: grouped by
// keyspace (node_property first), each group cut into chunks of the profile's
// batch size for `locality`, each chunk sorted inside its batch. Original
// positions stay positions in the whole input.
std::expected<std::vector<KvMultiGetPlan>, ExecPlanError> coalesce_multi_get_batches(std::span<const KvKey> keys,
                                                                                     KeyLocality locality,
                                                                                     const StorageCostProfile& profile);

}  // namespace quarn::planner
