// Keys of the vector index rows.
//
// Three families: 0x03 0x03 (metadata, index prefix, transaction guard),
// 0xF0 (the "vector-hot" lane: upper-layer neighbours, SimHashes, upper-layer
// items, layer-0 rows) and 0xF1 (the "vector-l0" lane: items, entry
// candidates, reverse edges). Every integer is big-endian so keys sort
// numerically; an entry candidate stores its layer complemented so the
// highest layer comes first.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::encoding::v1 {

template <std::size_t N>
using KeyArray = std::span<const std::uint8_t, N>;

#define QUARN_VECTOR_KEY_COMMON(Name, N)                                   \
  static constexpr std::size_t kLength = N;                                \
  void encode_into(std::vector<std::uint8_t>& out) const;                  \
  static std::expected<Name, EncodingError> parse_from_slice(KeyArray<N> bytes); \
  friend bool operator==(const Name&, const Name&) = default;

struct VectorIndexMetadataKey {
  std::uint64_t index_id;
  QUARN_VECTOR_KEY_COMMON(VectorIndexMetadataKey, 11)
};
struct VectorIndexPrefixKey {
  std::uint64_t index_id;
  QUARN_VECTOR_KEY_COMMON(VectorIndexPrefixKey, 10)
};
struct VectorTxnGuardKey {
  std::uint64_t index_id;
  QUARN_VECTOR_KEY_COMMON(VectorTxnGuardKey, 11)
};
struct VectorLayer0NeighborsKey {
  std::uint64_t index_id;
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorLayer0NeighborsKey, 18)
};
struct VectorItemKey {
  std::uint64_t index_id;
  std::uint64_t order_code;
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorItemKey, 26)
};
struct VectorEntryCandidatePrefixKey {
  std::uint64_t index_id;
  QUARN_VECTOR_KEY_COMMON(VectorEntryCandidatePrefixKey, 10)
};
struct VectorEntryCandidateKey {
  std::uint64_t index_id;
  std::uint16_t layer;  // stored as 0xFFFF - layer
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorEntryCandidateKey, 20)
};
struct VectorEntryCandidateNodeKey {
  std::uint64_t index_id;
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorEntryCandidateNodeKey, 18)
};
// Scan prefix of the whole 0xF0 lane of one index.
struct VectorHotLanePrefixKey {
  std::uint64_t index_id;
  static constexpr std::size_t kLength = 9;
  void encode_into(std::vector<std::uint8_t>& out) const;
  friend bool operator==(const VectorHotLanePrefixKey&, const VectorHotLanePrefixKey&) = default;
};
// Scan prefix of the whole 0xF1 lane of one index.
struct VectorL0LanePrefixKey {
  std::uint64_t index_id;
  static constexpr std::size_t kLength = 9;
  void encode_into(std::vector<std::uint8_t>& out) const;
  friend bool operator==(const VectorL0LanePrefixKey&, const VectorL0LanePrefixKey&) = default;
};
struct VectorUpperNeighborsKey {
  std::uint64_t index_id;
  std::uint16_t layer;
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorUpperNeighborsKey, 20)
};
struct VectorSimHashKey {
  std::uint64_t index_id;
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorSimHashKey, 18)
};
struct VectorUpperVectorKey {
  std::uint64_t index_id;
  std::uint64_t node_id;
  QUARN_VECTOR_KEY_COMMON(VectorUpperVectorKey, 18)
};
struct VectorReverseEdgePrefixKey {
  std::uint64_t index_id;
  std::uint64_t target;
  QUARN_VECTOR_KEY_COMMON(VectorReverseEdgePrefixKey, 18)
};
struct VectorReverseEdgeKey {
  std::uint64_t index_id;
  std::uint64_t target;
  std::uint16_t layer;
  std::uint64_t source;
  QUARN_VECTOR_KEY_COMMON(VectorReverseEdgeKey, 28)
};

#undef QUARN_VECTOR_KEY_COMMON

// One vector key, from its family byte on (no tenant prefix).
class VectorKey {
 public:
  using Variant = std::variant<VectorIndexMetadataKey, VectorIndexPrefixKey, VectorTxnGuardKey,
                               VectorLayer0NeighborsKey, VectorItemKey, VectorEntryCandidatePrefixKey,
                               VectorEntryCandidateKey, VectorEntryCandidateNodeKey, VectorHotLanePrefixKey,
                               VectorL0LanePrefixKey, VectorUpperNeighborsKey, VectorSimHashKey,
                               VectorUpperVectorKey, VectorReverseEdgePrefixKey, VectorReverseEdgeKey>;

  template <typename K>
  VectorKey(K key) : key_(key) {}

  const Variant& get() const { return key_; }
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  base::Bytes to_bytes() const;
  static std::expected<VectorKey, EncodingError> parse_from_slice(base::ByteView bytes);

  friend bool operator==(const VectorKey&, const VectorKey&) = default;

 private:
  Variant key_;
};

}  // namespace quarn::db::encoding::v1
