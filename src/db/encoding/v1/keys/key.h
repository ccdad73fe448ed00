// Physical keys of every graph row, under a tenant or the unscoped space.
//
// A data key is [16-byte tenant prefix, tenant scopes only] [family byte]
// [parts], ids big-endian, so the storage engine's byte order groups rows by
// tenant, then family, then numeric id. Nothing in the bytes marks a tenant
// prefix: a key is parsed under the scope it was written in.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/indexes/index_key.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/key_prefix.h"
#include "db/encoding/v1/keys/vector_key.h"

namespace quarn::db::encoding::v1 {

struct AdjacencyKey {
  std::uint64_t node_id;
  friend bool operator==(const AdjacencyKey&, const AdjacencyKey&) = default;
};
struct NodePropertyKey {
  std::uint64_t node_id;
  friend bool operator==(const NodePropertyKey&, const NodePropertyKey&) = default;
};
struct EdgeEndpointsKey {
  std::uint64_t edge_id;
  friend bool operator==(const EdgeEndpointsKey&, const EdgeEndpointsKey&) = default;
};

struct EdgePropertyByIdKey {
  std::uint64_t edge;

  static constexpr std::size_t kLength = 9;
  void encode_into(std::vector<std::uint8_t>& out) const;
  // REQUIRES: bytes.size() == 9.
  static std::expected<EdgePropertyByIdKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EdgePropertyByIdKey&, const EdgePropertyByIdKey&) = default;
};

struct EdgePropertyPairKey {
  std::uint64_t source;
  std::uint64_t target;

  static constexpr std::size_t kLength = 17;
  void encode_into(std::vector<std::uint8_t>& out) const;
  // REQUIRES: bytes.size() == 17.
  static std::expected<EdgePropertyPairKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EdgePropertyPairKey&, const EdgePropertyPairKey&) = default;
};

struct EdgePairIndexKey {
  std::uint64_t source;
  std::uint64_t target;

  static constexpr std::size_t kLength = 17;
  void encode_into(std::vector<std::uint8_t>& out) const;
  friend bool operator==(const EdgePairIndexKey&, const EdgePairIndexKey&) = default;
};

struct MetadataName {
  std::string name;
  friend bool operator==(const MetadataName&, const MetadataName&) = default;
};

// The part of a data key after the scope.
class DataKeyKind {
 public:
  using Variant = std::variant<AdjacencyKey, EdgePropertyPairKey, EdgePropertyByIdKey, NodePropertyKey, IndexKey,
                               EdgeEndpointsKey, EdgePairIndexKey, VectorKey, IndexV2Key, MetadataName>;

  template <typename K>
  DataKeyKind(K kind) : kind_(std::move(kind)) {}

  const Variant& get() const { return kind_; }
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<DataKeyKind, EncodingError> parse_from_slice(base::ByteView bytes);

  friend bool operator==(const DataKeyKind&, const DataKeyKind&) = default;

 private:
  Variant kind_;
};

// One physical key.
class Key {
 public:
  struct Data {
    DataScope scope;
    DataKeyKind kind;
    friend bool operator==(const Data&, const Data&) = default;
  };
  // An unscoped metadata key with a fixed name; never tenant-prefixed.
  struct Metadata {
    std::string name;
    friend bool operator==(const Metadata&, const Metadata&) = default;
  };

  Key(Data data) : key_(std::move(data)) {}
  Key(Metadata metadata) : key_(std::move(metadata)) {}
  // A global index row: no scope prefix and no family byte.
  Key(GlobalIndexV2Key global) : key_(std::move(global)) {}
  static Key data(DataScope scope, DataKeyKind kind) { return Key(Data{scope, std::move(kind)}); }
  static Key metadata(std::string name) { return Key(Metadata{std::move(name)}); }

  const std::variant<Data, Metadata, GlobalIndexV2Key>& get() const { return key_; }

  // The physical key; allocates once at its exact length (16 more bytes for
  // a tenant scope).
  base::Bytes to_bytes() const;
  // Parses a data key written under `scope`.
  static std::expected<Key, EncodingError> parse_from_slice(const DataScope& scope, base::ByteView bytes);

  // The tenant prefix followed by `prefix` for a tenant scope; `prefix`
  // itself, uncopied, for the unscoped space.
  static base::Bytes data_prefix(const DataScope& scope, base::Bytes prefix);
  static std::pair<base::Bytes, base::Bytes> data_range(const DataScope& scope, base::Bytes start, base::Bytes end);

  friend bool operator==(const Key&, const Key&) = default;

 private:
  std::variant<Data, Metadata, GlobalIndexV2Key> key_;
};

// Names of the id allocators' watermark rows.
inline constexpr std::string_view kNextNodeIdKey = "next_node_id";
inline constexpr std::string_view kNextEdgeIdKey = "next_edge_id";

}  // namespace quarn::db::encoding::v1
