// Typed reads of a vector index's rows over any storage view that offers
// `get`, `multi_get` and `scan_prefix` (the storage transaction, the
// measured write transaction, the query-side read view).
//
// Each operation builds its keys in the index's keyspace, makes one storage
// call (a batch makes one `multi_get` for all its keys and none when empty)
// and decodes what it finds; failures become database errors. Batches answer
// each request at its position, repeats included.
//
// Thread-safety: holds borrowed references only; the view's rules apply.
#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/keys/vector_key.h"
#include "db/error.h"
#include "db/search/vector/metadata.h"
#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/row_scans.h"
#include "voreldb/public_error.h"
#include "voreldb/reader/db_iterator.h"

namespace quarn::db::search::vector {

// A storage view the vector rows can be read through.
template <class V>
concept VectorStorageView = requires(const V& view, base::ByteView key, std::span<const base::Bytes> keys) {
  { view.get(key) } -> std::same_as<std::expected<std::optional<base::Bytes>, voreldb::Error>>;
  { view.multi_get(keys) } -> std::same_as<std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error>>;
  { view.scan_prefix(key) } -> std::same_as<std::expected<voreldb::DbIterator, voreldb::Error>>;
};

// A stored SimHash, or the entry-candidate layer of a node: no row, the
// value, or a row whose value is not of the stored form.
template <class T>
struct StoredValue {
  enum class Kind : std::uint8_t { NoRow, Value, Invalid };
  Kind kind = Kind::NoRow;
  T value{};

  static StoredValue no_row() { return {}; }
  static StoredValue of(T value) { return {Kind::Value, value}; }
  static StoredValue invalid() { return {Kind::Invalid, T{}}; }
  friend bool operator==(const StoredValue&, const StoredValue&) = default;
};
using SimHashRow = StoredValue<std::uint64_t>;
using EntryCandidateLayer = StoredValue<std::uint16_t>;

// The row decoders shared by the readers and writers.
std::expected<std::vector<std::uint64_t>, QuarnDbError> layer0_ids_of(base::ByteView value);
SimHashRow simhash_row_of(const std::optional<base::Bytes>& value);
EntryCandidateLayer entry_candidate_layer_of(const std::optional<base::Bytes>& value);
// Decodes, validates and name-checks a stored metadata row.
std::expected<VectorIndexMetadata, QuarnDbError> checked_metadata(const VectorRowKeyspace& keyspace,
                                                                  base::ByteView value);

inline constexpr std::string_view kCanonicalTokenForeign = "canonical vector row token belongs to another keyspace";
inline constexpr std::string_view kCanonicalBatchForeign = "canonical vector row batch contains another keyspace";

template <VectorStorageView V>
class VectorRows {
 public:
  // Both must outlive the reader.
  VectorRows(const V& view, const VectorRowKeyspace& keyspace) : view_(&view), keyspace_(&keyspace) {}

  const VectorRowKeyspace& keyspace() const { return *keyspace_; }

  // None when the index has no metadata row.
  std::expected<std::optional<VectorIndexMetadata>, QuarnDbError> metadata() const {
    auto value = get(encoding::v1::VectorIndexMetadataKey{id()});
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::nullopt;
    return checked_metadata(*keyspace_, (*value)->view());
  }

  std::expected<std::optional<std::vector<std::uint64_t>>, QuarnDbError> layer0_neighbor_row(
      std::uint64_t node) const {
    auto value = get(encoding::v1::VectorLayer0NeighborsKey{id(), node});
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::nullopt;
    return layer0_ids_of((*value)->view());
  }

  // Empty for an absent row.
  std::expected<std::vector<std::uint64_t>, QuarnDbError> layer0_neighbors(std::uint64_t node) const {
    auto row = layer0_neighbor_row(node);
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::vector<std::uint64_t>{};
    return std::move(**row);
  }

  std::expected<bool, QuarnDbError> layer0_row_exists(std::uint64_t node) const {
    auto value = get(encoding::v1::VectorLayer0NeighborsKey{id(), node});
    if (!value) return std::unexpected(std::move(value).error());
    return value->has_value();
  }

  std::expected<std::vector<bool>, QuarnDbError> layer0_rows_exist(std::span<const std::uint64_t> nodes) const {
    auto values = multi_get_nodes<encoding::v1::VectorLayer0NeighborsKey>(nodes);
    if (!values) return std::unexpected(std::move(values).error());
    std::vector<bool> exist;
    exist.reserve(values->size());
    for (const auto& value : *values) exist.push_back(value.has_value());
    return exist;
  }

  // Fails whole on the first row that does not decode.
  std::expected<std::vector<std::optional<std::vector<std::uint64_t>>>, QuarnDbError> layer0_neighbor_rows(
      std::span<const std::uint64_t> nodes) const {
    auto values = multi_get_nodes<encoding::v1::VectorLayer0NeighborsKey>(nodes);
    if (!values) return std::unexpected(std::move(values).error());
    std::vector<std::optional<std::vector<std::uint64_t>>> rows;
    rows.reserve(values->size());
    for (const auto& value : *values) {
      if (!value) {
        rows.emplace_back();
        continue;
      }
      auto ids = layer0_ids_of(value->view());
      if (!ids) return std::unexpected(std::move(ids).error());
      rows.emplace_back(std::move(*ids));
    }
    return rows;
  }

  std::expected<std::optional<std::vector<std::uint64_t>>, QuarnDbError> upper_neighbors(std::uint16_t layer,
                                                                                         std::uint64_t node) const {
    auto value = get(encoding::v1::VectorUpperNeighborsKey{id(), layer, node});
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::nullopt;
    auto ids = encoding::v1::decode_upper_neighbors((*value)->view());
    if (!ids) return std::unexpected(QuarnDbError(std::move(ids).error()));
    return std::move(*ids);
  }

  std::expected<std::vector<std::optional<base::Bytes>>, QuarnDbError> upper_vector_rows(
      std::span<const std::uint64_t> nodes) const {
    return multi_get_nodes<encoding::v1::VectorUpperVectorKey>(nodes);
  }

  std::expected<std::vector<SimHashRow>, QuarnDbError> simhash_rows(std::span<const std::uint64_t> nodes) const {
    auto values = multi_get_nodes<encoding::v1::VectorSimHashKey>(nodes);
    if (!values) return std::unexpected(std::move(values).error());
    std::vector<SimHashRow> rows;
    rows.reserve(values->size());
    for (const auto& value : *values) rows.push_back(simhash_row_of(value));
    return rows;
  }

  std::expected<std::optional<base::Bytes>, QuarnDbError> canonical_vector_row(
      const CanonicalVectorRowKey& token) const {
    if (!keyspace_->owns(token)) {
      return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(kCanonicalTokenForeign)));
    }
    return read(view_->get(token.key().view()));
  }

  // Refuses the whole batch, before any read, if one token is foreign.
  std::expected<std::vector<std::optional<base::Bytes>>, QuarnDbError> canonical_vector_rows(
      std::span<const CanonicalVectorRowKey> tokens) const {
    if (tokens.empty()) return std::vector<std::optional<base::Bytes>>{};
    std::vector<base::Bytes> keys;
    keys.reserve(tokens.size());
    for (const auto& token : tokens) {
      if (!keyspace_->owns(token)) {
        return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(kCanonicalBatchForeign)));
      }
      keys.push_back(token.key());
    }
    return read(view_->multi_get(keys));
  }

  std::expected<EntryCandidateLayer, QuarnDbError> entry_candidate_layer(std::uint64_t node) const {
    auto value = get(encoding::v1::VectorEntryCandidateNodeKey{id(), node});
    if (!value) return std::unexpected(std::move(value).error());
    return entry_candidate_layer_of(*value);
  }

  // Highest layer first; borrows this reader's keyspace.
  std::expected<EntryCandidateScan, QuarnDbError> entry_candidates() const {
    auto iterator = view_->scan_prefix(key(encoding::v1::VectorEntryCandidatePrefixKey{id()}).view());
    if (!iterator) return std::unexpected(QuarnDbError(std::move(iterator).error()));
    return EntryCandidateScan(std::move(*iterator), *keyspace_);
  }

  std::expected<ReverseSourcesForTarget, QuarnDbError> reverse_sources_for_target(std::uint64_t target) const {
    auto iterator = view_->scan_prefix(key(encoding::v1::VectorReverseEdgePrefixKey{id(), target}).view());
    if (!iterator) return std::unexpected(QuarnDbError(std::move(iterator).error()));
    return ReverseSourcesForTarget::collect(*keyspace_, target, std::move(*iterator));
  }

  // Every row of the index. The default lane's two rows (metadata and
  // transaction guard) are read by key; the hot and layer-0 lanes are
  // scanned by their prefixes. The scan owns a copy of the keyspace.
  std::expected<VectorCleanupScan, QuarnDbError> cleanup_scan() const {
    const std::vector<base::Bytes> default_keys = {key(encoding::v1::VectorIndexMetadataKey{id()}),
                                                   key(encoding::v1::VectorTxnGuardKey{id()})};
    auto values = view_->multi_get(default_keys);
    if (!values) return std::unexpected(QuarnDbError(std::move(values).error()));
    std::vector<voreldb::KeyValue> default_rows;
    for (std::size_t i = 0; i < default_keys.size(); ++i) {
      if (!(*values)[i]) continue;
      voreldb::KeyValue row;
      row.key = default_keys[i];
      row.value = *(*values)[i];
      default_rows.push_back(std::move(row));
    }
    std::deque<std::pair<VectorStorageLane, voreldb::DbIterator>> lanes;
    for (const auto& [lane, prefix] :
         {std::pair{VectorStorageLane::Hot, key(encoding::v1::VectorHotLanePrefixKey{id()})},
          std::pair{VectorStorageLane::Layer0, key(encoding::v1::VectorL0LanePrefixKey{id()})}}) {
      auto iterator = view_->scan_prefix(prefix.view());
      if (!iterator) return std::unexpected(QuarnDbError(std::move(iterator).error()));
      lanes.emplace_back(lane, std::move(*iterator));
    }
    return VectorCleanupScan(*keyspace_, std::move(default_rows), std::move(lanes));
  }

 private:
  std::uint64_t id() const { return keyspace_->index_id(); }
  base::Bytes key(const encoding::v1::VectorKey& form) const { return keyspace_->key(form); }

  template <class T>
  static std::expected<T, QuarnDbError> read(std::expected<T, voreldb::Error> result) {
    if (!result) return std::unexpected(QuarnDbError(std::move(result).error()));
    return std::move(*result);
  }
  std::expected<std::optional<base::Bytes>, QuarnDbError> get(const encoding::v1::VectorKey& form) const {
    return read(view_->get(key(form).view()));
  }
  template <class Form>
  std::expected<std::vector<std::optional<base::Bytes>>, QuarnDbError> multi_get_nodes(
      std::span<const std::uint64_t> nodes) const {
    if (nodes.empty()) return std::vector<std::optional<base::Bytes>>{};
    std::vector<base::Bytes> keys;
    keys.reserve(nodes.size());
    for (const auto node : nodes) keys.push_back(key(Form{id(), node}));
    return read(view_->multi_get(keys));
  }

  const V* view_;
  const VectorRowKeyspace* keyspace_;
};

}  // namespace quarn::db::search::vector
